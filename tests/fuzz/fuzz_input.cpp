/*
 * Passes fuzz bytes through one per-process scratch file, rewritten on each call.
 */
#include "fuzz_input.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {
std::string ScratchPath() {
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps fuzzers running in parallel apart.
  return std::string(dir != nullptr ? dir : "/tmp") + "/veltrana-fuzz-" +
         std::to_string(getpid()) + ".txt";
}
}  // namespace

bool OpenFuzzInput(const uint8_t* data, std::size_t size,
                   plat::TextFile& file) {
  static const std::string path = ScratchPath();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::fwrite(data, 1, size, out);
  // Closing flushes the buffered bytes before the file is reopened.
  std::fclose(out);
  return file.Open("Z:" + path, "r");
}
