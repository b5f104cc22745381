// Files that another program holds open, on the stand-in through its lock
// hook: found before anything changes, named in the window, the quiet run
// and the checker, and tried again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "checker.h"
#include "in_use.h"
#include "quiet_mode.h"
#include "resource_ids.h"
#include "standin.h"
#include "test_support.h"
#include "token_file.h"

namespace {

constexpr const char* kInUse =
    "A file that the upgrade must change is in use. Close the program that "
    "uses it, then press Proceed:";

// The files other programs hold, by Linux path; changed while a test runs.
class Holds {
 public:
  Holds() {
    standin::SetLockHook([this](const std::string& path) {
      const auto found = held_.find(path);
      return found == held_.end() ? standin::Hold{} : found->second;
    });
  }
  ~Holds() { standin::SetLockHook(nullptr); }
  Holds(const Holds&) = delete;
  Holds& operator=(const Holds&) = delete;

  void Hold(const fs::path& path, const std::string& program = {},
            uint32_t error = plat::kErrorSharingViolation) {
    held_[path.string()] = {error, program};
  }
  void Release(const fs::path& path) { held_.erase(path.string()); }

 private:
  std::map<std::string, standin::Hold> held_;
};

constexpr const char* kScript =
    "Copy Dms\\*\r\nMoveMenu\r\nRenameLang Help Aide\r\nSetVer\r\n";

// An engine with a wizard file, a menu and a help folder, and a package whose
// script replaces, moves and renames them.
InstallationOnDisk MakeEngineInUse(const fs::path& root,
                                   const std::string& script = kScript) {
  InstallationOnDisk inst = MakeInstallation(root, "version 150\r\n", script);
  WriteBytes(inst.wizard / "english" / "Welcome.wiz", "old welcome");
  WriteBytes(inst.package / "Dms" / "Wizard" / "english" / "Welcome.wiz",
             "new welcome");
  WriteBytes(inst.package / "Dms" / "Wizard" / "english" / "New.wiz", "new");
  WriteBytes(inst.wizard / "Menu" / "english" / "Sub" / "m.txt", "menu");
  WriteBytes(inst.wizard / "english" / "Help" / "h.txt", "help");
  return inst;
}

struct TargetCase {
  TargetCase(const char* name_, std::string held_,
             std::vector<std::string> named_, std::string script_ = kScript,
             std::string packageFile_ = {}, std::string unreadable_ = {})
      : name(name_),
        held(std::move(held_)),
        named(std::move(named_)),
        script(std::move(script_)),
        packageFile(std::move(packageFile_)),
        unreadable(std::move(unreadable_)) {}
  const char* name;
  // Relative to the engine's wizard folder; empty: nothing held.
  std::string held;
  // What the probe names, relative to the wizard folder, in its order.
  std::vector<std::string> named;
  std::string script;
  // A package file of that script alone.
  std::string packageFile;
  // A package file that cannot be read (a link to nothing): the run stops
  // there.
  std::string unreadable;
};

class Probe : public ::testing::TestWithParam<TargetCase> {};

// Each existing entry that a command would replace, move, rename or append
// to is probed, also inside a folder that is moved, and by where it lies on
// the disk today; a file the run would make is nobody's yet.
TEST_P(Probe, FindsWhatTheScriptWouldChange) {
  const TargetCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst = MakeEngineInUse(root.path(), c.script);
  if (!c.packageFile.empty()) WriteBytes(inst.package / c.packageFile, "new");
  if (!c.unreadable.empty())
    fs::create_symlink(root.path() / "nowhere", inst.package / c.unreadable);
  Holds holds;
  if (!c.held.empty()) holds.Hold(inst.wizard / c.held);
  Installation installation;
  installation.engineDir = WinPath(inst.engine);
  installation.wizardDir = WinPath(inst.wizard);
  installation.sourceDir = WinPath(inst.package);
  installation.language = "english";
  installation.installedVersion = 150;
  // The script as the start-up checks hold it.
  ASSERT_TRUE(
      OpenTokenFile(installation.script, WinPath(inst.package / "setup.ini")));
  const auto before = Snapshot(root.path());
  const std::vector<FileInUse> found =
      ProbeEngine(MessageCatalogue(nullptr), installation);
  std::vector<std::string> named;
  for (const FileInUse& file : found) named.push_back(file.path);
  std::vector<std::string> expected;
  for (const std::string& path : c.named)
    expected.push_back(WinPath(inst.wizard / path));
  EXPECT_EQ(named, expected);
  EXPECT_EQ(Snapshot(root.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Probe,
    ::testing::Values(
        TargetCase{"NothingHeld", "", {}},
        TargetCase{
            "OverwrittenFile", "english/Welcome.wiz", {"english/Welcome.wiz"}},
        TargetCase{"FileInAMovedFolder",
                   "Menu/english/Sub/m.txt",
                   {"Menu/english/Sub/m.txt"}},
        TargetCase{"MovedFolderItself", "Menu/english", {"Menu/english"}},
        TargetCase{"FileInARenamedFolder",
                   "english/Help/h.txt",
                   {"english/Help/h.txt"}},
        TargetCase{"VersionFile", "veltrana.ver", {"veltrana.ver"}},
        // Neither copied, moved nor renamed.
        TargetCase{"FileLeftAlone", "Models/lang.ndx", {}},
        // Copied over where the move put it: the file is where it lies
        // today, and named once.
        TargetCase{
            "CopiedIntoAMovedFolder",
            "Menu/english/Sub/m.txt",
            {"Menu/english/Sub/m.txt"},
            "MoveMenu\r\nCopy Dms\\Wizard\\english\\Menu\\Sub\\m.txt\r\n",
            "Dms/Wizard/english/Menu/Sub/m.txt"},
        // The run would stop at a source it cannot read: a file after it
        // is never reached, one before it is.
        TargetCase{"HeldAfterAnUnreadableSource",
                   "english/Welcome.wiz",
                   {},
                   kScript,
                   {},
                   "Dms/Wizard/english/Aaa.wiz"},
        TargetCase{"HeldBeforeAnUnreadableSource",
                   "english/Welcome.wiz",
                   {"english/Welcome.wiz"},
                   kScript,
                   {},
                   "Dms/Wizard/english/Zzz.wiz"}),
    [](const auto& row) { return std::string(row.param.name); });

// A lock counts as a sharing violation does; a file that merely cannot be
// opened so is no file in use: the run meets it as before.
TEST(Probe, TakesSharingAndLockViolationsOnly) {
  TempDir root;
  InstallationOnDisk inst = MakeEngineInUse(root.path());
  const fs::path welcome = inst.wizard / "english" / "Welcome.wiz";
  for (const auto& [error, inUse] : std::vector<std::pair<uint32_t, bool>>{
           {32, true}, {33, true}, {plat::kErrorAccessDenied, false}}) {
    SCOPED_TRACE(error);
    Holds holds;
    holds.Hold(welcome, "", error);
    EXPECT_EQ(plat::ProbeInUse(WinPath(welcome)),
              inUse ? plat::ProbeResult::InUse : plat::ProbeResult::Failed);
  }
  EXPECT_EQ(plat::ProbeInUse(WinPath(welcome)), plat::ProbeResult::Free);
  EXPECT_EQ(plat::ProbeInUse(WinPath(inst.wizard / "nosuch.wiz")),
            plat::ProbeResult::Failed);
}

// At start-up the status names the first file and its program; Proceed
// stays enabled, and while the file is held it runs nothing and logs its
// own lines. Once released, Proceed runs the upgrade.
TEST(FilesInUse, WindowNamesTheFileAndProceedRunsOnceItIsClosed) {
  TempDir root;
  InstallationOnDisk inst = MakeEngineInUse(root.path());
  const fs::path welcome = inst.wizard / "english" / "Welcome.wiz";
  const fs::path menu = inst.wizard / "Menu" / "english" / "Sub" / "m.txt";
  Holds holds;
  holds.Hold(welcome, "Tavo Engine");
  holds.Hold(menu);
  const auto before = Snapshot(root.path());
  const std::string named =
      std::string(kInUse) + " " + WinPath(welcome) + " (Tavo Engine)";
  std::string atStart, afterRefusal;
  bool enabledAtStart = false, enabledAfterRefusal = false;
  std::map<std::string, std::string> afterRefusalDisk;
  const auto main = [] { return standin::FindDialog(IDD_MAIN_DIALOG); };
  const int code = RunProgram({
      {[] { return MainProceedEnabled(); },
       [&] {
         atStart = MainStatus();
         enabledAtStart = MainProceedEnabled();
         standin::Click(main(), IDC_PROCEED);
       }},
      {[] { return standin::WaitingForInput(); },
       [&] {
         afterRefusal = MainStatus();
         enabledAfterRefusal = MainProceedEnabled();
         afterRefusalDisk = Snapshot(root.path());
         holds.Release(welcome);
         holds.Release(menu);
         standin::Click(main(), IDC_PROCEED);
       }},
      ClickWhenStatus("Done", IDC_EXIT),
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(atStart, named);
  EXPECT_TRUE(enabledAtStart);
  EXPECT_EQ(afterRefusal, named);
  EXPECT_TRUE(enabledAfterRefusal);
  // The log is the one file the refusal writes.
  afterRefusalDisk.erase("pkg/instal.log");
  auto pristine = before;
  pristine.erase("pkg/instal.log");
  EXPECT_EQ(afterRefusalDisk, pristine);
  EXPECT_EQ(ReadBytes(welcome), "new welcome");
  const std::vector<std::string> lines = Lines(ReadBytes(inst.log()));
  const std::string first =
      "File in use : " + WinPath(welcome) + " (Tavo Engine)";
  const std::string second = "File in use : " + WinPath(menu);
  const auto ready =
      std::find(lines.begin(), lines.end(), "Installation ready");
  ASSERT_NE(ready, lines.end());
  const std::vector<std::string> expected = {
      first,        second, "Proceed !!!",
      first,        second, "Upgrade not started : files in use",
      "Proceed !!!"};
  ASSERT_GE(static_cast<std::size_t>(lines.end() - ready), 1 + expected.size());
  EXPECT_EQ(std::vector<std::string>(ready + 1, ready + 1 + expected.size()),
            expected);
  EXPECT_EQ(lines.back(), "Exit Requested");
}

// Quiet: 132 with nothing changed and every file named; once released, the
// next run completes with 0.
TEST(FilesInUse, QuietRunEndsWith132ThenCompletes) {
  TempDir root;
  InstallationOnDisk inst = MakeEngineInUse(root.path());
  const fs::path welcome = inst.wizard / "english" / "Welcome.wiz";
  const fs::path help = inst.wizard / "english" / "Help" / "h.txt";
  const MessageCatalogue catalogue(nullptr);
  {
    Holds holds;
    holds.Hold(welcome, "Tavo Engine");
    holds.Hold(help, "", 33);
    const auto before = Snapshot(inst.engine);
    EXPECT_EQ(RunQuiet(catalogue, nullptr), 132);
    EXPECT_EQ(Snapshot(inst.engine), before);
    const std::vector<std::string> lines = Lines(ReadBytes(inst.log()));
    EXPECT_EQ(LinesStartingWith(lines, "File in use : "),
              (std::vector<std::string>{
                  "File in use : " + WinPath(welcome) + " (Tavo Engine)",
                  "File in use : " + WinPath(help)}));
    EXPECT_TRUE(LinesStartingWith(lines, "Proceed").empty());
    EXPECT_EQ(lines.back(), "Exit Requested");
  }
  EXPECT_EQ(RunQuiet(catalogue, nullptr), 0);
  EXPECT_EQ(ReadBytes(welcome), "new welcome");
  EXPECT_TRUE(fs::exists(inst.wizard / "english" / "Aide" / "h.txt"));
}

// A file that comes into use after the probe stops the run as before;
// starting again once it is closed completes the upgrade.
TEST(FilesInUse, AFileHeldAfterTheProbeFailsAsBeforeAndARestartCompletes) {
  TempDir root;
  InstallationOnDisk inst = MakeEngineInUse(root.path());
  const fs::path welcome = inst.wizard / "english" / "Welcome.wiz";
  const MessageCatalogue catalogue(nullptr);
  {
    // One file after another, so that the hold comes between two of them.
    SavedVariable threads("VELTRANA_COPY_THREADS");
    setenv("VELTRANA_COPY_THREADS", "1", 1);
    Holds holds;
    // The engine opens the file once the copy has replaced New.wiz, after
    // the probe found everything free.
    standin::SetOperationHook(
        [&](const std::string& operation, const std::string&) {
          if (operation == "Replace") holds.Hold(welcome);
        });
    EXPECT_EQ(RunQuiet(catalogue, nullptr), 123);
    standin::SetOperationHook(nullptr);
  }
  EXPECT_EQ(ReadBytes(welcome), "old welcome");
  EXPECT_EQ(RunQuiet(catalogue, nullptr), 0);
  EXPECT_EQ(ReadBytes(welcome), "new welcome");
  EXPECT_TRUE(fs::exists(inst.wizard / "english" / "Menu" / "Sub" / "m.txt"));
}

// The checker warns for each destination in use, on the line of the
// command that would change it, and names it.
TEST(FilesInUse, CheckerWarnsForEachAndNamesIt) {
  TempDir root;
  InstallationOnDisk inst = MakeEngineInUse(root.path());
  const fs::path welcome = inst.wizard / "english" / "Welcome.wiz";
  const fs::path menu = inst.wizard / "Menu" / "english" / "Sub" / "m.txt";
  Holds holds;
  holds.Hold(welcome, "Tavo Engine");
  holds.Hold(menu);
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  std::vector<std::pair<int, std::string>> warned;
  for (const Finding& finding : report.findings)
    if (finding.code == Code::FileInUse)
      warned.emplace_back(
          finding.line,
          finding.message.substr(0, finding.message.find(" is held open")));
  EXPECT_EQ(warned,
            (std::vector<std::pair<int, std::string>>{
                {1, WinPath(welcome) + " (Tavo Engine)"}, {2, WinPath(menu)}}));
  EXPECT_EQ(ExitCodeOf(report), 1);
  holds.Release(welcome);
  holds.Release(menu);
  EXPECT_EQ(ExitCodeOf(CheckPackage(MessageCatalogue(nullptr), {})), 0);
}

}  // namespace
