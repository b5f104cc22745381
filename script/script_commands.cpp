#include "script_commands.h"

#include "file_operations.h"
#include "install_log.h"
#include "platform.h"
#include "run_report.h"
#include "startup_checks.h"
#include "token_file.h"

int CopyCommand(const std::string& pattern) {
  return CopyTree(SourceDir() + "\\" + pattern,
                  EngineDir() + "\\Partition\\" + pattern)
             ? kContinue
             : kCannotCopy;
}

int CopyLangCommand(const std::string& suffix) {
  return CopyTree(SourceDir() + "\\Dms\\Wizard\\" + Language() + "\\*" + suffix,
                  WizardDir() + "\\" + Language() + "\\" + suffix)
             ? kContinue
             : kCannotCopy;
}

int TavoInstallCommand(const std::string& installer,
                       const std::string& requiredVersion) {
  const std::string program = FileNamePart(installer);
  const std::string workingDir = DirectoryPart(SourceDir() + "\\" + installer);
  plat::SetCurrentDirectory(workingDir);
  LogLine("begin exec ", installer);
  // Nothing is painted while the installer runs.
  ReportRepaint(Repaint::Now);
  const int exitCode = plat::RunProgramAndWait(program);
  if (exitCode != 0) return kCannotExecute;  // -1: nothing started
  LogLine("end exec ", installer);
  plat::SetCurrentDirectory(SourceDir());

  plat::TextFile config;
  if (!OpenTokenFile(config, EngineDir() + "\\vorx.ini")) {
    LogLine("vorx.ini not found");
    return kEngineNotUpdated;
  }
  const int matched = ScanEngineUpdates(config, requiredVersion,
                                        [] { LogLine("Tavo Engine updated"); });
  return matched > 0 ? kContinue : kEngineNotUpdated;
}

namespace {
bool Exists(const std::string& path, bool asFolder) {
  plat::FileSearch search;
  plat::FindEntry entry;
  if (!search.First(path, entry)) return false;
  return !asFolder || (entry.attributes & plat::kAttrDirectory) != 0;
}
}  // namespace

int MoveMenuCommand() {
  const std::string from = WizardDir() + "\\Menu\\" + Language();
  const std::string to = WizardDir() + "\\" + Language() + "\\Menu";
  // A move across volumes copies a whole folder, and nothing is painted
  // meanwhile.
  ReportRepaint(Repaint::Now);
  if (plat::MoveFile(from, to)) return kContinue;
  // A run stopped after this step leaves the menu moved; started again, the
  // upgrade must get past it.
  if (!Exists(from, false) && Exists(to, true)) {
    LogLine("MoveMenu: ", from, " already moved to ", to);
    return kContinue;
  }
  return kCannotMove;
}

namespace {
// True when the file holds words and its last byte as read is no white
// space: an entry appended there would run on from that word.
bool EndsInsideWord(const std::string& path) {
  plat::TextFile existing;
  if (!existing.Open(path, "r")) return false;
  int last = -1;
  for (int c = existing.GetChar(); c >= 0; c = existing.GetChar()) last = c;
  return last >= 0 && !IsWhiteSpace(last);
}
}  // namespace

int SetVerCommand() {
  const std::string path = WizardDir() + "\\veltrana.ver";
  // Nothing after a Ctrl-Z is ever read back, so an entry must not follow
  // one that old editors left at the end. A file that cannot be written
  // fails to open below.
  plat::TrimFileEnd(path, 0x1A);
  const bool breakLine = EndsInsideWord(path);
  plat::TextFile versions;
  if (!versions.Open(path, "a")) {
    LogLine("veltrana.ver not found");
    return kCannotSetVersion;
  }
  // A failed write is not reported; the next start shows what was kept.
  AppendVersionEntry(versions, breakLine);
  return kContinue;
}

int RenameLangCommand(const std::string& from, const std::string& to) {
  const std::string base = WizardDir() + "\\" + Language() + "\\";
  ReportRepaint(Repaint::Now);
  if (!plat::MoveFile(base + from, base + to)) {
    // Scripts rename entries only some languages have: never fatal, but
    // logged.
    const uint32_t error = plat::GetLastError();
    LogLine("failed rename ", base + from, " to ", base + to,
            " - system returns ", SystemErrorText(error));
  }
  return kContinue;
}

int ExecuteCommand(const ScriptCommand& command) {
  switch (command.id) {
    case 1:
      return CopyCommand(command.firstArgument);
    case 2:
      return CopyLangCommand(command.firstArgument);
    case 5:
      return TavoInstallCommand(command.firstArgument, command.secondArgument);
    case 7:
      return MoveMenuCommand();
    case 9:
      return SetVerCommand();
    case 10:
      return RenameLangCommand(command.firstArgument, command.secondArgument);
    default:  // Text, TextFile, CopyWizard and unknown ids have no action
      return kUnknownCommand;
  }
}
