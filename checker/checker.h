// The package checker: what an upgrade package would do to an engine, found
// with the program's own start-up checks, script reader and command plans,
// without writing anything anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages.h"

// A note is about the engine, not the package: it leaves the exit code.
enum class Severity { Error, Warning, Note };

struct Finding {
  Severity severity = Severity::Error;
  int line = 0;  // 0: not a line of the script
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
  // The copies' space in whole allocation units of the engine's volume, and
  // what the files they overwrite hold now.
  uint64_t allocationUnit = 1;
  uint64_t spaceNeeded = 0;
  uint64_t spaceFreed = 0;
};

struct CheckOptions {
  std::string engineDir;  // empty: as the program finds it
  std::string language;   // empty: the engine's lang.ndx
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
