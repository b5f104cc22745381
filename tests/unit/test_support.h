// Fixtures for tests on the stand-in: folders seen as Windows paths, an
// installed engine, an upgrade package, and the program driven through its
// window.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "messages.h"
#include "run.h"
#include "run_report.h"

namespace fs = std::filesystem;

// A run that nobody watches, with the texts of the stand-in's string table.
struct TestRun {
  MessageCatalogue catalogue{nullptr};
  RunReport nobody;
  ::Run run{catalogue, nobody};
};

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An environment variable put back as it was at the end of the scope.
class SavedVariable {
 public:
  explicit SavedVariable(std::string name);
  ~SavedVariable();
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string value_;
};

// The Windows form of a Linux path, as the program sees it: Z:\...
std::string WinPath(const fs::path& path);

void WriteBytes(const fs::path& path, const std::string& bytes);
std::string ReadBytes(const fs::path& path);
// The log or a text file split at CR LF, the last line end dropped.
std::vector<std::string> Lines(const std::string& bytes);
// The lines that start with `prefix`, in their order.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& all,
                                           const std::string& prefix);

// Registers the engine's open command under `subkey` in a registry file of
// the stand-in, or registers nothing when `command` is empty.
void RegisterEngine(const fs::path& registryFile, const std::string& subkey,
                    const std::string& command);

struct InstallationOnDisk {
  fs::path root;
  fs::path engine;   // root/Tavo
  fs::path wizard;   // engine/Partition/Dms/Wizard
  fs::path package;  // root/pkg
  fs::path log() const { return package / "instal.log"; }
};

// An installed engine with language `language` and version file `versions`,
// registered under tavo_file, and a package carrying that language with the
// script `script`. The package becomes the current directory.
InstallationOnDisk MakeInstallation(
    const fs::path& root, const std::string& versions = "version 150\r\n",
    const std::string& script = "SetVer\r\n",
    const std::string& language = "english");

#ifndef _WIN32
// Runs `body` in a child process as an unprivileged user, so that access
// rights count (root may write anything): as root, what root owns of `tree`
// is handed to nobody (65534) first and the child becomes that user. The
// child's result, or -1 when it did not end normally.
int AsUnprivileged(const fs::path& tree, const std::function<int()>& body);
// A user other than nobody, for what the unprivileged child must not own.
inline constexpr unsigned kAnotherUser = 65533;
// Every entry below `root`: kind, permission bits and bytes, to show that
// nothing was changed.
std::map<std::string, std::string> Snapshot(const fs::path& root);
#endif

// Drives the program's window: each step waits for its condition, then acts.
struct UiStep {
  std::function<bool()> ready;
  std::function<void()> act;
};
// Runs the whole program (AppMain) with these steps; returns its exit code.
// Steps still pending when the program ends make the test fail.
int RunProgram(std::vector<UiStep> steps);
// As RunProgram with no command line, the window's run reading the time from
// `clock`, so that a test decides how much time passes.
int RunWindowOnClock(std::vector<UiStep> steps, RunClock clock);

// Steps for the common cases.
std::string MainStatus();
bool MainProceedEnabled();
UiStep ClickWhenReady(int controlId);  // when Proceed is enabled
UiStep ClickWhenStatus(const std::string& prefix, int controlId);
UiStep ClickNow(int controlId);
// After Proceed: the run has returned and the window waits for the user.
bool RunFinished();

// Starts the program, presses Proceed, waits for the run to end and presses
// Exit; returns the final status.
std::string ProceedAndExit();
