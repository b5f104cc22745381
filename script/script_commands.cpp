#include "script_commands.h"

#include "file_operations.h"
#include "install_log.h"
#include "platform.h"
#include "run_report.h"
#include "startup_checks.h"
#include "token_file.h"

CommandPlan PlanCommand(const ScriptCommand& command) {
  const std::string& first = command.firstArgument;
  const std::string& second = command.secondArgument;
  CommandPlan plan;
  switch (command.id) {
    case 1:  // Copy
      plan.action = Action::CopyTree;
      plan.source = SourceDir() + "\\" + first;
      plan.destination = EngineDir() + "\\Partition\\" + first;
      break;
    case 2:  // CopyLang
      plan.action = Action::CopyTree;
      plan.source =
          SourceDir() + "\\Dms\\Wizard\\" + Language() + "\\*" + first;
      plan.destination = WizardDir() + "\\" + Language() + "\\" + first;
      break;
    case 5:  // TavoInstall
      plan.action = Action::RunInstaller;
      plan.workingDir = DirectoryPart(SourceDir() + "\\" + first);
      plan.program = FileNamePart(first);
      plan.requiredVersion = second;
      plan.file = EngineDir() + "\\vorx.ini";
      break;
    case 7:  // MoveMenu
      plan.action = Action::Move;
      plan.source = WizardDir() + "\\Menu\\" + Language();
      plan.destination = WizardDir() + "\\" + Language() + "\\Menu";
      break;
    case 9:  // SetVer
      plan.action = Action::AppendVersion;
      plan.file = WizardDir() + "\\veltrana.ver";
      break;
    case 10:  // RenameLang
      plan.action = Action::Rename;
      plan.source = WizardDir() + "\\" + Language() + "\\" + first;
      plan.destination = WizardDir() + "\\" + Language() + "\\" + second;
      break;
    default:  // Text, TextFile, CopyWizard and unknown ids have no action
      break;
  }
  return plan;
}

namespace {
int RunInstaller(const CommandPlan& plan, const std::string& installer) {
  plat::SetCurrentDirectory(plan.workingDir);
  LogLine("begin exec ", installer);
  // Nothing is painted while the installer runs.
  ReportRepaint(Repaint::Now);
  const int exitCode = plat::RunProgramAndWait(plan.program);
  if (exitCode != 0) return kCannotExecute;  // -1: nothing started
  LogLine("end exec ", installer);
  plat::SetCurrentDirectory(SourceDir());

  plat::TextFile config;
  if (!OpenTokenFile(config, plan.file)) {
    LogLine("vorx.ini not found");
    return kEngineNotUpdated;
  }
  const int matched = ScanEngineUpdates(config, plan.requiredVersion,
                                        [] { LogLine("Tavo Engine updated"); });
  return matched > 0 ? kContinue : kEngineNotUpdated;
}

// True when the file holds words and its last byte as read is no white
// space: an entry appended there would run on from that word.
bool EndsInsideWord(const std::string& path) {
  plat::TextFile existing;
  if (!existing.Open(path, "r")) return false;
  int last = -1;
  for (int c = existing.GetChar(); c >= 0; c = existing.GetChar()) last = c;
  return last >= 0 && !IsWhiteSpace(last);
}

// The highest version as the start-up checks read it; `numberDue` as in
// ScanHighestVersion. 0 when the file cannot be read.
int32_t ReadVersion(const std::string& path, bool* numberDue = nullptr) {
  plat::TextFile versions;
  if (!OpenTokenFile(versions, path)) return 0;
  return ScanHighestVersion(versions, numberDue);
}

int AppendVersion(const CommandPlan& plan) {
  // Nothing after a Ctrl-Z is ever read back, so an entry must not follow
  // one that old editors left at the end. A file that cannot be written
  // fails to open below.
  plat::TrimFileEnd(plan.file, 0x1A);
  // One further in would hide the entry as well. A blank in its place keeps
  // every other byte and reads the words before it as before.
  plat::ReplaceByteInFile(plan.file, 0x1A, ' ');
  const bool breakLine = EndsInsideWord(plan.file);
  bool numberDue = false;
  ReadVersion(plan.file, &numberDue);
  plat::TextFile versions;
  if (!versions.Open(plan.file, "a")) {
    LogLine("veltrana.ver not found");
    return kCannotSetVersion;
  }
  // An entry that did not reach the disk, or that the next start would not
  // read, must not end the run with "Done".
  const bool written = AppendVersionEntry(versions, breakLine, numberDue);
  if (!versions.Close() || !written ||
      ReadVersion(plan.file) < kTargetVersion) {
    LogLine("failed write ", plan.file);
    return kCannotSetVersion;
  }
  return kContinue;
}

bool Exists(const std::string& path, bool asFolder) {
  plat::FileSearch search;
  plat::FindEntry entry;
  if (!search.First(path, entry)) return false;
  return !asFolder || (entry.attributes & plat::kAttrDirectory) != 0;
}

int Move(const CommandPlan& plan) {
  // A move across volumes copies a whole folder, and nothing is painted
  // meanwhile.
  ReportRepaint(Repaint::Now);
  if (plat::MoveFile(plan.source, plan.destination)) return kContinue;
  // A run stopped after this step leaves the menu moved; started again, the
  // upgrade must get past it.
  if (MovedAlready(plan, Exists)) {
    LogLine("MoveMenu: ", plan.source, " already moved to ", plan.destination);
    return kContinue;
  }
  return kCannotMove;
}

int Rename(const CommandPlan& plan) {
  ReportRepaint(Repaint::Now);
  if (!plat::MoveFile(plan.source, plan.destination)) {
    // Scripts rename entries only some languages have: never fatal, but
    // logged.
    const uint32_t error = plat::GetLastError();
    LogLine("failed rename ", plan.source, " to ", plan.destination,
            " - system returns ", SystemErrorText(error));
  }
  return kContinue;
}
}  // namespace

int SetVerCommand() {
  ScriptCommand command;
  command.id = 9;
  return AppendVersion(PlanCommand(command));
}

int ExecuteCommand(const ScriptCommand& command) {
  const CommandPlan plan = PlanCommand(command);
  switch (plan.action) {
    case Action::CopyTree:
      return CopyTree(plan.source, plan.destination) ? kContinue : kCannotCopy;
    case Action::RunInstaller:
      return RunInstaller(plan, command.firstArgument);
    case Action::Move:
      return Move(plan);
    case Action::AppendVersion:
      return AppendVersion(plan);
    case Action::Rename:
      return Rename(plan);
    case Action::None:
      break;
  }
  return kUnknownCommand;
}
