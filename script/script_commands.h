// The script commands: copying the package into the engine, running the
// engine's installer, moving language folders and recording the version.
// Each is one row of the command table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "installation.h"
#include "run.h"

// What a script step gives: Continue goes on, anything else ends the run and
// picks its final status.
enum class StepResult {
  Continue,
  BadArgumentCount,
  UnknownCommand,
  CannotCreateDirectory,
  CannotCopy,
  CannotExecute,
  ScriptEnded,
  CannotSetVersion,
  CannotMove,
  EngineNotUpdated,
  // With a manifest: a file the step used is not as the manifest lists it.
  PackageDamaged,
};

// The keywords, in the order the table is scanned.
enum class CommandId {
  Copy,
  CopyWizard,
  CopyLang,
  Text,
  TextFile,
  TavoInstall,
  MoveMenu,
  SetVer,
  RenameLang,
  // No keyword: the number of them, so that the table cannot miss one.
  Count,
};
inline constexpr std::size_t kCommandCount =
    static_cast<std::size_t>(CommandId::Count);

struct CommandRow;

// The command being run: the word that started it and the arguments read
// for it.
struct ScriptCommand {
  std::string keyword;
  std::string firstArgument;
  std::string secondArgument;
  // Null for a word that is no keyword.
  const CommandRow* row = nullptr;
  bool hasFirstArgument = false;
  bool hasSecondArgument = false;
};

// What a command does, as data. Every path is decided here once: the run
// carries a plan out, the checker's dry run walks it read-only.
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

struct CommandRow {
  CommandId id;
  std::string_view keyword;
  int argumentCount;
  // Null for a reserved word: read, then refused as an unknown command.
  CommandPlan (*plan)(const Installation& installation,
                      const ScriptCommand& command);
  // What the step gives when its action fails.
  StepResult failure;
};

// Every keyword once, in scan order.
std::span<const CommandRow, kCommandCount> CommandTable();
const CommandRow& RowOf(CommandId id);
// The row of a keyword, compared byte for byte; null for none.
const CommandRow* FindCommand(std::string_view keyword);

CommandPlan PlanCommand(const Installation& installation,
                        const ScriptCommand& command);

// A move that a stopped run did already: nothing left at the source, a
// folder at the target. `exists(path, asFolder)` looks at the disk, or at the
// dry run's view of it.
template <typename Exists>
bool MovedAlready(const CommandPlan& plan, Exists exists) {
  return !exists(plan.source, false) && exists(plan.destination, true);
}

// A path of a plan that the system would take out of where it must stay: a
// source or the installer out of the package, a destination out of the
// engine.
struct Escape {
  std::string role;           // "the source", "the destination folder", ...
  std::string path;           // as the plan spells it
  std::string resolved;       // as the system takes it
  bool outOfPackage = false;  // else out of the engine
};

// The first path of `plan` that leaves, with "." and ".." taken as the
// system takes them; none when every one stays in.
std::optional<Escape> FindEscape(const Installation& installation,
                                 const CommandPlan& plan);
// What a step gives whose plan leaves: its failure, and for RenameLang,
// whose own failures let the run go on, the failure of a move.
StepResult EscapeResult(const CommandRow& row);

StepResult ExecuteCommand(Run& run, const Installation& installation,
                          const ScriptCommand& command);

StepResult SetVerCommand(Run& run, const Installation& installation);
