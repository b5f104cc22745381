// Reads a token file to its end and prints the seconds, the words read and
// the peak memory of the process.
//   token_bench FILE
#include <chrono>
#include <cstdio>
#include <cstring>

#include "token_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  plat::TextFile file;
  if (!file.Open(argv[1], "r")) return 1;
  const auto start = std::chrono::steady_clock::now();
  std::string word;
  long words = 0;
  std::size_t longest = 0;
  while (ReadToken(file, word) == TokenRead::Word) {
    ++words;
    if (word.size() > longest) longest = word.size();
  }
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  // VmHWM, not ru_maxrss: the latter keeps the peak of the parent that
  // started us from before the exec.
  long peak = -1;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::strncmp(line, "VmHWM:", 6) == 0)
        std::sscanf(line + 6, "%ld", &peak);
    std::fclose(status);
  }
  std::printf("%.3f s, %ld words, longest %zu bytes, peak memory %ld KiB\n",
              took.count(), words, longest, peak);
  return 0;
}
