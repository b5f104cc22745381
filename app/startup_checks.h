// The checks made when the main window opens: where the engine is, which
// language and version are installed, and whether the package fits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "package_manifest.h"
#include "platform.h"

// Set once by RunStartupChecks, read by the script.
const std::string& EngineDir();
const std::string& WizardDir();
const std::string& SourceDir();
const std::string& Language();
int32_t InstalledVersion();
plat::TextFile& ScriptStream();

// Where the checker looks when told otherwise than the program finds it.
struct StartupOptions {
  std::string engineDir;  // empty: the registered open command
  std::string language;   // empty: the first word of lang.ndx
  // The checker writes nothing: its log lines stay in memory.
  bool logInMemory = false;
  // The checker: every problem of the package's manifest, not only the
  // first, and the verdict handed back.
  manifest::Verdict* manifestVerdict = nullptr;
};

// Ends with one status; true when every check passed and the script may run.
bool RunStartupChecks(const StartupOptions& options = {});

// The checker with no engine: the package's directory and a language, the
// engine's strings left empty.
void UsePackageAlone(const std::string& language);

// Without trailing separators and surrounding double quotes.
std::string NormalizePath(std::string path);

// The engine's folder from its registered open command: the folder of the
// quoted program, else the command up to its last backslash. False when the
// command is not registered or names no folder.
bool FindEngineDir(std::string& engineDir);

// One folder name: no separator, colon or control byte, not "." or "..",
// no device name, not longer than a folder name may be.
bool IsPlainFolderName(std::string_view name);

// One upgrade at a time from a package folder and on an engine.
enum class UpgradeClaim { Ours, RunningElsewhere };
// Claims this process's package folder (the current directory) and, when it
// is registered, its engine, for the rest of the process's life.
// RunningElsewhere: another start runs on the same folder or engine.
UpgradeClaim ClaimUpgrade();
// After a claim: marks the window as the one a later start brings up, or
// (publish false) withdraws the mark before the window goes.
void PublishUpgradeWindow(plat::WindowHandle window, bool publish);
// After a claim that found another start: brings its window to the front;
// false when it has none (yet).
bool ShowRunningUpgrade();
