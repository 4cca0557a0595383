// Reads a file whole, for the places that look into a file again after
// the loader read it (the source lines under diagnostics) or that read a
// file the program only names (a MiniZinc file it includes).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace brimsel {

/// Appends the file's bytes to `text`; false when it cannot be opened or
/// read, or is no regular file: a device or a FIFO named by an include
/// (/dev/zero, say) may never end, and holds no declarations to look up.
inline bool read_whole_file(const std::string& name, std::string& text) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  struct stat info;
  if (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(f);
    return false;
  }
  // Straight into the string, with no buffer on the stack.
  size_t start = text.size();
  size_t size = static_cast<size_t>(info.st_size);
  text.resize(start + size);
  size_t n = size > 0 ? std::fread(text.data() + start, 1, size, f) : 0;
  text.resize(start + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace brimsel
