#include <cstring>

#include "fuzz_input.h"
#include "token_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  plat::TextFile file;
  if (!OpenFuzzInput(data, size, file)) return 0;
  std::string word;
  std::size_t total = 0;
  while (ReadToken(file, word) == TokenRead::Word) {
    // A word holds no white space and, ending at a NUL, no NUL.
    for (char c : word)
      if (c == '\0' || IsWhiteSpace(static_cast<unsigned char>(c)))
        __builtin_trap();
    total += word.size();
    if (total > size) __builtin_trap();
  }
  if (ReadToken(file, word) != TokenRead::EndOfFile || !word.empty())
    __builtin_trap();
  return 0;
}
