#include "quiet_mode.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "resource_ids.h"
#include "standin.h"
#include "startup_checks.h"
#include "test_support.h"

namespace {

// Every file below `root` with its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[fs::relative(entry.path(), root).string()] =
        entry.is_regular_file() ? ReadBytes(entry.path()) : "<folder>";
  return files;
}

// The built program with `switches`, in the current folder; its exit code.
int RunBuiltProgram(const std::string& switches) {
  const std::string command = "'" VELTRANA_UPGRADE_PROGRAM "' " + switches +
                              " </dev/null >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct QuietCase {
  const char* name;
  std::string versions;
  std::string script;
  int exitCode;
  bool registered = true;
};

class QuietRun : public ::testing::TestWithParam<QuietCase> {};

// The quiet run leaves the same log and the same installation as a window
// run in which Proceed was pressed at "Ready" and Exit after the run (at
// once after a failed check), and exits with the id of the last status.
TEST_P(QuietRun, LeavesWhatTheWindowRunLeaves) {
  const QuietCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path() / "a", c.versions, c.script);
  WriteBytes(inst.package / "Data" / "x.dat", "x");
  fs::create_directories(inst.engine / "Partition" / "Data");
  fs::create_directories(inst.wizard / "Menu" / "english");
  if (!c.registered) RegisterEngine(root.path() / "a" / "registry.txt", "", "");
  const fs::path pristine = root.path() / "pristine";
  fs::copy(root.path() / "a", pristine, fs::copy_options::recursive);

  // The quiet run first: the window run holds the package to the end of
  // this process.
  EXPECT_EQ(RunBuiltProgram("/quiet"), c.exitCode);
  const auto quietRun = Files(root.path() / "a");

  fs::current_path(root.path());
  fs::remove_all(root.path() / "a");
  fs::copy(pristine, root.path() / "a", fs::copy_options::recursive);
  fs::current_path(inst.package);
  if (c.versions == "version 151\r\n" || !c.registered) {
    EXPECT_EQ(RunProgram({ClickNow(IDC_EXIT)}), 0);
  } else {
    ProceedAndExit();
  }
  EXPECT_EQ(quietRun, Files(root.path() / "a"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuietRun,
    ::testing::Values(
        QuietCase{"Complete", "version 150\r\n",
                  "Copy Data\\*\r\nMoveMenu\r\nSetVer\r\n", 0},
        // Upgraded before: where the machine should be, so a success.
        QuietCase{"AlreadyUpgraded", "version 151\r\n", "SetVer\r\n", 0},
        QuietCase{"EngineNotFoundNoLog", "version 150\r\n", "SetVer\r\n", 111,
                  false},
        QuietCase{
            "FailedCommand", "version 150\r\n",
            "Copy Data\\*\r\nTavoInstall Install\\nosuch 1.51\r\nSetVer\r\n",
            125}),
    [](const auto& row) { return std::string(row.param.name); });

struct SwitchCase {
  const char* name;
  std::vector<std::string> switches;
  int exitCode;
  bool box;
};

class Switches : public ::testing::TestWithParam<SwitchCase> {};

// The usage box and unknown switches change nothing: no log, no window.
TEST_P(Switches, UsageAndUnknownSwitchesChangeNothing) {
  const SwitchCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  const auto before = Files(root.path());
  standin::SetProgramArguments(c.switches);
  int instanceToken = 0;
  EXPECT_EQ(AppMain(&instanceToken), c.exitCode);
  EXPECT_EQ(Files(root.path()), before);
  EXPECT_EQ(standin::ShownMessageBoxes().size(), c.box ? 1u : 0u);
  if (c.box) {
    EXPECT_NE(standin::ShownMessageBoxes()[0].find("/quiet"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Switches,
    ::testing::Values(
        SwitchCase{"Usage", {"/?"}, 0, true},
        SwitchCase{"Unknown", {"/install"}, kExitBadCommandLine, true},
        SwitchCase{
            "UnknownWithQuiet", {"/S", "/x"}, kExitBadCommandLine, false},
        SwitchCase{
            "UsageWithQuiet", {"/quiet", "/?"}, kExitBadCommandLine, false},
        SwitchCase{
            "LogWithoutPath", {"/quiet", "/log"}, kExitBadCommandLine, false},
        SwitchCase{"ValueOnAFlag", {"/quiet=yes"}, kExitBadCommandLine, false},
        SwitchCase{"LogThatCannotBeOpened",
                   {"/qn", "/log=Z:\\no\\such\\folder\\x.log"},
                   kExitLogUnavailable,
                   false}),
    [](const auto& row) { return std::string(row.param.name); });

// A quiet start while another start holds the package: its own code, and
// the other run's log and the installation untouched.
TEST(QuietRun, SecondStartChangesNothing) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  WriteBytes(inst.log(), "the other run's log\r\n");
  ASSERT_TRUE(ClaimUpgrade().ours);
  const auto before = Files(root.path());
  // A Linux process's exit status holds the code's low byte only.
  EXPECT_EQ(RunBuiltProgram("/quiet"), kExitAnotherUpgradeRuns & 0xFF);
  EXPECT_EQ(Files(root.path()), before);
}

TEST(QuietRun, SwitchesAreTakenInAnyCase) {
  TempDir root;
  for (const char* word :
       {"/QUIET", "/Silent", "/s", "-q", "--qn", "/VERYSILENT", "-quiet"}) {
    SCOPED_TRACE(word);
    InstallationOnDisk inst = MakeInstallation(root.path() / (word + 1));
    EXPECT_EQ(RunBuiltProgram(word), 0);
    const auto lines = Lines(ReadBytes(inst.log()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Exit Requested");
  }
}

struct CommandLineCase {
  const char* name;
  std::vector<std::string> words;
  bool quiet;
  std::string logPath;  // empty: none
  std::string invalid;
};

class ReadingTheCommandLine : public ::testing::TestWithParam<CommandLineCase> {
};

TEST_P(ReadingTheCommandLine, TakesSwitchWordsOnly) {
  const CommandLineCase& c = GetParam();
  const CommandLine line = ReadCommandLine(c.words);
  EXPECT_EQ(line.quiet, c.quiet);
  EXPECT_EQ(line.hasLog, !c.logPath.empty());
  EXPECT_EQ(line.logPath, c.logPath);
  EXPECT_EQ(line.invalid, c.invalid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadingTheCommandLine,
    ::testing::Values(
        CommandLineCase{"DroppedFile", {"C:\\x\\setup.ini"}, false, "", ""},
        CommandLineCase{
            "InnoStyle", {"/VERYSILENT", "/SUPPRESSMSGBOXES"}, true, "", ""},
        CommandLineCase{"NoRestart", {"/quiet", "/norestart"}, true, "", ""},
        CommandLineCase{
            "LogEquals", {"/quiet", "/log=C:\\x.log"}, true, "C:\\x.log", ""},
        CommandLineCase{
            "LogColon", {"-s", "-log:C:\\x.log"}, true, "C:\\x.log", ""},
        CommandLineCase{"LogNextWord",
                        {"/LOG", "C:\\a b.log", "/q"},
                        true,
                        "C:\\a b.log",
                        ""},
        CommandLineCase{
            "LogQuoted", {"/LOG=\"C:\\a b.log\""}, false, "C:\\a b.log", ""},
        CommandLineCase{
            "LogFollowedBySwitch", {"/log", "/quiet"}, true, "", "/log"},
        CommandLineCase{
            "Unknown", {"/passive", "x.txt", "/qn"}, true, "", "/passive"}),
    [](const auto& row) { return std::string(row.param.name); });

// The administrator's log: a header, the lines instal.log gets, the exit
// code; appended run after run.
TEST(QuietRun, LogCopyAppendsEachRun) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path() / "a");
  const fs::path copy = root.path() / "deploy.log";
  const std::string word = "/log=" + WinPath(copy);
  ASSERT_EQ(RunBuiltProgram("/quiet '" + word + "'"), 0);
  ASSERT_EQ(RunBuiltProgram("/quiet '" + word + "'"), 0);
  const auto lines = Lines(ReadBytes(copy));
  const auto second = Lines(ReadBytes(inst.log()));
  ASSERT_GE(lines.size(), second.size() + 4);
  EXPECT_EQ(lines.front().rfind("==== ", 0), 0u);
  EXPECT_NE(lines.front().find(" command line "), std::string::npos);
  EXPECT_EQ(lines.back(), "==== exit code 0");
  // The second run's block ends the file and equals its instal.log.
  const std::vector<std::string> tail(lines.end() - 1 - second.size(),
                                      lines.end() - 1);
  EXPECT_EQ(tail, second);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.rfind("==== exit code", 0) == 0;
                          }),
            2);
}

}  // namespace
