// The dry run's state: the findings and operations reported so far, the
// overlay of what earlier commands would have made, and the space they take.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "checker.h"
#include "installation.h"
#include "overlay.h"
#include "run.h"
#include "script_commands.h"

struct Where {
  int line = 0;
  int column = 0;
  std::string keyword;
};

class Checker {
 public:
  // `installation`: the one the checks found, or the package alone.
  Checker(CheckReport& report, Run& run, const Installation& installation)
      : report_(report), run_(run), installation_(installation) {}

  void Report(const Where& at, Code code, const std::string& message) {
    Finding finding;
    finding.severity = RowOf(code).severity;
    finding.code = code;
    finding.line = at.line;
    finding.column = at.column;
    finding.word = at.keyword;
    finding.message = message;
    report_.findings.push_back(std::move(finding));
  }
  void Record(const Where& at, const std::string& kind, const std::string& path,
              const std::string& target = {}, uint64_t bytes = 0) {
    report_.operations.push_back(
        {at.line, at.keyword, kind, path, target, bytes});
  }

  // False when the run would stop at this command.
  bool DryRun(const CommandPlan& plan, const ScriptCommand& command,
              const Where& at);
  // Package alone: only what the package side of a copy can tell.
  void CheckSources(const CommandPlan& plan, const ScriptCommand& command,
                    const Where& at, const std::string& where);

  Overlay& overlay() { return overlay_; }
  // Whether each copied file is checked against this user's rights; without,
  // the dry run only finds the paths (a security lookup costs about 5 ms a
  // file under Wine).
  bool accessChecks() const { return accessChecks_; }
  void SetAccessChecks(bool check) { accessChecks_ = check; }
  // Whether each source of a copy is opened to see that it can be read;
  // without, the dry run goes on past a source that the run would stop at
  // (an open and a close are two wineserver requests a file).
  bool sourceChecks() const { return sourceChecks_; }
  void SetSourceChecks(bool check) { sourceChecks_ = check; }
  // Space on the engine's volume, in its allocation units. A copy is
  // written whole under a temporary name before it replaces the old file;
  // one copied in place first takes the room the new content needs beyond
  // the old one, the old bytes kept.
  void Copied(uint64_t bytes, uint64_t replaced, bool inPlace) {
    Totals& totals = report_.totals;
    const auto units = static_cast<int64_t>(Units(bytes));
    const auto old = static_cast<int64_t>(Units(replaced));
    totals.spaceNeeded += Units(bytes);
    totals.spaceFreed += Units(replaced);
    const int64_t most = held_ + units - (inPlace ? old : 0);
    if (most > 0)
      totals.spacePeak =
          std::max(totals.spacePeak, static_cast<uint64_t>(most));
    held_ += units - old;
  }
  // A folder is made before what goes in it and stays.
  void MadeFolder() {
    Totals& totals = report_.totals;
    totals.spaceNeeded += totals.spacePerFolder;
    held_ += static_cast<int64_t>(totals.spacePerFolder);
    if (held_ > 0)
      totals.spacePeak =
          std::max(totals.spacePeak, static_cast<uint64_t>(held_));
  }
  uint64_t Units(uint64_t bytes) const {
    const uint64_t unit = std::max<uint64_t>(report_.totals.allocationUnit, 1);
    return (bytes + unit - 1) / unit * unit;
  }
  CheckReport& report() { return report_; }
  Run& run() { return run_; }
  const std::string& Text(MessageId id) const {
    return run_.catalogue().Text(id);
  }

 private:
  bool DryRunCopy(const CommandPlan& plan, const Where& at);
  bool DryRunInstaller(const CommandPlan& plan, const ScriptCommand& command,
                       const Where& at);
  std::string FindInstaller(const CommandPlan& plan,
                            const ScriptCommand& command, const Where& at);
  bool DryRunMove(const CommandPlan& plan, const Where& at);
  void DryRunRename(const CommandPlan& plan, const ScriptCommand& command,
                    const Where& at);
  bool DryRunSetVer(const CommandPlan& plan, const Where& at);
  std::string Unwritable(const CommandPlan& plan) const;

  CheckReport& report_;
  Run& run_;
  const Installation& installation_;
  Overlay overlay_;
  bool accessChecks_ = true;
  bool sourceChecks_ = true;
  // What the copies so far hold beyond the volume's use now; less than
  // nothing where they freed more than they took.
  int64_t held_ = 0;
};

// The system's text for `code` on one line, as the run's log ends with it.
std::string SystemText(uint32_t code);
// Whether this user may make entries in the folder as the overlay sees it:
// one the upgrade would make is the user's own.
bool MayWriteFolder(const Overlay::Info& folder);
// The folders of Dms\Wizard in the package: the languages it carries.
std::vector<std::string> PackageLanguages(const std::string& packageDir);
