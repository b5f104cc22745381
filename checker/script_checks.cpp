/*
 * Looks over setup.ini in two stages and reports what it finds to the Checker. CheckScriptBytes
 * goes through the raw bytes for what would upset the reader of words. CheckScript then takes the
 * words through the run's own reader and makes a plan of each command it can parse. While the run
 * would still go on, the plan is dry run, which builds on the commands before it; after the first
 * stop only the command's sources are checked, so that one pass still shows later faults.
 */
#include "script_checks.h"

#include <optional>

#include "platform.h"
#include "script_runner.h"
#include "token_file.h"
#include "windows_path.h"

// Reads the file twice: as binary, which shows the byte order mark and whatever follows a Ctrl-Z,
// then through OpenTokenFile, which gives the positions to report. A file that cannot be opened
// returns true with nothing reported here.
bool CheckScriptBytes(Checker& checker) {
  plat::TextFile raw;
  if (!raw.Open("setup.ini", "rb")) return true;
  std::string bytes;
  for (int c = raw.GetChar(); c >= 0; c = raw.GetChar())
    bytes.push_back(static_cast<char>(c));
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    checker.Report({1, 1, {}}, Code::Utf16Script,
                   "setup.ini is UTF-16 text: the program reads "
                   "single bytes only; save it as ANSI (Windows-1252)");
    return false;
  }
  // The bytes as the run's reader gets them, counted as it counts: text
  // mode, which ends at a Ctrl-Z, lines as an editor shows them.
  plat::TextFile text;
  if (!OpenTokenFile(text, "setup.ini")) return true;
  TokenPosition position;
  bool nulSeen = false;
  for (int c = text.GetChar(); c >= 0; c = text.GetChar()) {
    // Only the first NUL is reported, since a file full of them would otherwise give one finding
    // per byte.
    if (c == 0 && !nulSeen) {
      nulSeen = true;
      checker.Report({position.line, position.column, {}}, Code::NulInScript,
                     "a NUL byte: the program ends the word at it and "
                     "drops the rest of the word; save setup.ini as ANSI "
                     "(Windows-1252) text");
    }
    // Advanced after the report, so that a finding names the byte itself and not the one behind
    // it. When the loop ends, the position is where the text reader stopped, which the Ctrl-Z
    // finding below uses.
    AdvancePosition(position, c);
  }
  const std::size_t ctrlZ = bytes.find('\x1A');
  if (ctrlZ != std::string::npos) {
    bool textAfter = false;
    // White space and further Ctrl-Z bytes after the first one lose nothing, so a script that
    // merely ends in them gives no finding.
    for (std::size_t i = ctrlZ + 1; i < bytes.size() && !textAfter; ++i)
      textAfter = !IsWhiteSpace(static_cast<unsigned char>(bytes[i])) &&
                  bytes[i] != '\x1A';
    if (textAfter)
      checker.Report({position.line, position.column, {}}, Code::CtrlZ,
                     "a Ctrl-Z (byte 0x1A) ends the script here: nothing "
                     "after it is read");
  }
  return true;
}

namespace {
// Meant for a word that ParseCommand has already refused: a match here can then differ from the
// keyword in case only. Null when no keyword matches.
const CommandRow* KeywordInOtherCase(const std::string& word) {
  for (const CommandRow& row : CommandTable())
    if (winpath::SameName(row.keyword, word)) return &row;
  return nullptr;
}

// The same folders with another language: the package alone, one language
// at a time.
Installation WithLanguage(const Installation& base,
                          const std::string& language) {
  // The script and the package table stay empty in the result, so it serves for planning paths and
  // not for reading the script.
  Installation other;
  other.engineDir = base.engineDir;
  other.wizardDir = base.wizardDir;
  other.sourceDir = base.sourceDir;
  other.language = language;
  other.installedVersion = base.installedVersion;
  return other;
}

// A path that the system would take out of the package or the engine: the
// run refuses the command and stops there. True when it would.
bool CheckEscapes(Checker& checker, const Installation& installation,
                  const ScriptCommand& command, const CommandPlan& plan,
                  const Where& at) {
  std::optional<Escape> escape;
  if (checker.report().engineFound) {
    escape = FindEscape(installation, plan);
  } else {
    // No engine to compare with: one whose name no path can spell again,
    // so that any ".." above it leads out.
    Installation placed = WithLanguage(installation, installation.language);
    // Windows allows no < or > in a file name, so no path in a script can leave this folder and
    // name it again.
    placed.engineDir = "<engine>";
    placed.wizardDir = placed.engineDir + "\\Partition\\Dms\\Wizard";
    escape = FindEscape(placed, PlanCommand(placed, command));
  }
  if (!escape) return false;
  checker.Report(at, Code::LeavesPackageOrEngine,
                 escape->role + " " + escape->path + " leads out of the " +
                     (escape->outOfPackage ? "package" : "engine") + " to " +
                     escape->resolved + ": the run would stop here with \"" +
                     checker.Text(ErrorMessageOf(EscapeResult(*command.row))) +
                     "\"");
  return true;
}
}  // namespace

void CheckScript(Checker& checker, Installation& installation, bool dryRun,
                 const std::vector<std::string>& aloneLanguages) {
  Run& run = checker.run();
  ScriptCommand command;
  std::string word;
  // Once true it stays true: a dry run after a stop would judge commands that the run never
  // reaches. Without a dry run it starts out true, and commands get the source check alone.
  bool stopped = !dryRun;
  bool setVerSeen = false;
  bool setVerMisspelt = false;
  Where afterSetVer;
  // A script read to its end; what follows a word that stops the reading
  // is not known.
  bool readAll = true;
  while (ReadScriptWord(run, installation, word) == TokenRead::Word) {
    const Where at{run.scriptPosition().wordLine,
                   run.scriptPosition().wordColumn, word};
    const StepResult parsed = ParseCommand(run, installation, word, command);
    if (parsed == StepResult::UnknownCommand) {
      stopped = true;
      if (const CommandRow* row = KeywordInOtherCase(word)) {
        setVerMisspelt = setVerMisspelt || row->keyword == "SetVer";
        checker.Report(at, Code::KeywordCase,
                       "keywords are case-sensitive: write " +
                           std::string(row->keyword) +
                           "; the run would stop here with \"" +
                           checker.Text(MessageId::UnknownCommand) + "\"");
        // The arguments of the misspelt keyword are read and dropped. With an argumentCount of 2,
        // the next two words would otherwise be taken for keywords and reported as unknown.
        std::string argument;
        for (int i = 0; i < row->argumentCount; ++i)
          ReadScriptWord(run, installation, argument);
        continue;
      }
      checker.Report(at, Code::UnknownWord,
                     "not a script keyword: the run would stop here with "
                     "\"" +
                         checker.Text(MessageId::UnknownCommand) + "\"");
      // How many arguments an unknown word was meant to have cannot be told, so the next keyword
      // cannot be found. Clearing readAll also holds back the finding about a missing SetVer,
      // which may stand further down.
      readAll = false;
      break;
    }
    if (parsed == StepResult::BadArgumentCount) {
      checker.Report(at, Code::MissingArguments,
                     "the script ends before the arguments of " + word +
                         ": the run would stop with \"" +
                         checker.Text(MessageId::BadArgumentCount) + "\"");
      break;
    }
    const CommandPlan plan = PlanCommand(installation, command);
    if (plan.action == Action::None) {
      checker.Report(at, Code::ReservedWord,
                     "a reserved word with no action: the run would stop "
                     "here with \"" +
                         checker.Text(MessageId::UnknownCommand) + "\"");
      stopped = true;
      continue;
    }
    if (command.firstArgument.find('/') != std::string::npos ||
        command.secondArgument.find('/') != std::string::npos)
      checker.Report(at, Code::ForwardSlash,
                     "a / in a path: the program splits paths at \\ "
                     "only, so the files may land in another folder "
                     "than meant");
    const bool escapes = CheckEscapes(checker, installation, command, plan, at);
    if (plan.action == Action::AppendVersion) {
      setVerSeen = true;
      afterSetVer = {};
    } else if (setVerSeen && afterSetVer.line == 0) {
      afterSetVer = at;
    }
    // A command that leads out is neither dry run nor checked for its sources: the run refuses it
    // before it does anything.
    if (escapes) {
      stopped = true;
    } else if (!stopped) {
      stopped = !checker.DryRun(plan, command, at);
    } else {
      if (aloneLanguages.empty() || command.row->id != CommandId::CopyLang) {
        checker.CheckSources(plan, command, at, "the package");
      } else {
        // The plan depends on the language, so CopyLang is planned once per language folder, and
        // the finding names the folder it concerns.
        for (const std::string& language : aloneLanguages) {
          checker.CheckSources(
              PlanCommand(WithLanguage(installation, language), command),
              command, at, "Dms\\Wizard\\" + language);
        }
      }
    }
  }
  // A SetVer in the wrong case has its own finding already, and a second one that it is missing
  // would mislead.
  if (!setVerSeen && !setVerMisspelt && readAll)
    checker.Report({}, Code::NoSetVer,
                   "no SetVer: the run would end with \"Done\" and "
                   "record nothing, so the upgrade would be offered "
                   "again");
  else if (afterSetVer.line != 0)
    checker.Report(afterSetVer, Code::CommandAfterSetVer,
                   "a command after the last SetVer: should it fail, 1.51 "
                   "is recorded already and the upgrade is never offered "
                   "again");
}
