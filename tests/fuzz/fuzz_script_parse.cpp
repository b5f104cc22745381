// The script runner's reading of arbitrary scripts. The commands are not
// carried out: they would copy, move and start programs on this machine.
#include "script_runner.h"
#include "token_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Installation installation;
  // The run reads the bytes the start-up checks held.
  installation.script =
      HeldText(std::string(reinterpret_cast<const char*>(data), size));
  const MessageCatalogue catalogue(nullptr);
  RunReport nobody;
  Run run(catalogue, nobody);
  ScriptCommand command;
  std::string word;
  for (;;) {
    if (ReadScriptWord(run, installation, word) != TokenRead::Word) break;
    const StepResult result = ParseCommand(run, installation, word, command);
    if (result != StepResult::Continue &&
        result != StepResult::BadArgumentCount &&
        result != StepResult::UnknownCommand)
      __builtin_trap();
    if (command.keyword != word) __builtin_trap();
    if (result == StepResult::BadArgumentCount) break;
  }
  return 0;
}
