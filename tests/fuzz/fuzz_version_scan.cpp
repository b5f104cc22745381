/*
 * Traps when the version scan of a file made from fuzzed bytes returns a negative number.
 */
#include "fuzz_input.h"
#include "token_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  plat::TextFile file;
  if (!OpenFuzzInput(data, size, file)) return 0;
  if (ScanHighestVersion(file) < 0) __builtin_trap();
  return 0;
}
