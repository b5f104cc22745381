#include "script_runner.h"

namespace {
// Reads one argument word; a missing one is left empty.
bool ReadArgument(Run& run, Installation& installation, std::string& argument) {
  if (ReadScriptWord(run, installation, argument) == TokenRead::Word)
    return true;
  argument.clear();
  return false;
}
}  // namespace

MessageId ErrorMessageOf(StepResult result) {
  // Every result but Continue ends the run; the normal end of the script is
  // ScriptEnded, whose message is not shown: "Done" is. No default: a new
  // result does not compile until it has its message.
  switch (result) {
    case StepResult::Continue:
      // Ends nothing, so no caller asks for it.
      return MessageId::InternalError;
    case StepResult::BadArgumentCount:
      return MessageId::BadArgumentCount;
    case StepResult::UnknownCommand:
      return MessageId::UnknownCommand;
    case StepResult::CannotCreateDirectory:
      return MessageId::CannotCreateDirectory;
    case StepResult::CannotCopy:
      return MessageId::CannotCopyFile;
    case StepResult::CannotExecute:
      return MessageId::CannotExecute;
    case StepResult::ScriptEnded:
      return MessageId::UnexpectedEnd;
    case StepResult::CannotSetVersion:
      return MessageId::CannotSetVersion;
    case StepResult::CannotMove:
      return MessageId::CannotMove;
    case StepResult::EngineNotUpdated:
      return MessageId::EngineNotUpdated;
    case StepResult::PackageDamaged:
      return MessageId::PackageDamaged;
  }
  // Only a value outside the enum comes here.
  return MessageId::InternalError;
}

TokenRead ReadScriptWord(Run& run, Installation& installation,
                         std::string& word) {
  return ReadToken(installation.script, word, run.scriptPosition());
}

StepResult ParseCommand(Run& run, Installation& installation,
                        const std::string& word, ScriptCommand& command) {
  const CommandRow* match = FindCommand(word);
  // The record always names the word that stopped the run, and only the
  // arguments read for it.
  command.keyword = word;
  command.firstArgument.clear();
  command.secondArgument.clear();
  command.row = match;
  if (match == nullptr) {
    command.hasFirstArgument = false;
    command.hasSecondArgument = false;
    return StepResult::UnknownCommand;
  }
  StepResult result = StepResult::Continue;
  command.hasFirstArgument = match->argumentCount >= 1;
  if (command.hasFirstArgument &&
      !ReadArgument(run, installation, command.firstArgument))
    result = StepResult::BadArgumentCount;
  command.hasSecondArgument = match->argumentCount >= 2;
  if (command.hasSecondArgument &&
      !ReadArgument(run, installation, command.secondArgument))
    result = StepResult::BadArgumentCount;
  return result;
}

StepResult RunScriptStep(Run& run, Installation& installation,
                         ScriptCommand& command) {
  std::string word;
  // No word where a keyword is due: the normal end of the script.
  if (ReadScriptWord(run, installation, word) == TokenRead::EndOfFile)
    return StepResult::ScriptEnded;
  const StepResult parsed = ParseCommand(run, installation, word, command);
  if (parsed != StepResult::Continue) return parsed;
  return ExecuteCommand(run, installation, command);
}

StepResult ProcessScriptFile(Run& run, Installation& installation) {
  ScriptCommand command;
  StepResult result = StepResult::Continue;
  do {
    result = RunScriptStep(run, installation, command);
    run.Repaint(Repaint::Now);
    run.HandleMessages();
  } while (result == StepResult::Continue);

  run.Log("ProcessScriptFile: lastError = ", NumberOf(ErrorMessageOf(result)));
  if (result == StepResult::ScriptEnded) {
    const std::string shown = run.SetStatus(MessageId::Done);
    run.Repaint(Repaint::Now);
    run.Log("ProcessScriptFile: ", shown);
    return StepResult::Continue;
  }
  // A damaged package names its file, as at start-up.
  const std::string shown =
      result == StepResult::PackageDamaged
          ? run.SetStatus(MessageId::PackageDamaged, run.damagedFile())
          : run.SetStatus(ErrorMessageOf(result),
                          command.keyword + " " + command.firstArgument + " " +
                              command.secondArgument);
  run.Repaint(Repaint::Now);
  run.Log("ProcessScriptFile: ", shown);
  return result;
}
