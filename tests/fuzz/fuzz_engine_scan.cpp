#include <string>

#include "fuzz_input.h"
#include "token_file.h"

// The first line of the input is the required version, the rest the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::size_t split = 0;
  while (split < size && data[split] != '\n') ++split;
  const std::string required(reinterpret_cast<const char*>(data), split);
  const std::size_t skip = split < size ? split + 1 : split;
  plat::TextFile file;
  if (!OpenFuzzInput(data + skip, size - skip, file)) return 0;
  int reported = 0;
  const int matched = ScanEngineUpdates(file, required, [&] { ++reported; });
  if (matched != reported || matched < 0) __builtin_trap();
  return 0;
}
