// The dry run of the commands other than the copies.
#include "dry_run.h"

#include "file_operations.h"
#include "platform.h"
#include "program_search.h"
#include "token_file.h"
#include "windows_path.h"

// The system's text for `code` on one line, as the run's log ends with it.
std::string SystemText(uint32_t code) {
  std::string text = SystemErrorText(code);
  // System messages end in a line break, so "Access is denied.\r\n" comes back as "Access is
  // denied." The loop takes CR and LF in any order and number, and the empty test keeps back() off
  // an empty string.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// Whether this user may make entries in the folder as the overlay sees it:
// one the upgrade would make is the user's own.
bool MayWriteFolder(const Overlay::Info& folder) {
  // An empty onDisk settles the answer first, so the rights lookup is made only for a folder that
  // lies on disk. Existence is not tested here: a caller that depends on it must look at `exists`
  // itself.
  return folder.onDisk.empty() || plat::MayWrite(folder.onDisk);
}

// Commands must come in script order, since each one is judged against the overlay that the
// earlier ones left.
bool Checker::DryRun(const CommandPlan& plan, const ScriptCommand& command,
                     const Where& at) {
  switch (plan.action) {
    case Action::CopyTree:
      return DryRunCopy(plan, at);
    case Action::RunInstaller:
      return DryRunInstaller(plan, command, at);
    case Action::Move:
      return DryRunMove(plan, at);
    // A rename that fails is logged and the run goes on, so whatever DryRunRename reports, the
    // result here is true.
    case Action::Rename:
      DryRunRename(plan, command, at);
      return true;
    case Action::AppendVersion:
      return DryRunSetVer(plan, at);
    case Action::None:
      break;
  }
  return false;
}

// Gives the program's path, or an empty string once InstallerNotFound is reported. CheckSources
// calls it for that finding alone and drops the result.
std::string Checker::FindInstaller(const CommandPlan& plan,
                                   const ScriptCommand& command,
                                   const Where& at) {
  // The program is looked up in its working directory, as the run does; a
  // folder that is not there stops the step before any search.
  const std::string program = FolderExists(plan.workingDir)
                                  ? FindProgram(plan.program, plan.workingDir)
                                  : std::string();
  if (program.empty())
    Report(at, Code::InstallerNotFound,
           "the installer " + command.firstArgument +
               " would not be found (in " + plan.workingDir +
               " with .com, .exe, .bat, .cmd, nor along PATH): the run "
               "would stop with \"" +
               Text(MessageId::CannotExecute) + "\"");
  return program;
}

// Nothing is started: true means only that the program was found and may be executed. What its
// success hangs on goes to dependsOn instead.
bool Checker::DryRunInstaller(const CommandPlan& plan,
                              const ScriptCommand& command, const Where& at) {
  const std::string program = FindInstaller(plan, command, at);
  if (program.empty()) return false;
  if (!plat::MayExecute(program)) {
    Report(at, Code::InstallerNotExecutable,
           "the installer " + program +
               " may not be started by this user: the run would stop "
               "with \"" +
               Text(MessageId::CannotExecute) + "\"");
    return false;
  }
  // A batch file runs in the command interpreter, which gives it "nil".
  const std::size_t dot = program.find_last_of(".\\");
  // The search stops at the last dot or backslash, so a dot in a folder's name is not taken for an
  // extension: `C:\Pkg.1\setup` gives an empty one, `C:\Pkg\SETUP.BAT` gives `.bat`.
  const std::string extension = winpath::Fold(
      dot == std::string::npos || program[dot] != '.' ? ""
                                                      : program.substr(dot));
  const bool batch = extension == ".bat" || extension == ".cmd";
  Record(at, "start program", program,
         (batch ? "command line cmd.exe /c \"" + program + "\" nil"
                : std::string("command line nil")) +
             ", in " + plan.workingDir);
  std::string now;
  plat::TextFile config;
  int matched = 0;
  if (!OpenTokenFile(config, plan.file)) {
    now = "not found now: the installer must write it";
  } else {
    // The callback does nothing because only the number of matching entries is wanted.
    matched = ScanEngineUpdates(config, plan.requiredVersion, [] {});
    now = matched > 0 ? "holds an update entry of " + plan.requiredVersion +
                            " or later already"
                      : "holds no update entry of " + plan.requiredVersion +
                            " or later now: the installer must write one";
  }
  Record(at, "require engine version " + plan.requiredVersion, plan.file, now);
  report_.dependsOn.push_back("the installer " + program +
                              " exits with 0 (line " + std::to_string(at.line) +
                              ")");
  // Zero stands both for a file that could not be opened and for one without a fitting entry; in
  // either case the step can pass only if the installer writes the entry.
  if (matched == 0)
    report_.dependsOn.push_back("it writes an update entry of " +
                                plan.requiredVersion + " or later in " +
                                plan.file);
  return true;
}

// The tests run from the source to the target to the rights, and the first that fails gives the
// one finding. The overlay changes only after all have passed.
bool Checker::DryRunMove(const CommandPlan& plan, const Where& at) {
  const std::string cannot =
      ": the run would stop with \"" + Text(MessageId::CannotMove) + "\"";
  // MovedAlready gets this same lambda, so it too sees what earlier commands would have made or
  // moved, not just the disk.
  const auto exists = [this](const std::string& path, bool asFolder) {
    const Overlay::Info info = overlay_.Look(path);
    return info.exists && (!asFolder || info.directory);
  };
  const bool source = exists(plan.source, false);
  // This must come before the test for a missing source, which would otherwise report a stop on a
  // second run, when the source is gone because the first run moved it. Nothing is left to move,
  // so the overlay stays as it is.
  if (!source && MovedAlready(plan, exists)) {
    Report(at, Code::MenuMovedAlready,
           "the target " + plan.destination + " exists already and " +
               plan.source +
               " is gone: the move counts as done by an earlier run");
    return true;
  }
  if (!source) {
    Report(at, Code::NothingToMove,
           "there is no " + plan.source + " to move" + cannot);
    return false;
  }
  if (exists(plan.destination, false)) {
    Report(at, Code::MoveTargetExists,
           "the target " + plan.destination + " exists already" + cannot);
    return false;
  }
  const std::string parent =
      winpath::WithoutTrailingSeparators(DirectoryPart(plan.destination));
  if (!exists(parent, true)) {
    Report(at, Code::MoveFolderMissing,
           "the folder " + parent + " does not exist" + cannot);
    return false;
  }
  if (const std::string folder = Unwritable(plan); !folder.empty()) {
    Report(
        at, Code::NotWritable,
        "the folder " + folder + " may not be written by this user" + cannot);
    return false;
  }
  // Later commands then find the entry under its new path. ExistingTargets replays the recorded
  // operations by the text of their kind, so "move" here and "rename" below must match the words
  // it compares.
  overlay_.AddMove(plan.source, plan.destination);
  Record(at, "move", plan.source, plan.destination);
  return true;
}

// Returns nothing because no outcome stops the run: each path ends in either one recorded
// operation or one finding.
void Checker::DryRunRename(const CommandPlan& plan,
                           const ScriptCommand& command, const Where& at) {
  if (!overlay_.Look(plan.source).exists) {
    // Scripts rename entries that only some languages have: one that the
    // package carries for another language is meant for that one.
    for (const std::string& other : PackageLanguages(report_.packageDir)) {
      if (winpath::SameName(other, installation_.language)) continue;
      uint32_t attributes = 0;
      uint64_t size = 0;
      // The call serves as a test for existence; the attributes and size it fills in are not used.
      if (plat::GetFileInfo(report_.packageDir + "\\Dms\\Wizard\\" + other +
                                "\\" + command.firstArgument,
                            attributes, size)) {
        // ExistingTargets has no branch for this kind, so a skipped rename never counts as a
        // target to probe.
        Record(at, "rename skipped", plan.source,
               "absent here, carried for " + other + "; the failure is logged");
        return;
      }
    }
    Report(at, Code::RenameEntryAbsent,
           "the entry " + plan.source +
               " is absent: the rename would fail, be logged, and the "
               "run go on");
    return;
  }
  // Onto its own name, in any case, the system renames nothing and
  // succeeds, whoever may write the folder.
  if (winpath::SamePath(plan.source, plan.destination)) {
    // This case has to be settled before the target is looked up: for `Aide` to `AIDE` the lookup
    // would find the source itself and report a clash.
    Record(at, "rename", plan.source, plan.destination);
    return;
  }
  if (overlay_.Look(plan.destination).exists) {
    Report(at, Code::RenameTargetExists,
           "the target " + plan.destination +
               " exists already: the rename would fail, be logged, and "
               "the run go on");
    return;
  }
  // The system looks for the target's folder before it looks at the names,
  // once `.` and `..` are taken by name (`Aide\.` is `Aide`).
  const std::string parent = winpath::WithoutTrailingSeparators(
      DirectoryPart(winpath::ResolvedNames(plan.destination)));
  // Shares its code with an absent source; only the message tells the two apart.
  if (const Overlay::Info folder = overlay_.Look(parent);
      !folder.exists || !folder.directory) {
    Report(at, Code::RenameEntryAbsent,
           "the folder " + parent +
               " does not exist: the rename would fail (\"" +
               SystemText(plat::kErrorPathNotFound) +
               "\"), be logged, and the run go on");
    return;
  }
  if (const std::string folder = Unwritable(plan); !folder.empty()) {
    Report(at, Code::RenameNotWritable,
           "the folder " + folder +
               " may not be written by this user: the rename would "
               "fail, be logged, and the run go on");
    return;
  }
  overlay_.AddMove(plan.source, plan.destination);
  Record(at, "rename", plan.source, plan.destination);
}

// The first folder of a move or rename that this user may not change: the
// source's and the target's.
std::string Checker::Unwritable(const CommandPlan& plan) const {
  // Taking an entry out of one folder and putting it into another changes both, so both parents
  // are asked, the source's first. Access checks switched off for copies do not switch this off.
  for (const std::string* path : {&plan.source, &plan.destination}) {
    const std::string parent =
        winpath::WithoutTrailingSeparators(DirectoryPart(*path));
    if (!MayWriteFolder(overlay_.Look(parent))) return parent;
  }
  return {};
}

bool Checker::DryRunSetVer(const CommandPlan& plan, const Where& at) {
  const Overlay::Info file = overlay_.Look(plan.file);
  const Overlay::Info folder = overlay_.Look(
      winpath::WithoutTrailingSeparators(DirectoryPart(plan.file)));
  // An existing file is judged by its own rights, with one that an earlier command would make
  // counting as writable. An absent file has to be created, so its folder must exist and take new
  // entries.
  const bool writable = file.exists
                            ? file.onDisk.empty() || plat::MayWrite(file.onDisk)
                            : folder.exists && MayWriteFolder(folder);
  // A folder of that name or the read-only attribute blocks the append even where the user's
  // rights would allow it.
  if ((file.exists && (file.directory || file.readOnly)) || !writable) {
    Report(at, Code::VersionFileLocked,
           plan.file +
               " cannot be opened for appending: the run would "
               "stop with \"" +
               Text(MessageId::CannotSetVersion) + "\"");
    return false;
  }
  Record(at, "append version", plan.file,
         "version " + std::to_string(kTargetVersion));
  return true;
}

// The folders of Dms\Wizard in the package: the languages it carries.
std::vector<std::string> PackageLanguages(const std::string& packageDir) {
  std::vector<std::string> languages;
  plat::FileSearch search;
  plat::FindEntry entry;
  // Without that folder, or with nothing in it, the list is empty, and DryRunRename then reports
  // the entry as absent.
  if (!search.First(packageDir + "\\Dms\\Wizard\\*", entry)) return languages;
  do {
    if ((entry.attributes & plat::kAttrDirectory) != 0 && entry.name != "." &&
        entry.name != "..")
      languages.push_back(entry.name);
  } while (search.Next(entry));
  return languages;
}
