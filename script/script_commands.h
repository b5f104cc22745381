// The script commands: copying the package into the engine, running the
// engine's installer, moving language folders and recording the version.
#pragma once

#include <string>

#include "script_runner.h"

// What a command does, as data. The dispatch on the id and every path are
// decided here once: the run carries a plan out, the checker's dry run
// walks it read-only.
enum class Action { None, CopyTree, RunInstaller, Move, Rename, AppendVersion };

struct CommandPlan {
  Action action = Action::None;
  // CopyTree: the patterns; Move and Rename: from and to.
  std::string source;
  std::string destination;
  // RunInstaller: the working directory, the bare program name looked up
  // from it, the engine configuration and the version it must hold.
  std::string workingDir;
  std::string program;
  std::string requiredVersion;
  // RunInstaller: the engine configuration; AppendVersion: the version file.
  std::string file;
};

CommandPlan PlanCommand(const ScriptCommand& command);

// A move that a stopped run did already: nothing left at the source, a
// folder at the target. `exists(path, asFolder)` looks at the disk, or at the
// dry run's view of it.
template <typename Exists>
bool MovedAlready(const CommandPlan& plan, Exists exists) {
  return !exists(plan.source, false) && exists(plan.destination, true);
}
int ExecuteCommand(const ScriptCommand& command);

int SetVerCommand();
