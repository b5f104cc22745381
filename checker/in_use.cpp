#include "in_use.h"

#include <set>

#include "dry_run.h"
#include "overlay.h"
#include "platform.h"
#include "run.h"
#include "run_report.h"
#include "script_checks.h"
#include "token_file.h"
#include "windows_path.h"

std::vector<PlannedTarget> ExistingTargets(
    const std::vector<Operation>& operations) {
  std::vector<PlannedTarget> targets;
  std::set<std::string> seen;
  // The operations played again over the disk as it is, so that each path
  // is known by where it lies today.
  Overlay overlay;
  const auto take = [&](const Operation& operation) {
    const Overlay::Info info = overlay.Look(operation.path);
    if (info.onDisk.empty() || !seen.insert(winpath::Key(info.onDisk)).second)
      return;
    targets.push_back({info.onDisk, operation.line, operation.command});
  };
  for (const Operation& operation : operations) {
    const std::string& kind = operation.kind;
    if (kind == "make directory") {
      overlay.Add(operation.path, true);
    } else if (kind == "new file") {
      overlay.Add(operation.path, false, operation.bytes);
    } else if (kind == "overwrite file" || kind == "overwrite read-only file") {
      take(operation);
      overlay.Add(operation.path, false, operation.bytes);
    } else if (kind == "append version") {
      take(operation);
    } else if (kind == "move" || kind == "rename") {
      take(operation);
      overlay.AddMove(operation.path, operation.target);
    }
  }
  return targets;
}

namespace {

// A link is moved as itself, not what it leads to.
constexpr uint32_t kAttrReparsePoint = 0x400;

// What was probed, by its key: a file inside a moved folder may be a target
// of its own too.
using Probed = std::set<std::string>;

void Probe(const std::string& path, const PlannedTarget& target, Probed& probed,
           std::vector<FileInUse>& found) {
  if (!probed.insert(winpath::Key(path)).second) return;
  if (plat::ProbeInUse(path) != plat::ProbeResult::InUse) return;
  found.push_back(
      {path, target.line, target.keyword, plat::ProgramsHolding(path)});
}

void ProbeTree(const std::string& folder, const PlannedTarget& target,
               Probed& probed, std::vector<FileInUse>& found) {
  plat::FileSearch search;
  plat::FindEntry entry;
  if (!search.First(folder + "\\*", entry)) return;
  do {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = folder + "\\" + entry.name;
    Probe(path, target, probed, found);
    if ((entry.attributes & plat::kAttrDirectory) != 0 &&
        (entry.attributes & kAttrReparsePoint) == 0)
      ProbeTree(path, target, probed, found);
  } while (search.Next(entry));
}

}  // namespace

std::vector<FileInUse> FindFilesInUse(
    const std::vector<PlannedTarget>& targets) {
  std::vector<FileInUse> found;
  Probed probed;
  for (const PlannedTarget& target : targets) {
    Probe(target.path, target, probed, found);
    uint32_t attributes = 0;
    uint64_t size = 0;
    if (plat::GetFileInfo(target.path, attributes, size) &&
        (attributes & plat::kAttrDirectory) != 0 &&
        (attributes & kAttrReparsePoint) == 0)
      ProbeTree(target.path, target, probed, found);
  }
  return found;
}

namespace {

// What the dry run of the script over the engine as it is would replace,
// move, rename or append to. `sourceChecks` as the checker's.
std::vector<PlannedTarget> PlanTargets(const MessageCatalogue& catalogue,
                                       const Installation& installation,
                                       bool sourceChecks) {
  CheckReport report;
  RunReport nobody;
  Run run(catalogue, nobody);
  run.log().OpenInMemory();
  report.packageDir = installation.sourceDir;
  Installation planned;
  planned.engineDir = installation.engineDir;
  planned.wizardDir = installation.wizardDir;
  planned.sourceDir = installation.sourceDir;
  planned.language = installation.language;
  planned.installedVersion = installation.installedVersion;
  // The script as it was verified, never read again from the package.
  planned.script = installation.script;
  if (!ReadFromStart(planned.script)) return {};
  Checker checker(report, run, planned);
  // The run meets what this user may not write as it goes: only the paths
  // are wanted here.
  checker.SetAccessChecks(false);
  checker.SetSourceChecks(sourceChecks);
  CheckScript(checker, planned, true, {});
  return ExistingTargets(report.operations);
}

}  // namespace

std::vector<FileInUse> ProbeEngine(const MessageCatalogue& catalogue,
                                   const Installation& installation) {
  // Without opening each source the dry run is the same up to where the run
  // would stop at a source, and may go on past it: its targets begin with
  // the run's. When none of them is in use, none of the run's is; else the
  // plan with its sources opened tells which the run would reach.
  std::vector<FileInUse> found =
      FindFilesInUse(PlanTargets(catalogue, installation, false));
  if (found.empty()) return found;
  return FindFilesInUse(PlanTargets(catalogue, installation, true));
}

std::string Describe(const FileInUse& file) {
  if (file.programs.empty()) return file.path;
  std::string text = file.path + " (";
  for (const std::string& program : file.programs) {
    if (&program != &file.programs.front()) text += ", ";
    text += program;
  }
  return text + ")";
}
