// The copy's walk with every step looked at instead of done.
#include "dry_run.h"
#include "file_operations.h"
#include "platform.h"
#include "tree_walk.h"
#include "windows_path.h"

namespace {

// Why Windows cannot hold a file or folder of this name; empty when it can.
std::string WhyWindowsRefuses(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return {};
  if (name.back() == '.' || name.back() == ' ')
    return "it ends in a dot or a blank, which Windows drops";
  for (const char c : name)
    if (c == ':' || c == '<' || c == '>' || c == '"' || c == '|' ||
        static_cast<unsigned char>(c) < 32) {
      std::string why = "it holds the character '";
      why += c;
      why += "', which Windows does not take in a name";
      return why;
    }
  if (winpath::IsDeviceName(name))
    return "Windows takes " + winpath::Fold(winpath::Resolved(name).substr(4)) +
           " for a device, whatever follows";
  return {};
}

// The run's log, which it opens at the package's top before the script.
constexpr std::string_view kLogName = "instal.log";

// Windows' own limits for the A calls, without the NUL. Wine takes up to 260.
constexpr std::size_t kWindowsLongestFolder = winpath::kMaxFolderPath - 1;
constexpr std::size_t kWindowsLongestFile = winpath::kMaxPath - 1;

// The copy's walk with every step looked at instead of done.
class DryCopy final : public TreeVisitor {
 public:
  DryCopy(Checker& checker, Where at, bool engine)
      : checker_(checker), at_(std::move(at)), engine_(engine) {}

  // The run's log will be at `source` when the copy walks its folder,
  // though the checker never makes it: it is copied in its place among the
  // folder's entries, to `destination`.
  void ExpectLog(const std::string& source, const std::string& destination) {
    logSource_ = source;
    logDestination_ = destination;
  }

  bool Directory(const std::string& destination) override {
    if (!LogBefore(destination)) return false;
    ++entries_;
    CheckName(destination);
    if (!engine_) return true;
    // MakeDirectory takes an existing name, folder or file, as made.
    if (checker_.overlay().Look(destination).exists) return true;
    if (!Fits(destination, kWindowsLongestFolder)) return false;
    if (!ParentWritable(destination)) return false;
    checker_.overlay().Add(destination, true);
    checker_.Record(at_, "make directory", destination);
    ++checker_.report().totals.directoriesMade;
    checker_.MadeFolder();
    return true;
  }

  bool File(const std::string& source,
            const std::string& destination) override {
    if (!LogBefore(destination)) return false;
    ++entries_;
    // Before the read, which such a name may fail under Wine.
    CheckName(destination);
    if (checker_.sourceChecks() && !FileExists(source)) {
      checker_.Report(at_, Code::UnreadableSource,
                      "the package file " + source +
                          " cannot be read: the copy would stop there");
      return false;
    }
    uint32_t attributes = 0;
    uint64_t size = 0;
    plat::GetFileInfo(source, attributes, size);
    return Place(source, destination, size);
  }

  // The log, where the walk ended before its place came.
  bool LogAtTheEnd() {
    if (logSource_.empty()) return true;
    ++entries_;
    logSource_.swap(placing_);
    logSource_.clear();
    // Its size then is what the run has logged so far, not known here: at
    // least the lines of the checks, which the run logs as the checker did.
    uint64_t logged = 0;
    for (const std::string& line : checker_.run().log().memoryLines())
      logged += line.size() + 2;
    return Place(placing_, logDestination_, logged);
  }

  int entries() const { return entries_; }

 private:
  // The log goes before the first entry of its folder that sorts after it,
  // in the search's case-blind order.
  bool LogBefore(const std::string& destination) {
    if (logSource_.empty()) return true;
    if (!winpath::SameName(DirectoryPart(destination),
                           DirectoryPart(logDestination_)))
      return true;
    const std::string name = FileNamePart(destination);
    if (winpath::SameName(name, kLogName)) {  // there already
      logSource_.clear();
      return true;
    }
    if (winpath::LessName(name, kLogName)) return true;
    return LogAtTheEnd();
  }

  bool Place(const std::string& source, const std::string& destination,
             uint64_t size) {
    if (!engine_) return true;
    const Overlay::Info existing = checker_.overlay().Look(destination);
    if (existing.exists && existing.directory) {
      if (!ParentWritable(destination, false)) return false;
      checker_.Report(at_, Code::FolderInTheWay,
                      "a folder " + destination +
                          " stands where the file would be copied: the "
                          "copy would stop there");
      return false;
    }
    if (!existing.exists && !Fits(destination, kWindowsLongestFile))
      return false;
    if (!ParentWritable(destination, !existing.exists)) return false;
    // A read-only file has its attribute cleared first, which its owner
    // may do; any other must be writable as it is.
    if (checker_.accessChecks() && existing.exists &&
        !existing.onDisk.empty() && !plat::MayOverwrite(existing.onDisk)) {
      Refused(
          destination,
          existing.readOnly
              ? "the read-only file " + destination +
                    " may not have its attribute cleared by this user"
              : "the file " + destination + " may not be written by this user");
      return false;
    }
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
        existing.exists && checker_.accessChecks() &&
        !MayWriteFolder(checker_.overlay().Look(
            winpath::WithoutTrailingSeparators(DirectoryPart(destination))));
    if (inPlace && !warnedInPlace_) {
      warnedInPlace_ = true;
      checker_.Report(at_, Code::CopyInPlace,
                      "the folder of " + destination +
                          " may not be written by this user: the file would "
                          "be overwritten in place, and a run stopped during "
                          "its copy would leave it neither old nor new");
    }
    checker_.Copied(size, existing.exists ? existing.size : 0, inPlace);
    checker_.overlay().Add(destination, false, size);
    checker_.Record(at_, kind, destination, source, size);
    return true;
  }

  // `make`: a new entry is made there, which needs write access.
  bool ParentWritable(const std::string& destination, bool make = true) {
    const std::string parent =
        winpath::WithoutTrailingSeparators(DirectoryPart(destination));
    const Overlay::Info info = checker_.overlay().Look(parent);
    if (!info.exists || !info.directory) {
      checker_.Report(at_, Code::NoEngineFolder,
                      "the folder " + parent +
                          " does not exist in the engine: the copy would "
                          "stop at " +
                          destination);
      return false;
    }
    if (make && checker_.accessChecks() && !MayWriteFolder(info)) {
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
    const std::string name = FileNamePart(destination);
    const std::string why = WhyWindowsRefuses(name);
    if (!why.empty())
      checker_.Report(
          at_, Code::NameWindowsRefuses,
          "the package's entry " + name + " cannot be made on Windows: " + why);
  }

  static constexpr uint32_t kErrorFilenameTooLong = 206;
  Checker& checker_;
  Where at_;
  bool engine_;
  bool warnedLong_ = false;
  bool warnedInPlace_ = false;
  int entries_ = 0;
  std::string logSource_;  // empty: no log to come
  std::string logDestination_;
  std::string placing_;
};

}  // namespace

bool Checker::DryRunCopy(const CommandPlan& plan, const Where& at) {
  DryCopy copy(*this, at, true);
  // The run opens its log before the script, and can where it may write in
  // the package: a copy of the package's top finds the log there.
  const std::string pattern = UpToNul(plan.source);
  // Spelled as the walk spells it, `.\` and all.
  const std::string log = DirectoryPart(pattern) + std::string(kLogName);
  if (winpath::SamePath(DirectoryPart(pattern), installation_.sourceDir) &&
      winpath::MatchesPattern(FileNamePart(pattern), kLogName) &&
      !FileExists(log) &&
      MayWriteFolder(overlay_.Look(installation_.sourceDir)))
    copy.ExpectLog(
        log, DirectoryPart(UpToNul(plan.destination)) + std::string(kLogName));
  const std::size_t before = report_.findings.size();
  const bool ok =
      WalkTree(run_, plan.source, plan.destination, copy) && copy.LogAtTheEnd();
  const auto& lines = run_.log().memoryLines();
  if (!ok && report_.findings.size() == before && !lines.empty())
    Report(at, Code::CopyWouldStop, "the copy would stop: " + lines.back());
  if (ok && copy.entries() == 0)
    Report(at, Code::PatternMatchesNothing,
           "the pattern " + plan.source +
               " matches nothing in the package: nothing would be "
               "copied, and the run would still say \"Done\"");
  return ok;
}

void Checker::CheckSources(const CommandPlan& plan,
                           const ScriptCommand& command, const Where& at,
                           const std::string& where) {
  if (plan.action == Action::RunInstaller) FindInstaller(plan, command, at);
  if (plan.action != Action::CopyTree) return;
  DryCopy copy(*this, at, false);
  if (WalkTree(run_, plan.source, plan.destination, copy) &&
      copy.entries() == 0)
    Report(at, Code::PatternMatchesNothing,
           "the pattern " + plan.source + " matches nothing in " + where +
               ": nothing would be copied, and the run would still say "
               "\"Done\"");
}
