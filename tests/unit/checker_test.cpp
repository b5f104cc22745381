#include "checker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

// Every entry below `root`: kind, permission bits and bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string value = std::to_string(info.st_mode) + " ";
    if (entry.is_regular_file()) value += ReadBytes(entry.path());
    entries[fs::relative(entry.path(), root).string()] = value;
  }
  return entries;
}

// The shipped sample: an engine with Veltrana 1.40 and its 1.51 package.
InstallationOnDisk MakeSample(const fs::path& root) {
  const std::string command = "python3 '" VELTRANA_SOURCE_DIR
                              "/sample/make_sample.py' '" +
                              (root / "sample").string() + "' --host";
  EXPECT_EQ(std::system(command.c_str()), 0);
  InstallationOnDisk inst;
  inst.root = root;
  inst.engine = root / "sample" / "Tavo";
  inst.wizard = inst.engine / "Partition" / "Dms" / "Wizard";
  inst.package = root / "sample" / "Veltrana151";
  RegisterEngine(root / "registry.txt", "tavo_file\\shell\\open\\command",
                 "\"" + WinPath(inst.engine / "tavo.exe") + "\" \"%1\"");
  fs::current_path(inst.package);
  return inst;
}

// Runs the built checker in the current folder; its exit code.
int RunChecker(const std::string& arguments, const fs::path& output) {
  const std::string command = "'" VELTRANA_CHECK_PROGRAM "' " + arguments +
                              " > '" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& all,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : all)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// The checker's report of the sample, as JSON from the program itself,
// against what the real upgrade then does: the same folders made and the
// same files copied in the same order, and not a byte changed before.
TEST(Checker, SampleReportsExactlyWhatTheUpgradeThenDoes) {
  TempDir root;
  TempDir outside;
  InstallationOnDisk inst = MakeSample(root.path());
  const auto before = Snapshot(root.path());
  const fs::path out = outside.path() / "report.json";
  ASSERT_EQ(RunChecker("--json", out), 0) << ReadBytes(out);
  EXPECT_EQ(Snapshot(root.path()), before);

  const auto report = nlohmann::json::parse(ReadBytes(out));
  EXPECT_EQ(report["exitCode"], 0);
  EXPECT_EQ(report["findings"].size(), 0u) << report["findings"].dump(1);
  EXPECT_EQ(report["language"], "english");
  EXPECT_EQ(report["installedVersion"], 140);
  std::vector<std::string> made;
  std::vector<std::string> copied;
  std::vector<std::string> started;
  for (const auto& op : report["operations"]) {
    const std::string kind = op["kind"];
    if (kind == "start program")
      started.push_back(op["path"].get<std::string>() + ": " +
                        op["target"].get<std::string>());
    if (kind == "make directory")
      made.push_back("make directory " + op["path"].get<std::string>());
    if (kind.find("file") != std::string::npos)
      copied.push_back("copy file " + op["target"].get<std::string>() + " to " +
                       op["path"].get<std::string>());
  }
  // The sample's installer is a .cmd: the command interpreter runs it.
  const std::string installer =
      WinPath(inst.package / "Install" / "tavosetup.cmd");
  EXPECT_EQ(started,
            std::vector<std::string>{
                installer + ": command line cmd.exe /c \"" + installer +
                "\" nil, in " + WinPath(inst.package / "Install") + "\\"});
  const auto& totals = report["totals"];
  EXPECT_EQ(totals["filesCopied"], copied.size());
  EXPECT_EQ(totals["directoriesMade"], made.size());

  EXPECT_EQ(ProceedAndExit(), "Done");
  const auto log = Lines(ReadBytes(inst.log()));
  EXPECT_EQ(LinesStartingWith(log, "make directory "), made);
  EXPECT_EQ(LinesStartingWith(log, "copy file "), copied);
  EXPECT_EQ(LinesStartingWith(log, "Files copied : "),
            std::vector<std::string>{
                "Files copied : " +
                std::to_string(totals["filesCopied"].get<int>())});
}

TEST(Checker, TextReportOfTheSampleEndsWithItsVerdict) {
  TempDir root;
  TempDir outside;
  MakeSample(root.path());
  const fs::path out = outside.path() / "report.txt";
  ASSERT_EQ(RunChecker("", out), 0);
  std::string text = ReadBytes(out);
  ASSERT_FALSE(text.empty());
  text.pop_back();  // the last line end
  const std::string last = text.substr(text.rfind('\n') + 1);
  EXPECT_EQ(last.rfind("0 errors, 0 warnings: ", 0), 0u) << last;
}

TEST(Checker, CannotCheckGivesThree) {
  TempDir outside;
  fs::current_path(outside.path());
  const fs::path out = outside.path() / "out.txt";
  EXPECT_EQ(RunChecker("no-such-package", out), kCouldNotCheck);
  EXPECT_EQ(RunChecker("--bogus", out), kCouldNotCheck);
  EXPECT_EQ(RunChecker(". --engine no-such-engine", out), kCouldNotCheck);
}

struct BrokenCase {
  const char* name;
  std::string script;
  Severity severity;
  int line;
  std::string word;
  std::string message;  // a part of the finding's sentence
  std::function<void(InstallationOnDisk&)> arrange = [](InstallationOnDisk&) {};
};

const std::vector<BrokenCase>& BrokenCases() {
  static const std::vector<BrokenCase> cases = {
      {"UnknownWord", "Cpy a.txt\r\nSetVer\r\n", Severity::Error, 1, "Cpy",
       "not a script keyword"},
      {"KeywordInWrongCase", "Copy a.txt\r\nsetver\r\n", Severity::Error, 2,
       "setver", "write SetVer"},
      {"ReservedWord", "Text hello\r\nSetVer\r\n", Severity::Error, 1, "Text",
       "reserved word"},
      {"MissingArgument", "SetVer\r\n\r\nRenameLang a\r\n", Severity::Error, 3,
       "RenameLang", "ends before the arguments"},
      {"Utf16", std::string("\xFF\xFES\0e\0t\0V\0e\0r\0", 14), Severity::Error,
       1, "", "UTF-16"},
      {"NulBytes", std::string("SetVer\r\nCopy a\0.txt\r\n", 21),
       Severity::Error, 2, "", "NUL bytes"},
      {"LanguageNotInPackage", "SetVer\r\n", Severity::Error, 0, "",
       "Language not available in this upgrade",
       [](InstallationOnDisk& i) {
         fs::remove_all(i.package / "Dms" / "Wizard" / "english");
       }},
      {"InstallerNotFound", "TavoInstall Install\\nosuch 1.51\r\nSetVer\r\n",
       Severity::Error, 1, "TavoInstall", "would not be found"},
      {"CopyIntoMissingEngineFolder", "Copy Data\\*\r\nSetVer\r\n",
       Severity::Error, 1, "Copy", "does not exist in the engine",
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "Data" / "x.dat", "x");
       }},
      {"MoveMenuTargetExists", "MoveMenu\r\nSetVer\r\n", Severity::Error, 1,
       "MoveMenu", "exists already",
       [](InstallationOnDisk& i) {
         fs::create_directories(i.wizard / "Menu" / "english");
         fs::create_directories(i.wizard / "english" / "Menu");
       }},
      {"MoveMenuDoneAlready", "MoveMenu\r\nSetVer\r\n", Severity::Warning, 1,
       "MoveMenu", "counts as done",
       [](InstallationOnDisk& i) {
         fs::create_directories(i.wizard / "english" / "Menu");
       }},
      {"SetVerOnReadOnlyVersionFile", "SetVer\r\n", Severity::Error, 1,
       "SetVer", "cannot be opened for appending",
       [](InstallationOnDisk& i) {
         fs::permissions(i.wizard / "veltrana.ver", fs::perms::owner_read);
       }},
      {"PatternMatchesNothing", "Copy Nothing\\*\r\nSetVer\r\n",
       Severity::Warning, 1, "Copy", "matches nothing"},
      {"CopyLangMatchesNothing", "CopyLang .zzz\r\nSetVer\r\n",
       Severity::Warning, 1, "CopyLang", "matches nothing"},
      {"ForwardSlash", "Copy Dms/Library\r\nSetVer\r\n", Severity::Warning, 1,
       "Copy", "a / in a path",
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "Dms" / "Library" / "a.dat", "a");
         fs::create_directories(i.engine / "Partition" / "Dms");
       }},
      {"CtrlZEndsTheScriptEarly", "SetVer\r\n\x1A\r\nCopy a.txt\r\n",
       Severity::Warning, 2, "", "Ctrl-Z"},
      {"NoSetVer", "Copy a.txt\r\n", Severity::Warning, 0, "", "no SetVer"},
      {"SetVerBeforeALaterCommand", "SetVer\r\nCopy a.txt\r\n",
       Severity::Warning, 2, "Copy", "after the last SetVer"},
      {"RenameLangEntryAbsent", "RenameLang Nope.txt New.txt\r\nSetVer\r\n",
       Severity::Warning, 1, "RenameLang", "is absent"},
  };
  return cases;
}

class BrokenPackage : public ::testing::TestWithParam<BrokenCase> {};

// Each broken package gives its finding, with the script line and the
// word, and the exit code of its severity; nothing is written anywhere.
TEST_P(BrokenPackage, GivesItsFindingAndWritesNothing) {
  const BrokenCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", c.script);
  WriteBytes(inst.package / "a.txt", "a");
  c.arrange(inst);
  const auto before = Snapshot(root.path());
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  EXPECT_EQ(Snapshot(root.path()), before);
  bool found = false;
  std::string all;
  for (const Finding& f : report.findings) {
    all += std::to_string(f.line) + " " + f.word + ": " + f.message + "\n";
    found = found ||
            (f.severity == c.severity && f.line == c.line && f.word == c.word &&
             f.message.find(c.message) != std::string::npos);
  }
  EXPECT_TRUE(found) << all;
  EXPECT_EQ(ExitCodeOf(report), c.severity == Severity::Error ? 2 : 1) << all;
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenPackage,
                         ::testing::ValuesIn(BrokenCases()),
                         [](const auto& row) { return row.param.name; });

// A checker run twice in one process (an IDE, a pipeline tool) reports the
// same findings on the same lines both times.
TEST(Checker, SecondCheckInOneProcessReportsTheSameLines) {
  TempDir root;
  MakeInstallation(root.path(), "version 150\r\n",
                   "Copy a.txt\r\n\r\nBogus\r\n");
  const CheckReport first = CheckPackage(MessageCatalogue(nullptr), {});
  const CheckReport second = CheckPackage(MessageCatalogue(nullptr), {});
  ASSERT_FALSE(first.findings.empty());
  ASSERT_EQ(second.findings.size(), first.findings.size());
  for (std::size_t i = 0; i < first.findings.size(); ++i) {
    EXPECT_EQ(second.findings[i].line, first.findings[i].line) << i;
    EXPECT_EQ(second.findings[i].message, first.findings[i].message) << i;
  }
  const auto bogus =
      std::find_if(first.findings.begin(), first.findings.end(),
                   [](const Finding& f) { return f.word == "Bogus"; });
  ASSERT_NE(bogus, first.findings.end());
  EXPECT_EQ(bogus->line, 3);
}

// More bytes to copy than the engine's volume holds: a sparse file of a
// size no test machine has free.
TEST(Checker, CopyThatDoesNotFitIsAnError) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "Copy big.dat\r\nSetVer\r\n");
  std::error_code error;
  WriteBytes(inst.package / "big.dat", "");
  fs::resize_file(inst.package / "big.dat", uint64_t{1} << 43, error);
  if (error) GTEST_SKIP() << "no sparse file: " << error.message();
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  ASSERT_TRUE(report.totals.freeSpaceKnown);
  if (report.totals.freeSpace >= (uint64_t{1} << 43)) GTEST_SKIP();
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_NE(report.findings[0].message.find("bytes, the engine's volume has"),
            std::string::npos);
  EXPECT_EQ(ExitCodeOf(report), 2);
}

// With no engine registered or given the package is checked alone: the
// script and what the package holds, no dry run.
TEST(Checker, WithoutEngineChecksThePackageAlone) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "CopyLang .wiz\r\nSetVer\r\n");
  WriteBytes(inst.package / "Dms" / "Wizard" / "english" / "a.wiz", "a");
  fs::create_directories(inst.package / "Dms" / "Wizard" / "french");
  RegisterEngine(root.path() / "registry.txt", "", "");
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  EXPECT_FALSE(report.engineFound);
  EXPECT_FALSE(report.dryRun);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].severity, Severity::Warning);
  EXPECT_NE(report.findings[0].message.find("Dms\\Wizard\\french"),
            std::string::npos);
}

}  // namespace

namespace {

// The detection rule's answer: one line on standard output and 0 once
// upgraded; nothing there and 1 before, with the reason on standard error.
TEST(Checker, InstalledAnswersAsADetectionRule) {
  TempDir root;
  TempDir outside;
  InstallationOnDisk inst = MakeInstallation(root.path() / "a");
  const fs::path out = outside.path() / "out.txt";
  const fs::path err = outside.path() / "err.txt";
  auto run = [&](const std::string& arguments) {
    const std::string command = "'" VELTRANA_CHECK_PROGRAM "' " + arguments +
                                " > '" + out.string() + "' 2> '" +
                                err.string() + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  fs::current_path(outside.path());  // no package needed
  EXPECT_EQ(run("--installed"), 1);
  EXPECT_EQ(ReadBytes(out), "");
  EXPECT_NE(ReadBytes(err).find("below 151"), std::string::npos);

  WriteBytes(inst.wizard / "veltrana.ver", "version 150\r\nversion 151\r\n");
  const std::string line =
      "Veltrana 1.51 is installed in " + WinPath(inst.engine) + "\n";
  EXPECT_EQ(run("--installed"), 0);
  EXPECT_EQ(ReadBytes(out), line);
  EXPECT_EQ(run("--installed --engine '" + WinPath(inst.engine) + "'"), 0);
  EXPECT_EQ(ReadBytes(out), line);
  EXPECT_EQ(run("--installed --engine '" + WinPath(root.path()) + "'"), 1);
  EXPECT_EQ(ReadBytes(out), "");
}

}  // namespace
