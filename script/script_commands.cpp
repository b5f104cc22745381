#include "script_commands.h"

#include <algorithm>
#include <vector>

#include "file_operations.h"
#include "package_manifest.h"
#include "platform.h"
#include "program_search.h"
#include "token_file.h"
#include "tree_walk.h"
#include "windows_path.h"

namespace {
CommandPlan PlanCopy(const Installation& at, const ScriptCommand& command) {
  CommandPlan plan;
  plan.action = Action::CopyTree;
  plan.source = at.sourceDir + "\\" + command.firstArgument;
  plan.destination = at.engineDir + "\\Partition\\" + command.firstArgument;
  return plan;
}

CommandPlan PlanCopyLang(const Installation& at, const ScriptCommand& command) {
  CommandPlan plan;
  plan.action = Action::CopyTree;
  plan.source = at.sourceDir + "\\Dms\\Wizard\\" + at.language + "\\*" +
                command.firstArgument;
  plan.destination =
      at.wizardDir + "\\" + at.language + "\\" + command.firstArgument;
  return plan;
}

CommandPlan PlanTavoInstall(const Installation& at,
                            const ScriptCommand& command) {
  CommandPlan plan;
  plan.action = Action::RunInstaller;
  plan.workingDir = DirectoryPart(at.sourceDir + "\\" + command.firstArgument);
  plan.program = FileNamePart(command.firstArgument);
  plan.requiredVersion = command.secondArgument;
  plan.file = at.engineDir + "\\vorx.ini";
  return plan;
}

CommandPlan PlanMoveMenu(const Installation& at, const ScriptCommand&) {
  CommandPlan plan;
  plan.action = Action::Move;
  plan.source = at.wizardDir + "\\Menu\\" + at.language;
  plan.destination = at.wizardDir + "\\" + at.language + "\\Menu";
  return plan;
}

CommandPlan PlanSetVer(const Installation& at, const ScriptCommand&) {
  CommandPlan plan;
  plan.action = Action::AppendVersion;
  plan.file = at.wizardDir + "\\veltrana.ver";
  return plan;
}

CommandPlan PlanRenameLang(const Installation& at,
                           const ScriptCommand& command) {
  CommandPlan plan;
  plan.action = Action::Rename;
  const std::string folder = at.wizardDir + "\\" + at.language + "\\";
  plan.source = folder + command.firstArgument;
  plan.destination = folder + command.secondArgument;
  return plan;
}

using enum CommandId;
constexpr std::array<CommandRow, kCommandCount> kTable{{
    {Copy, "Copy", 1, PlanCopy, StepResult::CannotCopy},
    {CopyWizard, "CopyWizard", 1, nullptr, StepResult::UnknownCommand},
    {CopyLang, "CopyLang", 1, PlanCopyLang, StepResult::CannotCopy},
    {Text, "Text", 1, nullptr, StepResult::UnknownCommand},
    {TextFile, "TextFile", 1, nullptr, StepResult::UnknownCommand},
    // A failed start; an engine configuration without the update gives
    // EngineNotUpdated.
    {TavoInstall, "TavoInstall", 2, PlanTavoInstall, StepResult::CannotExecute},
    {MoveMenu, "MoveMenu", 0, PlanMoveMenu, StepResult::CannotMove},
    {SetVer, "SetVer", 0, PlanSetVer, StepResult::CannotSetVersion},
    // Never fatal: scripts rename entries only some languages have.
    {RenameLang, "RenameLang", 2, PlanRenameLang, StepResult::Continue},
}};

// A CommandId without its row leaves an empty row at the end of the table.
constexpr bool EveryIdHasItsRow() {
  for (std::size_t i = 0; i < kTable.size(); ++i)
    if (static_cast<std::size_t>(kTable[i].id) != i ||
        kTable[i].keyword.empty())
      return false;
  return true;
}
static_assert(EveryIdHasItsRow(), "one row per CommandId, in its order");
}  // namespace

std::span<const CommandRow, kCommandCount> CommandTable() { return kTable; }

const CommandRow& RowOf(CommandId id) {
  return kTable[static_cast<std::size_t>(id)];
}

const CommandRow* FindCommand(std::string_view keyword) {
  for (const CommandRow& row : kTable)
    if (row.keyword == keyword) return &row;
  return nullptr;
}

CommandPlan PlanCommand(const Installation& installation,
                        const ScriptCommand& command) {
  if (command.row == nullptr || command.row->plan == nullptr) return {};
  return command.row->plan(installation, command);
}

namespace {
// What the system opens for `path`: the part before a NUL, with "." and
// ".." taken by name and a device as "\\.\NAME", folded, with no separator
// at its end.
std::string Opened(const std::string& path) {
  return winpath::Fold(
      winpath::WithoutTrailingSeparators(winpath::Resolved(UpToNul(path))));
}

// Whether `path` as the system opens it is `folder` or below it; `below`:
// strictly below, for what is moved, renamed or written as a whole.
bool Inside(const std::string& path, const std::string& folder, bool below) {
  const std::string opened = Opened(path);
  const std::string root = Opened(folder);
  if (!winpath::IsUnder(opened, root)) return false;
  if (below && opened.size() == root.size()) return false;
  // A folder named "..." comes out as "..", which the system would take
  // again: no name below the folder may be one.
  std::string_view rest = std::string_view(opened).substr(root.size());
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    const std::string_view part = rest.substr(0, end);
    if (part == "." || part == "..") return false;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return true;
}
}  // namespace

std::optional<Escape> FindEscape(const Installation& installation,
                                 const CommandPlan& plan) {
  struct Bound {
    const char* role;
    std::string path;
    bool inPackage;
    bool below;
  };
  std::vector<Bound> bounds;
  switch (plan.action) {
    case Action::CopyTree:
      // A walk below the source stays inside it, and only the folder of
      // the destination pattern is written into, under the source's names.
      bounds = {{"the source", plan.source, true, false},
                {"the destination folder", DirectoryPart(plan.destination),
                 false, false}};
      break;
    case Action::RunInstaller:
      // What PATH offers is another matter: only a program not found here
      // is looked for there.
      bounds = {{"the installer's folder", plan.workingDir, true, false},
                {"the installer", plan.workingDir + plan.program, true, true}};
      break;
    case Action::Move:
    case Action::Rename:
      bounds = {{"the entry", plan.source, false, true},
                {"the target", plan.destination, false, true}};
      break;
    case Action::AppendVersion:
      bounds = {{"the version file", plan.file, false, true}};
      break;
    case Action::None:
      break;
  }
  for (const Bound& bound : bounds) {
    const std::string& root =
        bound.inPackage ? installation.sourceDir : installation.engineDir;
    if (Inside(bound.path, root, bound.below)) continue;
    return Escape{bound.role, bound.path,
                  winpath::Resolved(UpToNul(bound.path)), bound.inPackage};
  }
  return std::nullopt;
}

StepResult EscapeResult(const CommandRow& row) {
  // A rename may miss an entry that only some languages have; none of them
  // has one outside the engine, and the rest of such a script is not run.
  return row.failure == StepResult::Continue ? StepResult::CannotMove
                                             : row.failure;
}

namespace {
// The current folder for as long as it lives, then `back`, however the
// scope is left.
class CurrentDirectoryHolder {
 public:
  CurrentDirectoryHolder(const std::string& enter, std::string back)
      : back_(std::move(back)), entered_(plat::ChangeDirectory(enter)) {
    if (!entered_) error_ = plat::GetLastError();
  }
  CurrentDirectoryHolder(const CurrentDirectoryHolder&) = delete;
  CurrentDirectoryHolder& operator=(const CurrentDirectoryHolder&) = delete;
  ~CurrentDirectoryHolder() { plat::ChangeDirectory(back_); }
  bool entered() const { return entered_; }
  uint32_t error() const { return error_; }

 private:
  std::string back_;
  bool entered_;
  uint32_t error_ = 0;
};

// With a manifest, a program of the package runs only as it lists it: it is
// held against writers from the check until its process has ended. Damaged
// when it is not listed or not as listed; a program from PATH lies outside
// the package and is not checked.
StepResult CheckInstaller(Run& run, const Installation& installation,
                          const std::string& program, plat::File& held) {
  std::string relative;
  if (!installation.package.present ||
      !manifest::RelativeTo(installation.sourceDir, program, relative))
    return StepResult::Continue;
  const manifest::Listed* listed =
      manifest::Find(installation.package, relative);
  const std::string shown = manifest::PlatformPath(relative);
  auto damaged = [&](manifest::Fault fault) {
    run.Log("Damaged package : ", program, " ",
            manifest::Describe({fault, shown}));
    run.NoteDamaged(shown);
    return StepResult::PackageDamaged;
  };
  if (listed == nullptr) return damaged(manifest::Fault::Unlisted);
  if (!held.OpenToReadDenyingWrites(program)) {
    run.Log("failed open ", program, " - system returns ",
            SystemErrorText(plat::GetLastError()));
    return StepResult::CannotExecute;
  }
  plat::Sha256 hash;
  std::string buffer(plat::kCopyBufferSize, '\0');
  for (std::size_t got = 1; got > 0;) {
    if (!held.Read(buffer, got)) {
      run.Log("failed read ", program, " - system returns ",
              SystemErrorText(plat::GetLastError()));
      return StepResult::CannotExecute;
    }
    hash.Add({buffer.data(), got});
  }
  plat::Sha256Digest digest{};
  if (!hash.Finish(digest) || digest != listed->digest)
    return damaged(manifest::Fault::Changed);
  return StepResult::Continue;
}

StepResult RunInstaller(Run& run, const Installation& installation,
                        const CommandPlan& plan, const std::string& installer) {
  {
    const CurrentDirectoryHolder inWorkingDir(plan.workingDir,
                                              installation.sourceDir);
    // Searched from anywhere else, the name could find another program.
    if (!inWorkingDir.entered()) {
      run.Log("failed change directory ", plan.workingDir, " - system returns ",
              SystemErrorText(inWorkingDir.error()));
      return StepResult::CannotExecute;
    }
    run.Log("begin exec ", installer);
    // Nothing is painted while the installer runs.
    run.Repaint(Repaint::Now);
    const ProgramFound found = SearchProgram(plan.program, plan.workingDir);
    for (const std::string& folder : found.skipped)
      run.Log("skipped ", folder,
              " on PATH: users who are not administrators "
              "may write it");
    if (found.path.empty()) return StepResult::CannotExecute;
    plat::File held;
    const StepResult checked =
        CheckInstaller(run, installation, found.path, held);
    if (checked != StepResult::Continue) return checked;
    const int exitCode = plat::StartProgramAndWait(found.path);
    if (exitCode != 0) return StepResult::CannotExecute;  // -1: not started
    run.Log("end exec ", installer);
  }

  plat::TextFile config;
  if (!OpenTokenFile(config, plan.file)) {
    run.Log("vorx.ini not found");
    return StepResult::EngineNotUpdated;
  }
  const int matched = ScanEngineUpdates(
      config, plan.requiredVersion, [&run] { run.Log("Tavo Engine updated"); });
  return matched > 0 ? StepResult::Continue : StepResult::EngineNotUpdated;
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

bool AppendVersion(Run& run, const CommandPlan& plan) {
  // Nothing after a Ctrl-Z is ever read back, so an entry must not follow
  // one that old editors left at the end. A file that cannot be written
  // fails to open below.
  plat::TrimFileEnd(plan.file, 0x1A);
  // One further in would hide the entry as well. A blank in its place keeps
  // every other byte and reads the words before it as before.
  plat::ReplaceByteInFile(plan.file, 0x1A, ' ');
  // The version says what is on the disk, also after a power cut.
  if (!MakeCopiesDurable(run)) {
    run.Log("failed write ", plan.file);
    return false;
  }
  const bool breakLine = EndsInsideWord(plan.file);
  bool numberDue = false;
  ReadVersion(plan.file, &numberDue);
  plat::TextFile versions;
  if (!versions.Open(plan.file, "a")) {
    run.Log("veltrana.ver not found");
    return false;
  }
  // An entry that did not reach the disk, or that the next start would not
  // read, must not end the run with "Done".
  const bool written = AppendVersionEntry(versions, breakLine, numberDue) &&
                       versions.FlushToDisk();
  if (!versions.Close() || !written ||
      ReadVersion(plan.file) < kTargetVersion) {
    run.Log("failed write ", plan.file);
    return false;
  }
  return true;
}

bool Exists(const std::string& path, bool asFolder) {
  plat::FileSearch search;
  plat::FindEntry entry;
  if (!search.First(path, entry)) return false;
  return !asFolder || (entry.attributes & plat::kAttrDirectory) != 0;
}

bool Move(Run& run, const CommandPlan& plan) {
  // A move across volumes copies a whole folder, and nothing is painted
  // meanwhile.
  run.Repaint(Repaint::Now);
  if (plat::MoveEntry(plan.source, plan.destination)) return true;
  // A run stopped after this step leaves the menu moved; started again, the
  // upgrade must get past it.
  if (MovedAlready(plan, Exists)) {
    run.Log("MoveMenu: ", plan.source, " already moved to ", plan.destination);
    return true;
  }
  return false;
}

// The word of the log's failure lines for each action.
const char* VerbOf(Action action) {
  switch (action) {
    case Action::CopyTree:
      return "copy";
    case Action::RunInstaller:
      return "exec";
    case Action::Move:
      return "move";
    case Action::Rename:
      return "rename";
    case Action::AppendVersion:
      return "write";
    case Action::None:
      break;
  }
  return "";
}

bool Rename(Run& run, const CommandPlan& plan) {
  run.Repaint(Repaint::Now);
  if (plat::MoveEntry(plan.source, plan.destination)) return true;
  const uint32_t error = plat::GetLastError();
  run.Log("failed rename ", plan.source, " to ", plan.destination,
          " - system returns ", SystemErrorText(error));
  return false;
}
}  // namespace

StepResult SetVerCommand(Run& run, const Installation& installation) {
  ScriptCommand command;
  command.row = &RowOf(CommandId::SetVer);
  return ExecuteCommand(run, installation, command);
}

StepResult ExecuteCommand(Run& run, const Installation& installation,
                          const ScriptCommand& command) {
  const CommandPlan plan = PlanCommand(installation, command);
  if (const std::optional<Escape> escape = FindEscape(installation, plan)) {
    run.Log("failed ", VerbOf(plan.action), " ", escape->path, " - ",
            escape->role, " leads out of the ",
            escape->outOfPackage ? "package" : "engine", " to ",
            escape->resolved);
    return EscapeResult(*command.row);
  }
  bool done = false;
  switch (plan.action) {
    case Action::CopyTree:
      done = CopyTree(run, plan.source, plan.destination, installation);
      if (!done && run.packageDamaged()) return StepResult::PackageDamaged;
      break;
    case Action::RunInstaller:
      return RunInstaller(run, installation, plan, command.firstArgument);
    case Action::Move:
      done = Move(run, plan);
      break;
    case Action::AppendVersion:
      done = AppendVersion(run, plan);
      break;
    case Action::Rename:
      done = Rename(run, plan);
      break;
    case Action::None:
      return StepResult::UnknownCommand;
  }
  return done ? StepResult::Continue : command.row->failure;
}
