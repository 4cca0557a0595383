// Arbitrary bytes as a program file: reading, both passes and model output
// must end in a model or in an error message, whatever the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input is the file; its first byte also picks the options, so
  // that plain program files serve as seeds unchanged.
  std::vector<std::string> options{"-d", "3000"};
  if (size > 0) {
    if (data[0] % 3 == 0) options.push_back("-t");
    if (data[0] % 7 == 0) options.push_back("-g");
  }
  brimsel::fuzz::compile(std::string(reinterpret_cast<const char*>(data), size), options);
  return 0;
}
