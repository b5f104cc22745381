/*
 * Turns the command words into a CommandLine and carries it out as a usage box, a window run or a
 * run without one, ending in the process's exit code. Reading only records what was typed; a bad
 * word is acted on later, before a log is opened or a run begins. A quiet run sends its statuses
 * to an object that keeps the last one, and the exit code comes from that. The log copy is opened
 * before the run and closed after it, so that the exit code can be its last line.
 */
#include "quiet_mode.h"

#include "files_in_use.h"
#include "platform.h"
#include "run.h"
#include "script_runner.h"
#include "startup_checks.h"
#include "windows_path.h"

namespace {

// Nobody watches: only the last status counts, for the exit code.
class LastStatus final : public RunReport {
 public:
  void Status(MessageId id, const std::string& /*text*/) override {
    last_ = id;
  }
  int ExitCode() const {
    // Upgraded before is where the machine should be: a re-run succeeds.
    if (last_ == MessageId::Done || last_ == MessageId::VersionAlreadyOk)
      return kExitSuccess;
    return NumberOf(last_);
  }

 private:
  // Stands until the first status arrives, so a run that reported none does not count as a
  // success.
  MessageId last_ = MessageId::Initialisation;
};

const SwitchRow* FindSwitch(std::string_view name) {
  for (const SwitchRow& row : kSwitches)
    if (winpath::SameName(row.name, name)) return &row;
  return nullptr;
}

// A lone / or - passes too; its empty name then matches no row and the word is reported as
// invalid.
bool IsSwitchWord(std::string_view word) {
  return !word.empty() && (word.front() == '/' || word.front() == '-');
}

std::string Unquoted(std::string value) {
  // A single quote is both front and back of its word; the size test leaves it alone. A pair with
  // nothing between becomes empty, which the caller takes as no path.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

void ShowUsage(const MessageCatalogue& catalogue,
               const std::string& first = {}) {
  plat::ShowMessageBox(
      first.empty() ? UsageText() : first + "\n\n" + UsageText(),
      catalogue.Text(MessageId::Title));
}

// The deployment system's record: where, by whom and how this run started.
bool StartLogCopy(LogCopy& copy, const std::string& path) {
  if (!copy.Open(path)) return false;
  const plat::RunCircumstances run = plat::ReadRunCircumstances();
  copy.WriteLine("==== " + run.localTime + " computer " + run.computer +
                 " user " + run.user + " command line " + run.commandLine);
  return true;
}

void EndLogCopy(LogCopy& copy, int exitCode) {
  copy.WriteLine("==== exit code " + std::to_string(exitCode));
  copy.Close();
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!IsSwitchWord(word)) continue;
    std::string_view name(word);
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    std::string_view value;
    bool hasValue = false;
    // The first = or : splits, so later ones stay in the value: /log=C:\a.txt gives "log" and
    // "C:\a.txt".
    const std::size_t split = name.find_first_of("=:");
    if (split != std::string_view::npos) {
      value = name.substr(split + 1);
      name = name.substr(0, split);
      hasValue = true;
    }
    const SwitchRow* row = FindSwitch(name);
    // Whoever typed a quiet switch wants no window, even when it is wrong.
    if (row != nullptr && row->kind == SwitchKind::Quiet) line.quiet = true;
    // Only the log switch takes a value: /quiet=1 is invalid, though it has already made the run
    // quiet.
    if (row == nullptr || (hasValue && row->kind != SwitchKind::Log)) {
      if (line.invalid.empty()) line.invalid = word;
      continue;
    }
    switch (row->kind) {
      case SwitchKind::Quiet:
        line.quiet = true;
        break;
      case SwitchKind::NoEffect:
        break;
      case SwitchKind::Usage:
        line.usage = true;
        break;
      case SwitchKind::Log: {
        std::string path;
        if (hasValue) {
          path = Unquoted(std::string(value));
        } else if (i + 1 < words.size() && !IsSwitchWord(words[i + 1])) {
          // Steps over the path so that the loop does not read it as a word of its own. A path
          // that starts with / or - is not taken here and needs the form with = or :.
          path = Unquoted(words[++i]);
        }
        // Also reached by "/log= a.txt": the empty value counts as given, so the next word is not
        // tried.
        if (path.empty()) {
          if (line.invalid.empty()) line.invalid = word;
          break;
        }
        // With several log switches the last path wins.
        line.hasLog = true;
        line.logPath = path;
        break;
      }
    }
  }
  return line;
}

std::string UsageText() {
  return "veltrana-upgrade.exe [/quiet] [/log=PATH] [/?]\n\n"
         "Started from the upgrade package's folder. Without a switch: the "
         "window, as usual. Switches start with /, - or -- and are read in "
         "any case; other words are ignored.\n\n"
         "/quiet, /silent, /S, /q, /qn, /verysilent: no window; the upgrade "
         "runs at once when the start-up checks end with \"Ready\", and "
         "instal.log is written as in a window run.\n"
         "/suppressmsgboxes, /norestart: accepted, change nothing (a quiet run "
         "never shows a box, and the upgrade never restarts the machine).\n"
         "/log=PATH, /log PATH: also appends the run's log to PATH, with a "
         "header line and the exit code.\n"
         "/?: this box.\n\n"
         "Exit code of a quiet run: 0 when the upgrade ended with \"Done\" or "
         "was done before; 1618 when another upgrade runs on the same package "
         "or engine (try again later); 132 when a file that the upgrade would "
         "change is in use, with nothing changed (try again once the program "
         "that holds it has ended); 1622 when the log PATH cannot be "
         "opened; 1639 for a command line not understood; otherwise the "
         "number of the last status (111 to 131, see the README).";
}

int RunQuiet(const MessageCatalogue& catalogue, LogCopy* logCopy) {
  // Nobody is at the screen to see the other window come to the front; the
  // code says it, and the other run's log is left alone.
  if (!ClaimUpgrade().ours) return kExitAnotherUpgradeRuns;
  // Declared before the run, which reports into it, and read once the run's log is closed.
  LastStatus report;
  Run run(catalogue, report);
  run.log().CopyTo(logCopy);
  StartupOptions options;
  if (logCopy != nullptr) options.ownFiles.push_back(logCopy->path());
  StartupResult checks = RunStartupChecks(run, options);
  // A file in use ends the run as a failed check would: its status is the
  // exit code, which deployment systems retry.
  if (checks.ready() && !ReportFilesInUse(run, checks.installation)) {
    // Reached only after the probe found nothing in use, and the probe runs only when the checks
    // ended ready, as the installation may be incomplete otherwise.
    run.Log("Proceed !!!");
    ProcessScriptFile(run, checks.installation);
  }
  // What Exit writes.
  run.Log("Files copied : ", run.filesCopied());
  run.Log("Exit Requested");
  run.log().Close();
  return report.ExitCode();
}

int RunCommandLine(const MessageCatalogue& catalogue, const CommandLine& line,
                   WindowRun window) {
  // An invalid word outranks a request for usage. In a quiet run both give 1639, even a correct
  // "/quiet /?".
  if (!line.invalid.empty() || line.usage) {
    // Nobody is at the screen to close a box in a quiet run.
    if (line.quiet) return kExitBadCommandLine;
    if (!line.invalid.empty()) {
      ShowUsage(catalogue, "Unknown switch: " + line.invalid);
      return kExitBadCommandLine;
    }
    ShowUsage(catalogue);
    return kExitSuccess;
  }
  LogCopy copy;
  // Opened ahead of the run, so a path that fails ends the call before any lock is taken or check
  // made.
  if (line.hasLog && !StartLogCopy(copy, line.logPath)) {
    if (!line.quiet)
      ShowUsage(catalogue, "The log " + line.logPath + " cannot be opened.");
    return kExitLogUnavailable;
  }
  LogCopy* logCopy = line.hasLog ? &copy : nullptr;
  const int code =
      line.quiet ? RunQuiet(catalogue, logCopy) : window(catalogue, logCopy);
  // Written for window runs as well. When a quiet run finds another upgrade running, the copy
  // holds just the header and the line with 1618.
  if (line.hasLog) EndLogCopy(copy, code);
  return code;
}
