#include "script_runner.h"

#include "install_log.h"
#include "messages.h"
#include "run_report.h"
#include "script_commands.h"
#include "startup_checks.h"
#include "token_file.h"

namespace {
TokenPosition g_scriptPosition;

// Reads one argument word; a missing one is left empty.
bool ReadArgument(std::string& argument) {
  if (ReadScriptWord(argument) == kWordRead) return true;
  argument.clear();
  return false;
}
}  // namespace

int ReadScriptWord(std::string& word) {
  return ReadToken(ScriptStream(), word, g_scriptPosition);
}

int ScriptWordLine() { return g_scriptPosition.wordLine; }
int ScriptWordColumn() { return g_scriptPosition.wordColumn; }

int ParseCommand(const std::string& word, ScriptCommand& command) {
  const CommandRow* match = nullptr;
  for (const CommandRow& row : kCommandTable) {
    if (row.keyword == word) {
      match = &row;
      break;
    }
  }
  // The record always names the word that stopped the run, and only the
  // arguments read for it.
  command.keyword = word;
  command.firstArgument.clear();
  command.secondArgument.clear();
  if (match == nullptr) {
    command.id = 0;
    command.hasFirstArgument = false;
    command.hasSecondArgument = false;
    return kUnknownCommand;
  }
  command.id = match->id;
  int result = kContinue;
  command.hasFirstArgument = match->argumentCount >= 1;
  if (command.hasFirstArgument && !ReadArgument(command.firstArgument))
    result = kBadArgumentCount;
  command.hasSecondArgument = match->argumentCount >= 2;
  if (command.hasSecondArgument && !ReadArgument(command.secondArgument))
    result = kBadArgumentCount;
  return result;
}

int RunScriptStep(ScriptCommand& command) {
  std::string word;
  const int read = ReadScriptWord(word);
  if (read != kWordRead) return read;
  const int parsed = ParseCommand(word, command);
  if (parsed != kContinue) return parsed;
  return ExecuteCommand(command);
}

int ProcessScriptFile() {
  ScriptCommand command;
  int result = kContinue;
  do {
    result = RunScriptStep(command);
    ReportRepaint(Repaint::Now);
    ReportHandleMessages();
  } while (result == kContinue);

  const int messageId = kErrorMessageTable[static_cast<std::size_t>(result)];
  LogLine("ProcessScriptFile: lastError = ", messageId);
  if (result == kScriptEnded) {
    const std::string shown = SetStatus(kMsgDone);
    ReportRepaint(Repaint::Now);
    LogLine("ProcessScriptFile: ", shown);
    return kContinue;
  }
  const std::string shown =
      SetStatus(messageId, command.keyword + " " + command.firstArgument + " " +
                               command.secondArgument);
  ReportRepaint(Repaint::Now);
  LogLine("ProcessScriptFile: ", shown);
  return result;
}
