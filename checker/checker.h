// The package checker: what an upgrade package would do to an engine, found
// with the program's own start-up checks, script reader and command plans,
// without writing anything anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"

// A note is about the engine, not the package: it leaves the exit code.
enum class Severity { Error, Warning, Note };

// Every kind of finding, with a stable code that reports, the README and
// --disable name it by; in the order of kCodes.
enum class Code {
  UnknownWord,
  KeywordCase,
  ReservedWord,
  MissingArguments,
  Utf16Script,
  NulInScript,
  NoScript,
  StartupRefusal,
  NoLanguageFolder,
  InstallerNotFound,
  NoEngineFolder,
  FolderInTheWay,
  UnreadableSource,
  CopyWouldStop,
  NothingToMove,
  MoveTargetExists,
  MoveFolderMissing,
  VersionFileLocked,
  NoRoom,
  NotWritable,
  InstallerNotExecutable,
  PathTooLong,
  PatternMatchesNothing,
  ForwardSlash,
  CtrlZ,
  NoSetVer,
  CommandAfterSetVer,
  RenameEntryAbsent,
  RenameTargetExists,
  MenuMovedAlready,
  WindowsPathLimit,
  LeavesPackageOrEngine,
  NameWindowsRefuses,
  RenameNotWritable,
  FileInUse,
  CopyInPlace,
  FileChanged,
  FileMissing,
  FileUnlisted,
  FileUnreadable,
  ManifestLine,
  EngineUpgraded,
  // No finding: the number of them, so that kCodes cannot miss one.
  Count,
};

struct CodeRow {
  Code code;
  std::string_view id;  // "VC101"
  Severity severity;
  std::string_view summary;
};

// One row per Code, at the index of its Code.
inline constexpr CodeRow kCodes[] = {
    {Code::UnknownWord, "VC101", Severity::Error, "a word that is no keyword"},
    {Code::KeywordCase, "VC102", Severity::Error, "a keyword in another case"},
    {Code::ReservedWord, "VC103", Severity::Error,
     "a reserved word (Text, TextFile, CopyWizard)"},
    {Code::MissingArguments, "VC104", Severity::Error,
     "the script ends before a command's arguments"},
    {Code::Utf16Script, "VC105", Severity::Error, "setup.ini is UTF-16"},
    {Code::NulInScript, "VC106", Severity::Warning,
     "setup.ini holds NUL bytes"},
    {Code::NoScript, "VC107", Severity::Error, "no setup.ini in the package"},
    {Code::StartupRefusal, "VC108", Severity::Error,
     "the start-up checks would refuse the upgrade"},
    {Code::NoLanguageFolder, "VC109", Severity::Error,
     "no Dms\\Wizard\\<language> folder in the package"},
    {Code::InstallerNotFound, "VC110", Severity::Error,
     "the engine installer would not be found"},
    {Code::NoEngineFolder, "VC111", Severity::Error,
     "a copy into an engine folder that does not exist"},
    {Code::FolderInTheWay, "VC112", Severity::Error,
     "a folder where a file would be copied"},
    {Code::UnreadableSource, "VC113", Severity::Error,
     "a package file that cannot be read"},
    {Code::CopyWouldStop, "VC114", Severity::Error,
     "a copy that would stop (a folder that cannot be searched)"},
    {Code::NothingToMove, "VC115", Severity::Error, "MoveMenu with no menu"},
    {Code::MoveTargetExists, "VC116", Severity::Error,
     "MoveMenu onto a menu that exists"},
    {Code::MoveFolderMissing, "VC117", Severity::Error,
     "MoveMenu into a folder that does not exist"},
    {Code::VersionFileLocked, "VC118", Severity::Error,
     "SetVer on a veltrana.ver that cannot be appended to"},
    {Code::NoRoom, "VC119", Severity::Error,
     "more bytes to copy than the engine's volume has free"},
    {Code::NotWritable, "VC120", Severity::Error,
     "an engine folder or file that this user may not write"},
    {Code::InstallerNotExecutable, "VC121", Severity::Error,
     "an installer that this user may not start"},
    {Code::PathTooLong, "VC122", Severity::Error,
     "a path longer than the system takes"},
    {Code::PatternMatchesNothing, "VC201", Severity::Warning,
     "a pattern that matches nothing"},
    {Code::ForwardSlash, "VC202", Severity::Warning, "a / in a path"},
    {Code::CtrlZ, "VC203", Severity::Warning,
     "a Ctrl-Z that ends the script early"},
    {Code::NoSetVer, "VC204", Severity::Warning, "no SetVer"},
    {Code::CommandAfterSetVer, "VC205", Severity::Warning,
     "a command after the last SetVer"},
    {Code::RenameEntryAbsent, "VC206", Severity::Warning,
     "RenameLang of an entry that is absent"},
    {Code::RenameTargetExists, "VC207", Severity::Warning,
     "RenameLang onto an entry that exists"},
    {Code::MenuMovedAlready, "VC208", Severity::Warning,
     "MoveMenu on a menu moved by an earlier run"},
    {Code::WindowsPathLimit, "VC209", Severity::Warning,
     "a path longer than Windows takes, though Wine takes it"},
    {Code::LeavesPackageOrEngine, "VC210", Severity::Error,
     "a path that leads out of the package or the engine"},
    {Code::NameWindowsRefuses, "VC211", Severity::Warning,
     "a package entry whose name Windows cannot hold"},
    {Code::RenameNotWritable, "VC212", Severity::Warning,
     "RenameLang in a folder that this user may not write"},
    {Code::FileInUse, "VC213", Severity::Warning,
     "an engine file or folder that the upgrade would change, held open by "
     "another program"},
    {Code::CopyInPlace, "VC214", Severity::Warning,
     "a file overwritten in place, which a stop part way leaves torn"},
    {Code::FileChanged, "VC301", Severity::Error,
     "a package file changed since manifest.sha256 was written"},
    {Code::FileMissing, "VC302", Severity::Error,
     "a file of manifest.sha256 missing from the package"},
    {Code::FileUnlisted, "VC303", Severity::Error,
     "a package file that manifest.sha256 does not list"},
    {Code::FileUnreadable, "VC304", Severity::Error,
     "a package file or folder, or manifest.sha256, that cannot be read"},
    {Code::ManifestLine, "VC305", Severity::Error,
     "a line of manifest.sha256 that is no \"<64 hex>  <path>\" of the "
     "package, or lists a path twice"},
    {Code::EngineUpgraded, "VC401", Severity::Note,
     "the engine has 1.51 already: the package is checked alone"},
};

constexpr bool EveryCodeHasItsRow() {
  if (std::size(kCodes) != static_cast<std::size_t>(Code::Count)) return false;
  for (std::size_t i = 0; i < std::size(kCodes); ++i)
    if (static_cast<std::size_t>(kCodes[i].code) != i) return false;
  return true;
}
static_assert(EveryCodeHasItsRow(), "one row per Code, in its order");

constexpr const CodeRow& RowOf(Code code) {
  return kCodes[static_cast<std::size_t>(code)];
}
// The code named by `id` ("VC101", any case); false when there is none.
bool FindCode(std::string_view id, Code& code);

struct Finding {
  Severity severity = Severity::Error;
  Code code = Code::UnknownWord;
  // The file, relative to the package with '/' between folders: the script,
  // or a file that its manifest speaks of.
  std::string file = "setup.ini";
  int line = 0;  // 0: no line of the file
  int column = 0;
  std::string word;
  std::string message;
};

// One thing the upgrade would do, in the order the program does it.
struct Operation {
  int line = 0;
  std::string command;  // the script keyword
  // "make directory", "new file", "overwrite file", "overwrite read-only
  // file", "start program", "move", "rename", "append version"
  std::string kind;
  std::string path;
  std::string target;  // copy source, move and rename target, program note
  uint64_t bytes = 0;
};

struct Totals {
  int directoriesMade = 0;
  int filesNew = 0;
  int filesOverwritten = 0;
  int readOnlyOverwritten = 0;
  int filesCopied = 0;
  uint64_t bytesToCopy = 0;
  bool freeSpaceKnown = false;
  uint64_t freeSpace = 0;
  // The copies' space, folders made included, in whole allocation units of
  // the engine's volume, and what the files they overwrite hold now.
  uint64_t allocationUnit = 1;
  uint64_t spaceNeeded = 0;
  uint64_t spaceFreed = 0;
  // What each folder made takes: a unit, or nothing on a volume that
  // charges folders nothing.
  uint64_t spacePerFolder = 0;
  // The most that the copies hold beyond what the volume holds now at any
  // one time: the room they need.
  uint64_t spacePeak = 0;
};

struct CheckOptions {
  // The package; empty: the current folder, as the program takes it.
  std::string packageDir;
  std::string engineDir;       // empty: as the program finds it
  std::string language;        // empty: the engine's lang.ndx
  std::vector<Code> disabled;  // findings left out of the report
};

struct CheckReport {
  bool engineFound = false;
  std::string engineDir;
  std::string packageDir;
  std::string language;
  int32_t installedVersion = 0;
  // The status the window would show after its start-up checks.
  int startupStatusId = 0;
  std::string startupStatus;
  bool dryRun = false;
  std::vector<Finding> findings;
  std::vector<Operation> operations;
  // What the run still depends on that no look can tell (an installer's
  // outcome), for the verdict.
  std::vector<std::string> dependsOn;
  Totals totals;
};

// The process's current directory is the package. Changes nothing on disk.
CheckReport CheckPackage(const MessageCatalogue& catalogue,
                         const CheckOptions& options);

// 0: runs to "Done" with no warning; 1: warnings only; 2: an error.
int ExitCodeOf(const CheckReport& report);
inline constexpr int kCouldNotCheck = 3;
