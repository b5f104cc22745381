// The checks made when the main window opens: where the engine is, which
// language and version are installed, and whether the package fits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installation.h"
#include "messages.h"
#include "package_manifest.h"
#include "platform.h"
#include "run.h"

// Where the checker looks when told otherwise than the program finds it.
struct StartupOptions {
  std::string engineDir;  // empty: the registered open command
  std::string language;   // empty: the first word of lang.ndx
  // The checker: every problem of the package's manifest, not only the
  // first.
  bool allManifestProblems = false;
  // Files the run itself writes, which may lie in the package (the /log
  // copy): never counted as added to it.
  std::vector<std::string> ownFiles;
};

struct StartupResult {
  // Ready when every check passed; otherwise the status that stopped them.
  MessageId status = MessageId::Ready;
  // What the checks found up to there; the script is open only when ready.
  Installation installation;
  // Shown after the status's text: the first bad file of a damaged package.
  std::string detail;
  // What the manifest check found, once the checks got that far.
  bool manifestChecked = false;
  manifest::Verdict manifest;
  bool ready() const { return status == MessageId::Ready; }
};

// Opens the run's log in the package folder (unless it is open already) and
// ends with one status; the script may run only when the result is ready.
StartupResult RunStartupChecks(Run& run, const StartupOptions& options = {});

// Without trailing separators and surrounding double quotes.
std::string NormalizePath(std::string path);

// The engine's folder from its registered open command: the folder of the
// quoted program, else the command up to its last backslash. False when the
// command is not registered or names no folder. The machine's registration
// counts; only where the machine has none is HKEY_CLASSES_ROOT read, which
// shows a user's own: `perUser`, when given, tells which it was.
bool FindEngineDir(std::string& engineDir, bool* perUser = nullptr);

// One folder name: no separator, colon or control byte, not "." or "..",
// no device name, not longer than a folder name may be.
bool IsPlainFolderName(std::string_view name);

// One upgrade at a time from a package folder and on an engine: the locks
// of this process's package folder and, when it is registered, its engine.
struct UpgradeClaim {
  // False: another start runs on the same folder or engine.
  bool ours = true;
  std::vector<std::string> lockNames;
};
// Takes the locks for the rest of the process's life.
UpgradeClaim ClaimUpgrade();
// Marks the window as the one a later start brings up, or (publish false)
// withdraws the mark before the window goes.
void PublishUpgradeWindow(const UpgradeClaim& claim, plat::WindowHandle window,
                          bool publish);
// After a claim that found another start: brings its window to the front;
// false when it has none (yet).
bool ShowRunningUpgrade(const UpgradeClaim& claim);
