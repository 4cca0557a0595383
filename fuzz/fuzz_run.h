// Shared by the fuzz targets: one whole compilation of a program text.
#pragma once

#include <string>
#include <vector>

namespace brimsel::fuzz {

/// Writes `text` to this process's scratch input file and compiles it with
/// the extra `options`, writing the output to a scratch file. Everything the
/// compiler prints goes wherever the fuzzer sends the process's output.
void compile(const std::string& text, const std::vector<std::string>& options);

}  // namespace brimsel::fuzz
