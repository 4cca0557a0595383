// Shared by the fuzz targets: one whole compilation of a program text.
#pragma once

#include <string>
#include <vector>

namespace brimsel::fuzz {

/// Writes `text` to this process's scratch input file and compiles it with
/// the extra `options`, writing the output to a scratch file, and returns
/// its status. Everything the compiler prints goes wherever the fuzzer
/// sends the process's output.
int compile(const std::string& text, const std::vector<std::string>& options);

/// What one compilation gave: its status, what it printed on each stream
/// and its output file ("" when it wrote none).
struct Outcome {
  int status = 0;
  std::string standard_output, standard_error, output;
  bool operator==(const Outcome&) const = default;
};

/// As compile, but what the compiler prints is captured into the outcome.
Outcome compile_captured(const std::string& text, const std::vector<std::string>& options);

}  // namespace brimsel::fuzz
