// The script runner's reading of arbitrary scripts. The commands are not
// carried out: they would copy, move and start programs on this machine.
#include "fuzz_input.h"
#include "script_runner.h"
#include "startup_checks.h"
#include "token_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  plat::TextFile& script = ScriptStream();
  script.Close();
  if (!OpenFuzzInput(data, size, script)) return 0;
  ScriptCommand command;
  std::string word;
  for (;;) {
    if (ReadToken(script, word) != kWordRead) break;
    const int result = ParseCommand(word, command);
    if (result != kContinue && result != kBadArgumentCount &&
        result != kUnknownCommand)
      __builtin_trap();
    if (command.keyword != word) __builtin_trap();
    if (result == kBadArgumentCount) break;
  }
  script.Close();
  return 0;
}
