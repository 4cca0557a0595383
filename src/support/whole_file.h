// Reads a file whole, for the places that look into a file again after
// the loader read it (the source lines under diagnostics) or that read a
// file the program only names (a MiniZinc file it includes).
#pragma once

#include <cstdio>
#include <string>

namespace brimsel {

/// Appends the file's bytes to `text`; false when it cannot be opened or read.
inline bool read_whole_file(const std::string& name, std::string& text) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return false;
  char buffer[1 << 14];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace brimsel
