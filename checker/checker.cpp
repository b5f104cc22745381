/*
 * Predicts what an upgrade would do to an engine without writing to it. CheckPackage runs the
 * start-up checks, verifies the manifest and looks at the script's bytes, then CheckScript reads
 * the script and turns its commands into plans. While the run would still be going, Checker
 * dry-runs the plans in script order; after a stop it looks at the package side alone. The Overlay
 * lays the changes planned so far over the disk, so a command must be played before the next one
 * is judged. DryCopy follows the real tree walk, and findings, operations and space totals gather
 * in one shared report.
 */
#include "checker.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "file_operations.h"
#include "installation.h"
#include "package_manifest.h"
#include "platform.h"
#include "program_search.h"
#include "run.h"
#include "script_commands.h"
#include "script_runner.h"
#include "startup_checks.h"
#include "token_file.h"

namespace {

// A path as the system spells it: either slash a separator, runs of them
// one, none at the end.
std::string Spelled(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && !out.empty() && out.back() == '\\' && out.size() > 1)
      continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '\\') out.pop_back();
  return out;
}

// Windows compares names without regard to ASCII case.
std::string Fold(std::string path) {
  // Folded paths serve as map keys and for comparing, while disk lookups use the spelled form. The
  // cast matters: tolower takes 0 to 255, and a char above 127 may be negative. One character
  // stays one character, so lengths in folded and spelled paths agree, which Look relies on.
  path = Spelled(path);
  for (char& c : path)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

// Both folded.
bool IsUnder(const std::string& path, const std::string& folder) {
  // The folder itself counts as under it. The last test keeps names apart that merely begin alike:
  // c:\eng2 starts with c:\eng, but the next character is 2 and not a backslash. It needs a folder
  // without a trailing backslash, as Fold leaves it.
  return path.size() >= folder.size() &&
         path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '\\');
}

// Used on what DirectoryPart gives. Unlike Spelled it leaves slashes and inner separators alone,
// so the path in a message reads as the script's plan has it.
std::string WithoutTrailingBackslash(std::string path) {
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  return path;
}

// The engine as the upgrade would have left it so far: the disk as it is,
// with the folders and files that earlier commands would make and the moves
// they would do. Nothing is written; the disk is only looked at.
class Overlay {
 public:
  // The default value, with exists false, is the answer for a path that is not there.
  struct Info {
    bool exists = false;
    bool directory = false;
    bool readOnly = false;
    uint64_t size = 0;
    // Where it is on the disk now; empty for what the upgrade would make.
    std::string onDisk;
  };

  // Entries in added_ are asked first because they are newer than the disk, and AddMove has
  // re-keyed them already; the moves are traced back only for what lies on the disk.
  Info Look(const std::string& path) const {
    const std::string spelled = Spelled(path);
    const auto found = added_.find(Fold(spelled));
    if (found != added_.end()) return found->second;
    // Back through the moves to where it lies on the disk today.
    std::string current = spelled;
    // Newest move first, since a path of today must be undone one move at a time. After a move of
    // C:\E\A to C:\E\B, a look at C:\E\B\x reads C:\E\A\x from the disk, and a look at C:\E\A\x
    // finds nothing. Testing the target before the source also lets a rename that changes only the
    // case find its file, as both are then equal when folded.
    for (auto move = moves_.rbegin(); move != moves_.rend(); ++move) {
      const std::string folded = Fold(current);
      if (IsUnder(folded, move->to)) {
        current = move->fromSpelled + current.substr(move->to.size());
      } else if (IsUnder(folded, move->from)) {
        return {};
      }
    }
    Info info;
    uint32_t attributes = 0;
    // Any failure to read the entry counts as absent.
    if (!plat::GetFileInfo(current, attributes, info.size)) return {};
    info.exists = true;
    info.directory = (attributes & plat::kAttrDirectory) != 0;
    info.readOnly = (attributes & plat::kAttrReadOnly) != 0;
    // The path on the disk, not the one asked for: after a move the two differ, and the access
    // tests need a path that exists today.
    info.onDisk = current;
    return info;
  }

  // Replaces an earlier entry of the same folded name. readOnly stays false and onDisk empty, so a
  // later command sees a file of the user's own that it may overwrite, with the size given here.
  void Add(const std::string& path, bool directory, uint64_t size = 0) {
    Info info;
    info.exists = true;
    info.directory = directory;
    info.size = size;
    added_[Fold(path)] = info;
  }
  // Everything recorded at or below `from` is at `to` from now on.
  void AddMove(const std::string& from, const std::string& to) {
    const std::string oldPlace = Fold(from);
    const std::string newPlace = Fold(to);
    // The re-keyed entries wait in a map of their own. Put straight into added_, they would be
    // erased by the loop that clears the new place, or met again by the first loop.
    std::map<std::string, Info> moved;
    for (auto entry = added_.begin(); entry != added_.end();) {
      if (IsUnder(entry->first, oldPlace)) {
        // With c:\e\a moved to c:\e\b, the key c:\e\a\x becomes c:\e\b\x; the moved folder itself
        // has an empty rest and becomes c:\e\b.
        moved[newPlace + entry->first.substr(oldPlace.size())] = entry->second;
        entry = added_.erase(entry);
      } else {
        ++entry;
      }
    }
    // What lay at the new place before is replaced (a case-only rename).
    for (auto entry = added_.begin(); entry != added_.end();)
      entry = IsUnder(entry->first, newPlace) ? added_.erase(entry) : ++entry;
    // merge leaves keys that exist already as they are; there can be no clash, because everything
    // at or below the new place has just been erased.
    added_.merge(moved);
    moves_.push_back({oldPlace, newPlace, Spelled(from)});
  }

 private:
  // The folded ends are for matching. The source is also kept as spelled, because Look builds the
  // path for the disk from it.
  struct Move {
    std::string from;  // folded
    std::string to;    // folded
    std::string fromSpelled;
  };
  // Keyed by folded path, so two spellings of a name meet in one entry.
  std::map<std::string, Info> added_;
  // In the order the moves were planned; Look walks it backwards and would trace wrong paths if it
  // were sorted.
  std::vector<Move> moves_;
};

// Declared here because DryRunRename uses it ahead of its definition.
std::vector<std::string> PackageLanguages(const std::string& packageDir);

struct Where {
  int line = 0;
  int column = 0;
  std::string keyword;
};

// Keeps references to the report, the run and the installation, so all three must outlive it, and
// later changes to the installation are seen. overlay_ and held_ carry over from one command to
// the next: dry-running commands out of script order, or one of them twice, gives wrong findings
// and totals.
class Checker {
 public:
  // `installation`: the one the checks found, or the package alone.
  Checker(CheckReport& report, Run& run, const Installation& installation)
      : report_(report), run_(run), installation_(installation) {}

  // The severity comes from the code's row, not from the caller. The finding is always put at the
  // back, which ReportManifest relies on to add the file name.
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
  // What path and target hold depends on the kind: a copy records its destination first and the
  // source as target, a move or rename the source first and then the destination, and other kinds
  // use target for a remark.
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
  // Space on the engine's volume, in its allocation units. A copy is
  // written whole under a temporary name before it replaces the old file;
  // one copied in place empties the old file first.
  void Copied(uint64_t bytes, uint64_t replaced, bool inPlace) {
    // In units of 4096, a 5000-byte file takes 8192 and a 9000-byte file it replaces gives back
    // 12288. Through a temporary file both exist for a while, so the peak is tried with held_ +
    // 8192; in place it is held_ + 8192 - 12288. Either way held_ ends 4096 lower.
    Totals& totals = report_.totals;
    // Signed, because the difference and held_ may fall below zero; an unsigned value would wrap
    // to a huge peak.
    const auto units = static_cast<int64_t>(Units(bytes));
    const auto old = static_cast<int64_t>(Units(replaced));
    totals.spaceNeeded += Units(bytes);
    totals.spaceFreed += Units(replaced);
    const int64_t most = held_ + units - (inPlace ? old : 0);
    if (most > 0)
      totals.spacePeak =
          std::max(totals.spacePeak, static_cast<uint64_t>(most));
    // Changed after the peak is taken, so that the peak counts the old file as still there.
    held_ += units - old;
  }
  // A folder is made before what goes in it and stays.
  void MadeFolder() {
    Totals& totals = report_.totals;
    totals.spaceNeeded += totals.spacePerFolder;
    // Nothing is given back for a folder, so here the peak can be taken after the addition.
    held_ += static_cast<int64_t>(totals.spacePerFolder);
    if (held_ > 0)
      totals.spacePeak =
          std::max(totals.spacePeak, static_cast<uint64_t>(held_));
  }
  uint64_t Units(uint64_t bytes) const {
    // At least 1, so that a unit of 0 cannot divide by zero. With 4096, 5000 bytes give 9095 /
    // 4096 = 2 units, which is 8192; 0 bytes stay 0 and 4096 stay 4096.
    const uint64_t unit = std::max<uint64_t>(report_.totals.allocationUnit, 1);
    return (bytes + unit - 1) / unit * unit;
  }
  CheckReport& report() { return report_; }
  Run& run() { return run_; }
  const std::string& Text(MessageId id) const {
    return run_.catalogue().Text(id);
  }

 private:
  bool DryRunInstaller(const CommandPlan& plan, const ScriptCommand& command,
                       const Where& at);
  // Gives an empty string when the program is not found, and has reported that by then.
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
  // What the copies so far hold beyond the volume's use now; less than
  // nothing where they freed more than they took.
  int64_t held_ = 0;
};

// Why Windows cannot hold a file or folder of this name; empty when it can.
std::string WhyWindowsRefuses(const std::string& name) {
  // These are no names to be made, so nothing speaks against them.
  if (name.empty() || name == "." || name == "..") return {};
  if (name.back() == '.' || name.back() == ' ')
    return "it ends in a dot or a blank, which Windows drops";
  for (const char c : name)
    if (c == ':' || c == '<' || c == '>' || c == '"' || c == '|' ||
        static_cast<unsigned char>(c) < 32)
      return std::string("it holds the character ") +
             (c == ':' ? "':'" : "'" + std::string(1, c) + "'") +
             ", which Windows does not take in a name";
  // Cut at the first dot, because a device name counts with any extension: con.txt gives con, and
  // aux.tar.gz gives aux.
  const std::string stem = Fold(name.substr(0, name.find('.')));
  static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
  bool device = std::find(std::begin(kDevices), std::end(kDevices), stem) !=
                std::end(kDevices);
  // com1 to com9 and lpt1 to lpt9. com0 fails the digit test and com10 the length test, so both
  // are ordinary names.
  if (stem.size() == 4 &&
      (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
      stem[3] <= '9')
    device = true;
  if (device)
    return "Windows takes " + stem + " for a device, whatever follows";
  return {};
}

// `path` folded, with "." and ".." taken by name as Windows takes them
// before it looks: a ".." at the drive stays there.
std::string Resolved(const std::string& path) {
  // Pure text work, with no look at the disk: c:\pkg\..\eng\.\x gives c:\eng\x. The loop runs one
  // step past the end so that the last part is closed like the others.
  std::vector<std::string> parts;
  std::string part;
  const std::string folded = Fold(path);
  for (std::size_t i = 0; i <= folded.size(); ++i) {
    if (i < folded.size() && folded[i] != '\\') {
      part.push_back(folded[i]);
      continue;
    }
    if (part == "..") {
      // The first part, normally the drive, is never removed, so c:\..\..\x comes out as c:\x.
      if (parts.size() > 1) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  }
  // Joined without leading backslashes. Results are fit to be compared with each other, as
  // StaysUnder does, not to be opened.
  std::string out;
  for (const std::string& each : parts) out += (out.empty() ? "" : "\\") + each;
  return out;
}

// Where `path` ends up, not the way there: a ".." may climb out of `root`
// and come back in.
bool StaysUnder(const std::string& path, const std::string& root) {
  // Both sides go through Resolved, so they lose the same things and a root that itself holds a ..
  // is compared correctly.
  return IsUnder(Resolved(path), Resolved(root));
}

// The system's text for `code` on one line, as the run's log ends with it.
std::string SystemText(uint32_t code) {
  std::string text = SystemErrorText(code);
  // The text is put inside quotes in a finding, where a line end would break the message in two.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// Whether this user may make entries in the folder as the overlay sees it:
// one the upgrade would make is the user's own.
bool MayWriteFolder(const Overlay::Info& folder) {
  // An absent folder has an empty onDisk too and gives true, so a caller that needs the folder
  // must test exists itself.
  return folder.onDisk.empty() || plat::MayWrite(folder.onDisk);
}

// Windows' own limits for the A calls: CreateDirectoryA keeps 12 for a file
// name (248 with the NUL), CreateFileA MAX_PATH. Wine takes up to 260.
constexpr std::size_t kWindowsLongestFolder = 247;
constexpr std::size_t kWindowsLongestFile = 259;

// The copy's walk with every step looked at instead of done.
class DryCopy final : public TreeVisitor {
 public:
  // With engine false just the names and the package files are checked; overlay, totals and
  // operations stay untouched, as no engine is there to compare with.
  DryCopy(Checker& checker, Where at, bool engine)
      : checker_(checker), at_(std::move(at)), engine_(engine) {}

  // False ends the walk, as a failure in the real copy would. The entry is counted before any
  // test, so a copy that stops at its first entry is not taken for a pattern without matches.
  bool Directory(const std::string& destination) override {
    ++entries_;
    CheckName(destination);
    if (!engine_) return true;
    // MakeDirectory takes an existing name, folder or file, as made.
    if (checker_.overlay().Look(destination).exists) return true;
    // Length and parent are tested before the folder goes into the overlay; one that could not be
    // made must not look like a parent for the files below it.
    if (!Fits(destination, kWindowsLongestFolder)) return false;
    if (!ParentWritable(destination)) return false;
    // From here on the files in this folder find their parent, though the disk has none.
    checker_.overlay().Add(destination, true);
    checker_.Record(at_, "make directory", destination);
    ++checker_.report().totals.directoriesMade;
    checker_.MadeFolder();
    return true;
  }

  // The tests run from the package side to the engine side, and the first failure reports and
  // stops. Totals, overlay and operations change only after all of them have passed, so a refused
  // file is never counted as copied.
  bool File(const std::string& source,
            const std::string& destination) override {
    ++entries_;
    // Before the read, which such a name may fail under Wine.
    CheckName(destination);
    if (!FileExists(source)) {
      checker_.Report(at_, Code::UnreadableSource,
                      "the package file " + source +
                          " cannot be read: the copy would stop there");
      return false;
    }
    uint32_t attributes = 0;
    uint64_t size = 0;
    plat::GetFileInfo(source, attributes, size);
    // With the package alone, a readable source with a name that Windows takes is all that can be
    // asked.
    if (!engine_) return true;
    // Looked up through the overlay, so a file that an earlier command would copy here counts as
    // an overwrite.
    const Overlay::Info existing = checker_.overlay().Look(destination);
    if (existing.exists && existing.directory) {
      if (!ParentWritable(destination, false)) return false;
      checker_.Report(at_, Code::FolderInTheWay,
                      "a folder " + destination +
                          " stands where the file would be copied: the "
                          "copy would stop there");
      return false;
    }
    // Asked for new files alone; one that exists already shows that its path can be held.
    if (!existing.exists && !Fits(destination, kWindowsLongestFile))
      return false;
    // An existing file needs its folder to be there, but not to be writable: without write access
    // the copy goes in place.
    if (!ParentWritable(destination, !existing.exists)) return false;
    // A read-only file has its attribute cleared first, which its owner
    // may do; any other must be writable as it is.
    if (existing.exists && !existing.onDisk.empty() &&
        !plat::MayOverwrite(existing.onDisk)) {
      Refused(
          destination,
          existing.readOnly
              ? "the read-only file " + destination +
                    " may not have its attribute cleared by this user"
              : "the file " + destination + " may not be written by this user");
      return false;
    }
    // Reached when nothing stops this file. The two overwrite counts overlap: a read-only file is
    // in both filesOverwritten and readOnlyOverwritten.
    Totals& totals = checker_.report().totals;
    std::string kind = "new file";
    if (existing.exists) {
      kind = existing.readOnly ? "overwrite read-only file" : "overwrite file";
      ++totals.filesOverwritten;
      if (existing.readOnly) ++totals.readOnlyOverwritten;
    } else {
      ++totals.filesNew;
    }
    ++totals.filesCopied;
    totals.bytesToCopy += size;
    // Where the temporary file cannot be made, the copy goes in place.
    const bool inPlace =
        existing.exists &&
        !MayWriteFolder(checker_.overlay().Look(
            WithoutTrailingBackslash(DirectoryPart(destination))));
    // Uses the entry looked up before Add, which holds the old size; a new file replaces 0 bytes.
    checker_.Copied(size, existing.exists ? existing.size : 0, inPlace);
    // Records the new size, so a second copy over this file gives back what this one took and not
    // what the disk shows today.
    checker_.overlay().Add(destination, false, size);
    checker_.Record(at_, kind, destination, source, size);
    return true;
  }

  // After a walk that went through, 0 means that the pattern matched nothing, which the callers
  // report.
  int entries() const { return entries_; }

 private:
  // `make`: a new entry is made there, which needs write access.
  bool ParentWritable(const std::string& destination, bool make = true) {
    // The lookup goes through the overlay, so a folder made or moved by an earlier command counts
    // as present. A file of that name does not pass for a folder.
    const std::string parent =
        WithoutTrailingBackslash(DirectoryPart(destination));
    const Overlay::Info info = checker_.overlay().Look(parent);
    if (!info.exists || !info.directory) {
      checker_.Report(at_, Code::NoEngineFolder,
                      "the folder " + parent +
                          " does not exist in the engine: the copy would "
                          "stop at " +
                          destination);
      return false;
    }
    if (make && !MayWriteFolder(info)) {
      Refused(destination,
              "the folder " + parent + " may not be written by this user");
      return false;
    }
    return true;
  }

  // `why`: what this user may not do.
  void Refused(const std::string& destination, const std::string& why) {
    checker_.Report(at_, Code::NotWritable,
                    why + ": the copy would stop at " + destination +
                        " with \"" + SystemText(plat::kErrorAccessDenied) +
                        "\"");
  }

  bool Fits(const std::string& destination, std::size_t windowsLimit) {
    // Two limits with different weight: beyond plat::LongestPath() the copy stops and this gives
    // false, while beyond the Windows limit it is a finding and the walk goes on with true.
    const std::string length = std::to_string(destination.size());
    if (destination.size() > plat::LongestPath()) {
      checker_.Report(at_, Code::PathTooLong,
                      "the path " + destination + " has " + length +
                          " characters, more than " +
                          std::to_string(plat::LongestPath()) +
                          ": the copy would stop there with \"" +
                          SystemText(kErrorFilenameTooLong) + "\"");
      return false;
    }
    if (destination.size() > windowsLimit && !warnedLong_) {
      // Set once for this copy command, so a deep tree gives one finding and not one for each file
      // in it.
      warnedLong_ = true;
      checker_.Report(at_, Code::WindowsPathLimit,
                      "the path " + destination + " has " + length +
                          " characters: Windows takes at most " +
                          std::to_string(windowsLimit) +
                          " here (Wine takes more)");
    }
    return true;
  }

  // The package may be built where any name goes.
  void CheckName(const std::string& destination) {
    // Reports and returns nothing: such a name does not stop the walk, so one check shows all such
    // names.
    const std::string name = FileNamePart(destination);
    const std::string why = WhyWindowsRefuses(name);
    if (!why.empty())
      checker_.Report(
          at_, Code::NameWindowsRefuses,
          "the package's entry " + name + " cannot be made on Windows: " + why);
  }

  static constexpr uint32_t kErrorFilenameTooLong = 206;
  Checker& checker_;
  // The place of the copy command in the script, the same for every entry of the walk.
  Where at_;
  bool engine_;
  bool warnedLong_ = false;
  int entries_ = 0;
};

// Plays one command against the overlay. False tells CheckScript that the run would end here, so
// that later commands are no longer played. A rename gives true whatever happens, because its
// failure is logged and the run goes on.
bool Checker::DryRun(const CommandPlan& plan, const ScriptCommand& command,
                     const Where& at) {
  switch (plan.action) {
    case Action::CopyTree: {
      DryCopy copy(*this, at, true);
      // The number of findings before the walk shows whether the walk added one. If it stopped
      // without adding any, the last log line is quoted as the reason, so a stop does not go
      // unexplained.
      const std::size_t before = report_.findings.size();
      const bool ok = WalkTree(run_, plan.source, plan.destination, copy);
      const auto& lines = run_.log().memoryLines();
      if (!ok && report_.findings.size() == before && !lines.empty())
        Report(at, Code::CopyWouldStop, "the copy would stop: " + lines.back());
      // The walk succeeds on an empty match, so this case must be asked for on its own.
      if (ok && copy.entries() == 0)
        Report(at, Code::PatternMatchesNothing,
               "the pattern " + plan.source +
                   " matches nothing in the package: nothing would be "
                   "copied, and the run would still say \"Done\"");
      return ok;
    }
    case Action::RunInstaller:
      return DryRunInstaller(plan, command, at);
    case Action::Move:
      return DryRunMove(plan, at);
    case Action::Rename:
      DryRunRename(plan, command, at);
      return true;
    case Action::AppendVersion:
      return DryRunSetVer(plan, at);
    // CheckScript turns such commands away before it gets here.
    case Action::None:
      break;
  }
  return false;
}

void Checker::CheckSources(const CommandPlan& plan,
                           const ScriptCommand& command, const Where& at,
                           const std::string& where) {
  // The result is not needed, since FindInstaller reports a missing program itself. Moves, renames
  // and the version entry concern the engine alone, so nothing is checked for them.
  if (plan.action == Action::RunInstaller) FindInstaller(plan, command, at);
  if (plan.action != Action::CopyTree) return;
  // The same walk as in the dry run, with engine false: sources and names are checked, the engine
  // is left out.
  DryCopy copy(*this, at, false);
  if (WalkTree(run_, plan.source, plan.destination, copy) &&
      copy.entries() == 0)
    Report(at, Code::PatternMatchesNothing,
           "the pattern " + plan.source + " matches nothing in " + where +
               ": nothing would be copied, and the run would still say "
               "\"Done\"");
}

std::string Checker::FindInstaller(const CommandPlan& plan,
                                   const ScriptCommand& command,
                                   const Where& at) {
  // The program is looked up from its working directory, as the run does.
  plat::ChangeDirectory(plan.workingDir);
  const std::string program = FindProgram(plan.program);
  // The working directory belongs to the whole process, so it is set back to the package before
  // returning, whether the program was found or not.
  plat::ChangeDirectory(report_.packageDir);
  if (program.empty())
    Report(at, Code::InstallerNotFound,
           "the installer " + command.firstArgument +
               " would not be found (in " + plan.workingDir +
               " with .com, .exe, .bat, .cmd, nor along PATH): the run "
               "would stop with \"" +
               Text(MessageId::CannotExecute) + "\"");
  return program;
}

// Nothing is started. What can be known is checked, and what hangs on the installer's own work
// goes into dependsOn as a condition for the rest of the dry run.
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
  // The search stops at the last dot or backslash, whichever comes later. In c:\v1.5\setup that is
  // the backslash, so the dot in the folder's name is not taken for an extension; setup.EXE gives
  // .EXE, put in lower case below.
  std::string extension = dot == std::string::npos || program[dot] != '.'
                              ? ""
                              : program.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const bool batch = extension == ".bat" || extension == ".cmd";
  Record(at, "start program", program,
         (batch ? "command line cmd.exe /c \"" + program + "\" nil"
                : std::string("command line nil")) +
             ", in " + plan.workingDir);
  std::string now;
  plat::TextFile config;
  // Stays 0 when the file cannot be opened, so a missing file and one without a fitting entry lead
  // to the same condition below.
  int matched = 0;
  if (!OpenTokenFile(config, plan.file)) {
    now = "not found now: the installer must write it";
  } else {
    matched = ScanEngineUpdates(config, plan.requiredVersion, [] {});
    now = matched > 0 ? "holds an update entry of " + plan.requiredVersion +
                            " or later already"
                      : "holds no update entry of " + plan.requiredVersion +
                            " or later now: the installer must write one";
  }
  Record(at, "require engine version " + plan.requiredVersion, plan.file, now);
  // The exit code cannot be known without starting the program, so it is listed as a condition
  // even when the update entry is there already.
  report_.dependsOn.push_back("the installer " + program +
                              " exits with 0 (line " + std::to_string(at.line) +
                              ")");
  if (matched == 0)
    report_.dependsOn.push_back("it writes an update entry of " +
                                plan.requiredVersion + " or later in " +
                                plan.file);
  return true;
}

// The order of the tests matters: a move done by an earlier run has no source and an existing
// target, and would otherwise be reported as an error by one of the tests below.
bool Checker::DryRunMove(const CommandPlan& plan, const Where& at) {
  const std::string cannot =
      ": the run would stop with \"" + Text(MessageId::CannotMove) + "\"";
  // Handed to MovedAlready as well, so that its question is answered by the overlay and counts
  // what earlier commands of this script would have done.
  const auto exists = [this](const std::string& path, bool asFolder) {
    const Overlay::Info info = overlay_.Look(path);
    return info.exists && (!asFolder || info.directory);
  };
  const bool source = exists(plan.source, false);
  if (!source && MovedAlready(plan, exists)) {
    Report(at, Code::MenuMovedAlready,
           "the target " + plan.destination + " exists already and " +
               plan.source +
               " is gone: the move counts as done by an earlier run");
    // True with nothing recorded: the run goes on, and there is no operation to show.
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
      WithoutTrailingBackslash(DirectoryPart(plan.destination));
  if (!exists(parent, true)) {
    Report(at, Code::MoveFolderMissing,
           "the folder " + parent + " does not exist" + cannot);
    return false;
  }
  // Comes after the tests for source and target folder, because Unwritable passes a folder that
  // does not exist.
  if (const std::string folder = Unwritable(plan); !folder.empty()) {
    Report(
        at, Code::NotWritable,
        "the folder " + folder + " may not be written by this user" + cannot);
    return false;
  }
  // From here on later commands find the entry at its new place and no longer at the old one.
  overlay_.AddMove(plan.source, plan.destination);
  Record(at, "move", plan.source, plan.destination);
  return true;
}

// Returns nothing, because a failed rename does not end the run. Each failure below leaves the
// overlay unchanged, so later commands still find the entry under its old name.
void Checker::DryRunRename(const CommandPlan& plan,
                           const ScriptCommand& command, const Where& at) {
  if (!overlay_.Look(plan.source).exists) {
    // Scripts rename entries that only some languages have: one that the
    // package carries for another language is meant for that one.
    for (const std::string& other : PackageLanguages(report_.packageDir)) {
      // The language being upgraded is skipped: an entry that its own folder carries and the
      // engine lacks is a real absence.
      if (Fold(other) == Fold(installation_.language)) continue;
      uint32_t attributes = 0;
      uint64_t size = 0;
      if (plat::GetFileInfo(report_.packageDir + "\\Dms\\Wizard\\" + other +
                                "\\" + command.firstArgument,
                            attributes, size)) {
        // Recorded as an operation and not as a finding, so it does not raise the exit code.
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
  // A rename that changes only the case finds its own source there.
  if (Fold(plan.source) != Fold(plan.destination) &&
      overlay_.Look(plan.destination).exists) {
    Report(at, Code::RenameTargetExists,
           "the target " + plan.destination +
               " exists already: the rename would fail, be logged, and "
               "the run go on");
    return;
  }
  if (const std::string folder = Unwritable(plan); !folder.empty()) {
    Report(at, Code::RenameNotWritable,
           "the folder " + folder +
               " may not be written by this user: the rename would "
               "fail, be logged, and the run go on");
    return;
  }
  // For a rename of the case alone both folded paths are equal; AddMove and Look are built to take
  // that.
  overlay_.AddMove(plan.source, plan.destination);
  Record(at, "rename", plan.source, plan.destination);
}

// The first folder of a move or rename that this user may not change: the
// source's and the target's.
std::string Checker::Unwritable(const CommandPlan& plan) const {
  // Source first, so when neither folder may be written the source's is named. Empty means that
  // nothing stands in the way.
  for (const std::string* path : {&plan.source, &plan.destination}) {
    const std::string parent = WithoutTrailingBackslash(DirectoryPart(*path));
    if (!MayWriteFolder(overlay_.Look(parent))) return parent;
  }
  return {};
}

bool Checker::DryRunSetVer(const CommandPlan& plan, const Where& at) {
  // Two cases: an existing file must be writable itself, while an absent one is made by the append
  // and so needs an existing folder that this user may write.
  const Overlay::Info file = overlay_.Look(plan.file);
  const Overlay::Info folder =
      overlay_.Look(WithoutTrailingBackslash(DirectoryPart(plan.file)));
  const bool writable = file.exists
                            ? file.onDisk.empty() || plat::MayWrite(file.onDisk)
                            : folder.exists && MayWriteFolder(folder);
  // Here a read-only file is a stop, unlike in a copy, where its attribute is cleared first.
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

// What the bytes of the script tell before any word is read: true when it
// is single-byte text that the reader can take.
bool CheckScriptBytes(Checker& checker) {
  // A second opening of its own in binary mode, so the position in installation.script, from which
  // the words are read, does not move.
  plat::TextFile raw;
  // True, as there are no bytes to object to; the words are then read from the script that is open
  // already.
  if (!raw.Open("setup.ini", "rb")) return true;
  std::string bytes;
  for (int c = raw.GetChar(); c >= 0; c = raw.GetChar())
    bytes.push_back(static_cast<char>(c));
  // Where the reader would stand at `offset`, as it counts lines and columns.
  auto at = [&bytes](std::size_t offset) {
    Where where{1, 1, {}};
    // A UTF-8 mark at the start takes three bytes that are not counted as columns.
    std::size_t lineStart = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (bytes[i] != '\n') continue;
      ++where.line;
      lineStart = i + 1;
    }
    where.column = static_cast<int>(offset - lineStart) + 1;
    return where;
  };
  // Tested before the NUL bytes: plain letters in UTF-16 have a zero byte each, so the other test
  // would name the wrong cause.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    checker.Report(at(0), Code::Utf16Script,
                   "setup.ini is UTF-16 text: the program reads "
                   "single bytes only; save it as ANSI (Windows-1252)");
    return false;
  }
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) {
    checker.Report(at(nul), Code::NulInScript,
                   "setup.ini holds NUL bytes: it is not single-byte text; "
                   "save it as ANSI (Windows-1252)");
    return false;
  }
  const std::size_t ctrlZ = bytes.find('\x1A');
  if (ctrlZ != std::string::npos) {
    // A Ctrl-Z at the very end, or with just blanks and more Ctrl-Z after it, loses nothing and is
    // not reported. Even with text after it the result stays true, because what comes before is
    // still read.
    bool textAfter = false;
    for (std::size_t i = ctrlZ + 1; i < bytes.size() && !textAfter; ++i)
      textAfter = !IsWhiteSpace(static_cast<unsigned char>(bytes[i])) &&
                  bytes[i] != '\x1A';
    if (textAfter)
      checker.Report(at(ctrlZ), Code::CtrlZ,
                     "a Ctrl-Z (byte 0x1A) ends the script here: nothing "
                     "after it is read");
  }
  return true;
}

// Asked once ParseCommand has refused the word, so a match here means a keyword in the wrong case.
// Null when the word is like no keyword at all.
const CommandRow* KeywordInOtherCase(const std::string& word) {
  for (const CommandRow& row : CommandTable())
    if (Fold(std::string(row.keyword)) == Fold(word)) return &row;
  return nullptr;
}

// The folders of Dms\Wizard in the package: the languages it carries.
std::vector<std::string> PackageLanguages(const std::string& packageDir) {
  std::vector<std::string> languages;
  plat::FileSearch search;
  plat::FindEntry entry;
  // No such folder gives an empty list, which the callers take as no language at all.
  if (!search.First(packageDir + "\\Dms\\Wizard\\*", entry)) return languages;
  do {
    if ((entry.attributes & plat::kAttrDirectory) != 0 && entry.name != "." &&
        entry.name != "..")
      languages.push_back(entry.name);
  } while (search.Next(entry));
  return languages;
}

// `aloneLanguages`: with no language known, CopyLang is looked at in each
// language folder of the package.
// The same folders with another language: the package alone, one language
// at a time.
Installation WithLanguage(const Installation& base,
                          const std::string& language) {
  // Filled field by field; the script is not handed on, as the loop in CheckScript goes on reading
  // from the base installation.
  Installation other;
  other.engineDir = base.engineDir;
  other.wizardDir = base.wizardDir;
  other.sourceDir = base.sourceDir;
  other.language = language;
  other.installedVersion = base.installedVersion;
  return other;
}

// A ".." may climb out of the package or the engine: the run follows it.
void CheckEscapes(Checker& checker, const Installation& installation,
                  const ScriptCommand& command, const CommandPlan& plan,
                  const Where& at) {
  const std::string& arguments =
      command.firstArgument + "\\" + command.secondArgument;
  // A cheap first test that may let too much through, such as a name like a..b; the exact answer
  // comes from StaysUnder. Commands without any .. are done here.
  if (Spelled(arguments).find("..") == std::string::npos) return;
  const std::string package = Fold(installation.sourceDir);
  const std::string engine = Fold(installation.engineDir);
  // An empty root or path is never a finding: with no engine known there is nothing to climb out
  // of, and a plan leaves empty what its action does not use.
  const auto leaves = [](const std::string& path, const std::string& root) {
    return !root.empty() && !path.empty() && !StaysUnder(path, root);
  };
  // The source is held against the package for a copy alone; for a rename it is held against the
  // engine below.
  if (leaves(plan.source, package) && plan.action == Action::CopyTree)
    checker.Report(
        at, Code::LeavesPackageOrEngine,
        "a .. leads the source " + plan.source + " out of the package");
  if (leaves(plan.workingDir, package))
    checker.Report(at, Code::LeavesPackageOrEngine,
                   "a .. leads the installer's folder " + plan.workingDir +
                       " out of the package");
  if ((plan.action == Action::Rename && leaves(plan.source, engine)) ||
      leaves(plan.destination, engine))
    checker.Report(at, Code::LeavesPackageOrEngine,
                   "a .. leads " +
                       (leaves(plan.destination, engine) ? plan.destination
                                                         : plan.source) +
                       " out of the engine");
}

// Reads the script to its end or to a word after which the reading would be out of step. Each word
// becomes a command and then a plan; the plan is dry-run while the run would still be going and
// has its package side checked after that. So one check shows problems far beyond the first stop.
// The rules about SetVer need the whole script and are judged after the loop.
void CheckScript(Checker& checker, Installation& installation, bool dryRun,
                 const std::vector<std::string>& aloneLanguages) {
  Run& run = checker.run();
  ScriptCommand command;
  std::string word;
  // Goes from false to true and never back. Without a dry run it is true from the start, so no
  // command touches the overlay.
  bool stopped = !dryRun;
  bool setVerSeen = false;
  // A SetVer in the wrong case has its own finding; reporting a missing SetVer as well would name
  // one mistake twice.
  bool setVerMisspelt = false;
  Where afterSetVer;
  while (ReadScriptWord(run, installation, word) == TokenRead::Word) {
    // Taken before ParseCommand reads the arguments, which moves the reader's position on to them.
    const Where at{run.scriptPosition().wordLine,
                   run.scriptPosition().wordColumn, word};
    const StepResult parsed = ParseCommand(run, installation, word, command);
    if (parsed == StepResult::UnknownCommand) {
      stopped = true;
      // The keyword is known despite its case, and with it the number of arguments, so the reading
      // can go on in step.
      if (const CommandRow* row = KeywordInOtherCase(word)) {
        setVerMisspelt = setVerMisspelt || row->keyword == "SetVer";
        checker.Report(at, Code::KeywordCase,
                       "keywords are case-sensitive: write " +
                           std::string(row->keyword) +
                           "; the run would stop here with \"" +
                           checker.Text(MessageId::UnknownCommand) + "\"");
        std::string argument;
        // Reads the arguments away; otherwise the next turn would take a path for a keyword and
        // report it as unknown.
        for (int i = 0; i < row->argumentCount; ++i)
          ReadScriptWord(run, installation, argument);
        continue;
      }
      checker.Report(at, Code::UnknownWord,
                     "not a script keyword: the run would stop here with "
                     "\"" +
                         checker.Text(MessageId::UnknownCommand) + "\"");
      // Nothing tells how many arguments belong to an unknown word, so whatever follows could be
      // misread; the loop ends.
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
      // The run would end here, but the words are still in step, so the loop goes on with checks
      // of the package side.
      stopped = true;
      continue;
    }
    if (command.firstArgument.find('/') != std::string::npos ||
        command.secondArgument.find('/') != std::string::npos)
      checker.Report(at, Code::ForwardSlash,
                     "a / in a path: the program splits paths at \\ "
                     "only, so the files may land in another folder "
                     "than meant");
    CheckEscapes(checker, installation, command, plan, at);
    if (plan.action == Action::AppendVersion) {
      setVerSeen = true;
      // A later SetVer clears the place noted. SetVer, copy, SetVer gives no finding; SetVer,
      // copy, rename gives one at the copy.
      afterSetVer = {};
    } else if (setVerSeen && afterSetVer.line == 0) {
      afterSetVer = at;
    }
    if (!stopped) {
      // The command that stops the run has been dry-run in full; the next one is the first to get
      // the package check alone.
      stopped = !checker.DryRun(plan, command, at);
    } else {
      // Just CopyLang depends on the language, so any other command is looked at once even when
      // several languages are tried.
      if (aloneLanguages.empty() || command.row->id != CommandId::CopyLang) {
        checker.CheckSources(plan, command, at, "the package");
      } else {
        for (const std::string& language : aloneLanguages) {
          // Planned anew for each language, because the plan made above was built with an empty
          // one.
          checker.CheckSources(
              PlanCommand(WithLanguage(installation, language), command),
              command, at, "Dms\\Wizard\\" + language);
        }
      }
    }
  }
  // At most one of the two findings is given: the second needs a SetVer that was seen, the first
  // that none was.
  if (!setVerSeen && !setVerMisspelt)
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

// Each bad file of a package that holds a manifest: the program refuses it
// at start-up, naming the first.
void ReportManifest(Checker& checker, const manifest::Verdict& verdict) {
  // Each problem becomes one finding with a code of its own, so that a caller can disable one kind
  // and keep the rest.
  for (const manifest::Problem& problem : verdict.problems) {
    Code code = Code::FileUnreadable;
    switch (problem.fault) {
      case manifest::Fault::Changed:
        code = Code::FileChanged;
        break;
      case manifest::Fault::Missing:
        code = Code::FileMissing;
        break;
      case manifest::Fault::Unlisted:
        code = Code::FileUnlisted;
        break;
      case manifest::Fault::Unreadable:
        break;
      case manifest::Fault::BadLine:
      case manifest::Fault::ListedTwice:
        code = Code::ManifestLine;
        break;
    }
    const bool inManifest = problem.line > 0;
    // References into the list are compared by address, so two equal problems are still told apart
    // and one alone is called the first.
    const bool first = &problem == &verdict.problems.front();
    checker.Report(
        {inManifest ? problem.line : 0, inManifest ? 1 : 0, {}}, code,
        manifest::Describe(problem) +
            (first ? ": the program would refuse the package at start-up "
                     "with \"" +
                         checker.Text(MessageId::PackageDamaged) + " " +
                         manifest::PlatformPath(problem.path) + "\""
                   : std::string(": the package is damaged")));
    // Set afterwards on the finding just added, because Report takes a place in the script and no
    // file name.
    checker.report().findings.back().file =
        problem.path == "." ? std::string() : problem.path;
  }
}

}  // namespace

// The steps build on each other: start-up settles the installation, the manifest is verified if
// that has not been done, the script is read, and then the room is compared with the peak that the
// dry run found. A refusal at start-up does not end the check; it takes away the dry run, and the
// package is still looked at.
CheckReport CheckPackage(const MessageCatalogue& catalogue,
                         const CheckOptions& options) {
  CheckReport report;
  RunReport nobody;
  Run run(catalogue, nobody);
  // The checker writes nothing: its log lines stay in memory.
  run.log().OpenInMemory();
  // Taken from the current directory before any step changes it, so later steps have a fixed path
  // to return to.
  report.packageDir = NormalizePath(plat::CurrentDirectory());

  StartupOptions startup;
  startup.engineDir = options.engineDir;
  startup.language = options.language;
  // Asks for the whole list of damaged files, so that one check can report them all.
  startup.allManifestProblems = true;
  StartupResult checks = RunStartupChecks(run, startup);
  // Checker holds a reference to this same object, so the language and source folder set below are
  // seen by it though it is built first.
  Installation& installation = checks.installation;
  const bool ready = checks.ready();
  Checker checker(report, run, installation);
  report.startupStatusId = NumberOf(checks.status);
  report.startupStatus = catalogue.Text(checks.status);
  // The checks verify the manifest once the script is found; the package
  // is worth verifying also where they stopped before.
  if (!checks.manifestChecked)
    checks.manifest = manifest::Verify(report.packageDir, false);
  ReportManifest(checker, checks.manifest);
  report.engineFound =
      !options.engineDir.empty() || checks.status != MessageId::NoEnginePath;
  report.engineDir = installation.engineDir;
  report.installedVersion = installation.installedVersion;

  std::vector<std::string> aloneLanguages;
  if (!report.engineFound) {
    // The package alone: its folder and the language given, if any.
    installation.sourceDir = report.packageDir;
    installation.language = options.language;
    if (options.language.empty()) {
      aloneLanguages = PackageLanguages(report.packageDir);
      if (aloneLanguages.empty())
        checker.Report({}, Code::NoLanguageFolder,
                       "the package has no Dms\\Wizard\\<language> "
                       "folder: no language could be upgraded");
    } else if (!plat::ChangeDirectory(report.packageDir + "\\Dms\\Wizard\\" +
                                      options.language)) {
      // Entering the folder was the test whether it exists; a failure is reported with the message
      // the program would stop with.
      checker.Report({}, Code::NoLanguageFolder,
                     "the package has no Dms\\Wizard\\" + options.language +
                         " folder: the program would "
                         "stop with \"" +
                         catalogue.Text(MessageId::LanguageNotAvailable) +
                         "\"");
    }
    // Undoes that test. setup.ini is opened by its bare name below and would be looked for in the
    // language folder otherwise.
    plat::ChangeDirectory(report.packageDir);
  } else if (checks.status == MessageId::VersionAlreadyOk) {
    checker.Report({}, Code::EngineUpgraded,
                   "the engine has Veltrana " + std::to_string(kTargetVersion) +
                       " or later already (version " +
                       std::to_string(installation.installedVersion) +
                       "): the program would stop at start-up with \"" +
                       report.startupStatus +
                       "\"; the package is checked alone, with no dry run");
  } else if (!ready && checks.status != MessageId::PackageDamaged) {
    const auto& lines = run.log().memoryLines();
    checker.Report({}, Code::StartupRefusal,
                   "the program would stop at start-up with \"" +
                       report.startupStatus + "\"" +
                       (lines.size() > 2 ? " (log: " + lines.back() + ")"
                                         : std::string()));
  }
  report.language = installation.language;
  // An engine was found but the checks ended before a language was settled, so CopyLang is tried
  // with each language of the package.
  if (!ready && installation.language.empty()) {
    installation.sourceDir = report.packageDir;
    aloneLanguages = PackageLanguages(report.packageDir);
  }

  // The run reads the script from where the checks opened it; a check that
  // stopped earlier left it closed, and the words are still worth a look.
  if (!installation.script.IsOpen() &&
      !OpenTokenFile(installation.script, "setup.ini")) {
    if (checks.status != MessageId::NoScript)
      checker.Report({}, Code::NoScript,
                     "there is no setup.ini in the package");
  } else if (CheckScriptBytes(checker)) {
    // Set once the bytes have passed, so an unreadable script leaves dryRun alone and the room is
    // not judged on empty totals.
    report.dryRun = ready;
    // The unit must be known before CheckScript, because each copy is rounded to it as it is
    // counted.
    if (ready && !plat::AllocationUnitOf(installation.engineDir,
                                         report.totals.allocationUnit))
      report.totals.allocationUnit = 1;
    if (ready && plat::FoldersTakeSpace(installation.engineDir))
      report.totals.spacePerFolder = report.totals.allocationUnit;
    CheckScript(checker, installation, ready, aloneLanguages);
  }

  if (report.dryRun) {
    Totals& totals = report.totals;
    totals.freeSpaceKnown =
        plat::FreeSpaceOf(installation.engineDir, totals.freeSpace);
    // A copy stops at the first file that finds no room, though later
    // overwrites would give more back.
    if (totals.freeSpaceKnown && totals.spacePeak > totals.freeSpace)
      checker.Report({}, Code::NoRoom,
                     "the copies and the folders they make need " +
                         std::to_string(totals.spacePeak) +
                         " bytes at one time in allocation units of " +
                         std::to_string(totals.allocationUnit) +
                         " bytes, the engine's volume has " +
                         std::to_string(totals.freeSpace) + " free");
  }
  // Filtered at the very end, so a disabled code changes what is shown and the exit code, not the
  // course of the check.
  std::erase_if(report.findings, [&options](const Finding& finding) {
    return std::find(options.disabled.begin(), options.disabled.end(),
                     finding.code) != options.disabled.end();
  });
  return report;
}

// The code's value is the index, so kCodes must keep its rows in the order of the Code values,
// with none left out; a row out of place would give a finding the wrong severity.
const CodeRow& RowOf(Code code) {
  return kCodes[static_cast<std::size_t>(code)];
}

bool FindCode(std::string_view id, Code& code) {
  for (const CodeRow& row : kCodes) {
    // Folding both sides lets an id be written in any case. Without a match the caller's value is
    // left as it was.
    if (Fold(std::string(row.id)) != Fold(std::string(id))) continue;
    code = row.code;
    return true;
  }
  return false;
}

// Notes never count. A warning and an error together give max(1, 2) = 2, whatever their order.
int ExitCodeOf(const CheckReport& report) {
  int code = 0;
  for (const Finding& finding : report.findings)
    if (finding.severity != Severity::Note)
      code = std::max(code, finding.severity == Severity::Error ? 2 : 1);
  return code;
}
