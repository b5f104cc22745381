/*
 * Holds the package checker to two promises: it foretells what the upgrade will do, and it leaves
 * the disk as it was. Some tests call CheckPackage in this process and compare findings; others
 * start the built program through the shell and read its exit code, text, JSON or SARIF. Where a
 * package is needed, a temporary one is set up first with its engine, since a check given no
 * folder takes the current one and the registered engine. Snapshots enclose a check that may
 * change nothing; where the upgrade is run as well, it comes after the check.
 */
#include "checker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "test_support.h"

namespace {

// The shipped sample: an engine with Veltrana 1.40 and its 1.51 package.
InstallationOnDisk MakeSample(const fs::path& root) {
  const std::string command = "python3 '" VELTRANA_SOURCE_DIR
                              "/sample/make_sample.py' '" +
                              (root / "sample").string() + "' --host";
  // An EXPECT, as a fatal assertion returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_EQ(std::system(command.c_str()), 0);
  InstallationOnDisk inst;
  inst.root = root;
  inst.engine = root / "sample" / "Tavo";
  inst.wizard = inst.engine / "Partition" / "Dms" / "Wizard";
  inst.package = root / "sample" / "Veltrana151";
  // The command has the form "...\tavo.exe" "%1", from which the checker and the upgrade learn the
  // engine's folder.
  RegisterEngine(root / "registry.txt", "tavo_file\\shell\\open\\command",
                 "\"" + WinPath(inst.engine / "tavo.exe") + "\" \"%1\"");
  // A check that is given no package takes the current folder, so callers can start right after
  // this.
  fs::current_path(inst.package);
  return inst;
}

// Runs the built checker in the current folder; its exit code.
int RunChecker(const std::string& arguments, const fs::path& output) {
  // The program and the output file are quoted, the arguments are not, so that one string can
  // carry several options. Error output goes into the same file and shows up in a failed
  // assertion.
  const std::string command = "'" VELTRANA_CHECK_PROGRAM "' " + arguments +
                              " > '" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The checker's report of the sample, as JSON from the program itself,
// against what the real upgrade then does: the same folders made and the
// same files copied in the same order, and not a byte changed before.
TEST(Checker, SampleReportsExactlyWhatTheUpgradeThenDoes) {
  TempDir root;
  // The report goes to a second folder, as a file written under root would show up as a change in
  // the snapshot.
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
  // Turns the operations into lines as the upgrade's log writes them, so that both lists can be
  // compared as they stand, order included.
  for (const auto& op : report["operations"]) {
    const std::string kind = op["kind"];
    if (kind == "start program")
      started.push_back(op["path"].get<std::string>() + ": " +
                        op["target"].get<std::string>());
    if (kind == "make directory")
      made.push_back("make directory " + op["path"].get<std::string>());
    // Overwrites are caught too, since "overwrite file" holds the same word; they are expected in
    // the log as "copy file" as well.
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

  // The upgrade changes the engine, so it may start only after the report and the second snapshot.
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
  // With the final line end gone, the last one left is the one before the verdict; were there
  // none, npos + 1 gives 0 and the whole text is taken.
  text.pop_back();  // the last line end
  const std::string last = text.substr(text.rfind('\n') + 1);
  EXPECT_EQ(last.rfind("0 errors, 0 warnings: ", 0), 0u) << last;
}

TEST(Checker, CannotCheckGivesThree) {
  TempDir outside;
  // The codes 1 and 2 speak of a package that was judged. A folder or engine that is not there and
  // an unknown option must give 3 instead, so that a script can tell them apart.
  fs::current_path(outside.path());
  const fs::path out = outside.path() / "out.txt";
  EXPECT_EQ(RunChecker("no-such-package", out), kCouldNotCheck);
  EXPECT_EQ(RunChecker("--bogus", out), kCouldNotCheck);
  EXPECT_EQ(RunChecker(". --engine no-such-engine", out), kCouldNotCheck);
}

// One finding as a row states it: its code, line and column, the word it
// is about and a part of its sentence.
struct Expected {
  // Code, line, column and word must be equal; the message need only be found in the sentence.
  // Line and column 0 with an empty word mean the package as a whole.
  const char* code;
  int line;
  int column;
  std::string word;
  std::string message;
};

struct FindingsCase {
  const char* name;
  std::string script;
  // Every finding the check gives, in its order: any other fails the row.
  std::vector<Expected> findings;
  // Does nothing by default, so a row may leave it out and the test can call it without asking.
  std::function<void(InstallationOnDisk&)> arrange = [](InstallationOnDisk&) {};
  // PATH holds a folder of administrators' with a tavosetup.exe.
  bool installerOnPath = false;
};

const std::vector<FindingsCase>& FindingsCases() {
  // Lines and columns count from 1, and a tab is one column: "  Cpy" stands at 3, "\tsetver" at 2.
  // Empty lines count too. The test puts a.txt into each package, so Copy a.txt gives no finding
  // for want of the file. Scripts with a NUL give their length, as a plain literal would end
  // there: 8 for the SetVer line and 13 for the Copy line make 21, and the NUL is at column 7.
  static const std::vector<FindingsCase> cases = {
      {"UnknownWord",
       "  Cpy a.txt\r\nSetVer\r\n",
       {{"VC101", 1, 3, "Cpy", "not a script keyword"}}},
      {"KeywordInWrongCase",
       "Copy a.txt\r\n\tsetver\r\n",
       {{"VC102", 2, 2, "setver", "write SetVer"}}},
      {"ReservedWord",
       "SetVer\r\nText hello\r\n",
       {{"VC103", 2, 1, "Text", "reserved word"}}},
      {"MissingArgument",
       "SetVer\r\n\r\n   RenameLang a",
       {{"VC104", 3, 4, "RenameLang", "ends before the arguments"}}},
      {"Utf16",
       std::string("\xFF\xFES\0e\0t\0V\0e\0r\0", 14),
       {{"VC105", 1, 1, "", "UTF-16"}}},
      // The reader ends the word at the NUL: "Copy a" copies nothing, and
      // the run goes on to SetVer.
      {"NulEndsTheWord",
       std::string("SetVer\r\nCopy a\0.txt\r\n", 21),
       {{"VC106", 2, 7, "", "ends the word at it"},
        {"VC201", 2, 1, "Copy", "matches nothing"},
        {"VC205", 2, 1, "Copy", "after the last SetVer"}}},
      {"LanguageNotInPackage",
       "SetVer\r\n",
       {{"VC108", 0, 0, "", "Language not available in this upgrade"}},
       [](InstallationOnDisk& i) {
         fs::remove_all(i.package / "Dms" / "Wizard" / "english");
       }},
      {"InstallerNotFound",
       "SetVer TavoInstall Install\\nosuch 1.51",
       {{"VC110", 1, 8, "TavoInstall", "would not be found"},
        {"VC205", 1, 8, "TavoInstall", "after the last SetVer"}}},
      // The run stops when it cannot enter the installer's folder: one of
      // that name at the package's top or along PATH is not taken instead.
      {"InstallerFolderMissing",
       "TavoInstall Nowhere\\tavosetup 1.51\r\nSetVer\r\n",
       {{"VC110", 1, 1, "TavoInstall", "would not be found"}},
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "tavosetup.exe", "MZ");
       },
       true},
      {"CopyIntoMissingEngineFolder",
       "Copy Data\\*\r\nSetVer\r\n",
       {{"VC111", 1, 1, "Copy", "does not exist in the engine"}},
       [](InstallationOnDisk& i) {
         // Gives the pattern something to match, so the engine's lack of Data is the one finding.
         WriteBytes(i.package / "Data" / "x.dat", "x");
       }},
      {"MoveMenuTargetExists",
       "MoveMenu\r\nSetVer\r\n",
       {{"VC116", 1, 1, "MoveMenu", "exists already"}},
       [](InstallationOnDisk& i) {
         // With the source and the target both there the move would fail, an error; the next row
         // has the target alone, which passes for a move made earlier.
         fs::create_directories(i.wizard / "Menu" / "english");
         fs::create_directories(i.wizard / "english" / "Menu");
       }},
      {"MoveMenuDoneAlready",
       "MoveMenu\r\nSetVer\r\n",
       {{"VC208", 1, 1, "MoveMenu", "counts as done"}},
       [](InstallationOnDisk& i) {
         fs::create_directories(i.wizard / "english" / "Menu");
       }},
      {"SetVerOnReadOnlyVersionFile",
       "SetVer\r\n",
       {{"VC118", 1, 1, "SetVer", "cannot be opened for appending"}},
       [](InstallationOnDisk& i) {
         // The file can still be read, so the installed version is known and the finding falls on
         // the append of SetVer.
         fs::permissions(i.wizard / "veltrana.ver", fs::perms::owner_read);
       }},
      {"PatternMatchesNothing",
       "Copy Nothing\\*\r\nSetVer\r\n",
       {{"VC201", 1, 1, "Copy", "matches nothing"}}},
      {"CopyLangMatchesNothing",
       "CopyLang .zzz\r\nSetVer\r\n",
       {{"VC201", 1, 1, "CopyLang", "matches nothing"}}},
      {"ForwardSlash",
       "Copy Dms/Library\r\nSetVer\r\n",
       {{"VC202", 1, 1, "Copy", "a / in a path"}},
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "Dms" / "Library" / "a.dat", "a");
         fs::create_directories(i.engine / "Partition" / "Dms");
       }},
      // Nothing after the Ctrl-Z is read, so nothing there is judged.
      {"CtrlZEndsTheScriptEarly",
       "SetVer\r\n  \x1A Cpy a.txt\r\n",
       {{"VC203", 2, 3, "", "Ctrl-Z"}}},
      {"NulAfterCtrlZ",
       std::string("SetVer\r\n\x1A\r\nCopy a\0.txt\r\n", 22),
       {{"VC203", 2, 1, "", "Ctrl-Z"}}},
      {"NoSetVer", "Copy a.txt\r\n", {{"VC204", 0, 0, "", "no SetVer"}}},
      {"SetVerBeforeALaterCommand",
       "SetVer Copy a.txt",
       {{"VC205", 1, 8, "Copy", "after the last SetVer"}}},
      {"RenameLangEntryAbsent",
       "SetVer\r\n RenameLang Nope.txt New.txt",
       {{"VC206", 2, 2, "RenameLang", "is absent"},
        {"VC205", 2, 2, "RenameLang", "after the last SetVer"}}},
      // Windows' MoveFile takes both: no finding.
      {"RenameOntoItsOwnName",
       "RenameLang Start.old Start.old\r\nRenameLang HELP Help\r\nSetVer\r\n",
       {},
       [](InstallationOnDisk& i) {
         // The first rename names the entry itself, the second only changes HELP to Help; neither
         // may be taken for a target that exists already.
         WriteBytes(i.wizard / "english" / "Start.old", "s");
         fs::create_directories(i.wizard / "english" / "HELP");
       }},
      {"RenameIntoMissingFolder",
       "RenameLang a.wiz Menu\\a.wiz\r\nSetVer\r\n",
       {{"VC206", 1, 1, "RenameLang", "does not exist: the rename would fail"}},
       [](InstallationOnDisk& i) {
         // The entry is there, so it is the absent folder Menu under english that the finding must
         // be about.
         WriteBytes(i.wizard / "english" / "a.wiz", "a");
       }},
  };
  return cases;
}

// gtest finds this by argument lookup and prints the row's name where it would print the raw
// bytes.
void PrintTo(const FindingsCase& c, std::ostream* out) { *out << c.name; }

class Findings : public ::testing::TestWithParam<FindingsCase> {};

// Each package gives exactly its findings, with the script line, column
// and word, and the exit code of the worst; nothing is written anywhere.
TEST_P(Findings, AreExactlyTheRowsAndWriteNothing) {
  const FindingsCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", c.script);
  WriteBytes(inst.package / "a.txt", "a");
  c.arrange(inst);
  // PATH belongs to the whole process, so its value is kept before setenv puts the one folder in
  // its place.
  const SavedVariable path("PATH");
  if (c.installerOnPath) {
    WriteBytes(root.path() / "bin" / "tavosetup.exe", "MZ");
    ::setenv("PATH", (root.path() / "bin").c_str(), 1);
  }
  // Taken after the last set-up step; anything that differs later was written by the check.
  const auto before = Snapshot(root.path());
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  EXPECT_EQ(Snapshot(root.path()), before);
  // Gives both sides the same form, such as "VC101 1:3 Cpy", so that a mismatch prints as readable
  // lines.
  const auto place = [](const char* code, int line, int column,
                        const std::string& word) {
    return std::string(code) + " " + std::to_string(line) + ":" +
           std::to_string(column) + " " + word;
  };
  std::vector<std::string> found;
  std::string all;
  for (const Finding& f : report.findings) {
    found.push_back(place(RowOf(f.code).id.data(), f.line, f.column, f.word));
    all += found.back() + ": " + f.message + "\n";
    EXPECT_EQ(f.file, "setup.ini");
  }
  std::vector<std::string> expected;
  int exitCode = 0;
  for (const Expected& e : c.findings) {
    expected.push_back(place(e.code, e.line, e.column, e.word));
    Code code{};
    ASSERT_TRUE(FindCode(e.code, code)) << e.code;
    // The worst severity decides: a row without findings expects 0, VC201 alone 1, and an error
    // among the findings makes it 2.
    exitCode =
        std::max(exitCode, RowOf(code).severity == Severity::Error     ? 2
                           : RowOf(code).severity == Severity::Warning ? 1
                                                                       : 0);
  }
  // Must stop the test on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(found, expected) << all;
  for (std::size_t i = 0; i < found.size(); ++i)
    EXPECT_NE(report.findings[i].message.find(c.findings[i].message),
              std::string::npos)
        << report.findings[i].message;
  EXPECT_EQ(ExitCodeOf(report), exitCode) << all;
}

INSTANTIATE_TEST_SUITE_P(Table, Findings, ::testing::ValuesIn(FindingsCases()),
                         [](const auto& row) { return row.param.name; });

// A checker run twice in one process (an IDE, a pipeline tool) reports the
// same findings on the same lines both times.
TEST(Checker, SecondCheckInOneProcessReportsTheSameLines) {
  TempDir root;
  MakeInstallation(root.path(), "version 150\r\n",
                   "Copy a.txt\r\n\r\nBogus\r\n");
  const CheckReport first = CheckPackage(MessageCatalogue(nullptr), {});
  // A line counter left over from the first check would put these findings on later lines.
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
  // 1 << 43 is 8796093022208 bytes, 8 TiB. Only the size is set, so the file takes hardly any
  // space; a file system that refuses that size skips the test.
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
  // english has a file that ends in .wiz and french has none. With no engine to name a language,
  // the check looks at french as well and warns of it.
  fs::create_directories(inst.package / "Dms" / "Wizard" / "french");
  // Takes back the engine that the set-up registered; the installation must therefore be made
  // first.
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
  // The engine lies below root's subfolder, so root itself can serve further down as a folder that
  // is no engine.
  InstallationOnDisk inst = MakeInstallation(root.path() / "a");
  const fs::path out = outside.path() / "out.txt";
  const fs::path err = outside.path() / "err.txt";
  // Keeps the two streams apart, unlike RunChecker, because a rule of this kind reads standard
  // output alone.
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

  // The file holds both lines, as after an upgrade that appends; the higher one, 151, counts.
  WriteBytes(inst.wizard / "veltrana.ver", "version 150\r\nversion 151\r\n");
  const std::string line =
      "Veltrana 1.51 is installed in " + WinPath(inst.engine) + "\n";
  EXPECT_EQ(run("--installed"), 0);
  EXPECT_EQ(ReadBytes(out), line);
  EXPECT_EQ(run("--installed --engine '" + WinPath(inst.engine) + "'"), 0);
  EXPECT_EQ(ReadBytes(out), line);
  // An engine given by hand takes the place of the registered one, which is upgraded and would
  // answer 0.
  EXPECT_EQ(run("--installed --engine '" + WinPath(root.path()) + "'"), 1);
  EXPECT_EQ(ReadBytes(out), "");
}

}  // namespace

namespace {

using nlohmann::json;

// Runs the built checker in `folder` with `arguments`; its exit code and
// standard output (standard error goes elsewhere).
std::pair<int, std::string> RunIn(const fs::path& folder,
                                  const std::string& arguments) {
  // The output lies outside the folder under test, so a snapshot taken around this call does not
  // see it. ReadBytes runs in the return statement, before outside is destroyed.
  const TempDir outside;
  const fs::path out = outside.path() / "checker.out";
  const std::string command = "cd '" + folder.string() + "' && '" +
                              VELTRANA_CHECK_PROGRAM "' " + arguments + " > '" +
                              out.string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out)};
}

// Codes are stable names: one row each, and each in the reference's table.
TEST(CheckerCodes, EachCodeIsUniqueAndDocumentedWithAnExampleAndAFix) {
  const std::string reference =
      ReadBytes(VELTRANA_SOURCE_DIR "/docs/checker.md");
  std::set<std::string_view> seen;
  for (const CodeRow& row : kCodes) {
    EXPECT_TRUE(seen.insert(row.id).second) << row.id;
    Code code{};
    ASSERT_TRUE(FindCode(row.id, code));
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(RowOf(row.code).id, row.id);
    // | VCnnn | severity | example | fix |
    const std::size_t at = reference.find("| " + std::string(row.id) + " |");
    ASSERT_NE(at, std::string::npos) << row.id << " is not in docs/checker.md";
    const std::string line =
        reference.substr(at, reference.find('\n', at) - at);
    // Four cells take five bars, so a cell left out or a bar inside an example fails the row.
    EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 5) << line;
  }
  Code code{};
  // Codes are found in either case, as users may type them with --disable; an unknown one gives
  // false.
  EXPECT_TRUE(FindCode("vc101", code));
  EXPECT_FALSE(FindCode("VC999", code));
}

// PATH:LINE:COLUMN with PATH as the user typed the package folder.
TEST(CheckerFormats, TextFindingsNameThePathAsTyped) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "SetVer\r\n  Cpy\r\n");
  const std::string rest =
      ":2:3: error: Cpy: not a script keyword: the run would stop here with "
      "\"Unknown command\" [VC101]";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "setup.ini"},
      {"pkg", "pkg/setup.ini"},
      {"pkg/", "pkg/setup.ini"},
      {"./pkg", "./pkg/setup.ini"},
      {"'" + inst.package.string() + "'", inst.package.string() + "/setup.ini"},
  };
  for (const auto& [typed, shown] : cases) {
    // With nothing typed the checker runs inside the package; the other spellings start from the
    // folder above it.
    const fs::path where = typed.empty() ? inst.package : root.path();
    const auto [code, out] = RunIn(where, typed);
    EXPECT_EQ(code, 2) << typed;
    EXPECT_NE(out.find("\n" + shown + rest + "\n"), std::string::npos)
        << typed << "\n"
        << out;
  }
}

TEST(CheckerFormats, DisableLeavesOutTheFindingsOfItsCodes) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(
      root.path(), "version 150\r\n", "Copy Nothing\\*\r\nCopy a.txt\r\n");
  WriteBytes(inst.package / "a.txt", "a");
  auto codes = [&](const std::string& arguments) {
    const auto [exit, out] = RunIn(inst.package, "--json " + arguments);
    std::vector<std::string> found;
    const json report = json::parse(out);
    for (const auto& f : report["findings"]) found.push_back(f["code"]);
    return std::make_pair(exit, found);
  };
  using Result = std::pair<int, std::vector<std::string>>;
  // Both are warnings. Leaving one out keeps the exit code at 1, leaving out both brings it to 0:
  // a disabled finding does not count. Codes may be joined by a comma or given with a second
  // --disable.
  EXPECT_EQ(codes(""), (Result{1, {"VC201", "VC204"}}));
  EXPECT_EQ(codes("--disable VC204"), (Result{1, {"VC201"}}));
  EXPECT_EQ(codes("--disable vc204,VC201"), (Result{0, {}}));
  EXPECT_EQ(codes("--disable VC204 --disable VC201"), (Result{0, {}}));
  // A code that does not exist is refused and not passed over, so a typing error cannot go unseen.
  const auto [exit, out] = RunIn(inst.package, "--json --disable VC999");
  EXPECT_EQ(exit, kCouldNotCheck);
  EXPECT_EQ(json::parse(out)["exitCode"], kCouldNotCheck);
}

// With JSON or SARIF every exit prints one document, also where nothing
// could be checked.
TEST(CheckerFormats, EveryExitPrintsOneDocument) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  struct Case {
    std::string arguments;
    int exit;
  };
  const std::vector<Case> cases = {
      {"--bogus", 3},
      {"no-such-package", 3},
      {". --engine no-such-engine", 3},
      {"--language ..", 3},
      {"--version", 0},
      {"--help", 0},
      {"", 0},
  };
  // 7 argument lists in 4 spellings of the format make 28 runs. The format comes first, so it is
  // known by the time a bad argument is met.
  for (const Case& c : cases) {
    for (const std::string format :
         {"--json", "--format json", "--format=json", "--format sarif"}) {
      const auto [exit, out] = RunIn(inst.package, format + " " + c.arguments);
      EXPECT_EQ(exit, c.exit) << format << " " << c.arguments;
      json document;
      ASSERT_NO_THROW(document = json::parse(out))
          << format << " " << c.arguments << "\n"
          << out;
      if (format.find("sarif") != std::string::npos) {
        const auto& invocation = document["runs"][0]["invocations"][0];
        EXPECT_EQ(invocation["exitCode"], c.exit);
        // False exactly where the exit code is 3, as with the error key of the JSON form.
        EXPECT_EQ(invocation["executionSuccessful"], c.exit != 3);
      } else {
        EXPECT_EQ(document["schemaVersion"], 2);
        EXPECT_EQ(document["exitCode"], c.exit);
        EXPECT_EQ(document.contains("error"), c.exit == 3) << out;
      }
    }
  }
}

TEST(CheckerFormats, VersionIsPrinted) {
  TempDir root;
  const auto [exit, out] = RunIn(root.path(), "--version");
  EXPECT_EQ(exit, 0);
  EXPECT_EQ(out, "veltrana-check 1.51\n");
  const auto [jsonExit, jsonOut] = RunIn(root.path(), "--version --json");
  EXPECT_EQ(jsonExit, 0);
  EXPECT_EQ(json::parse(jsonOut)["tool"]["version"], "1.51");
}

// The keys a code-scanning view reads from a SARIF 2.1.0 log.
TEST(CheckerFormats, SarifPlacesFindingsOnTheScriptsLines) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "SetVer\r\n   Cpy\r\n");
  WriteBytes(inst.package / "a.txt", "a");
  const auto [exit, out] = RunIn(root.path(), "--format sarif pkg");
  EXPECT_EQ(exit, 2);
  const json log = json::parse(out);
  EXPECT_EQ(log["version"], "2.1.0");
  EXPECT_NE(log["$schema"].get<std::string>().find("sarif-schema-2.1.0"),
            std::string::npos);
  ASSERT_EQ(log["runs"].size(), 1u);
  const json& run = log["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["name"], "veltrana-check");
  EXPECT_EQ(run["tool"]["driver"]["version"], "1.51");
  const json& rules = run["tool"]["driver"]["rules"];
  // One rule for each code, in the order of kCodes; the loop below compares them index by index.
  ASSERT_EQ(rules.size(), std::size(kCodes));
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i]["id"], kCodes[i].id);
    EXPECT_FALSE(
        rules[i]["shortDescription"]["text"].get<std::string>().empty());
  }
  ASSERT_EQ(run["results"].size(), 1u);
  const json& result = run["results"][0];
  EXPECT_EQ(result["ruleId"], "VC101");
  EXPECT_EQ(rules[result["ruleIndex"].get<std::size_t>()]["id"], "VC101");
  EXPECT_EQ(result["level"], "error");
  EXPECT_EQ(result["message"]["text"].get<std::string>().rfind("Cpy: ", 0), 0u);
  const json& place = result["locations"][0]["physicalLocation"];
  EXPECT_EQ(place["artifactLocation"]["uri"], "pkg/setup.ini");
  EXPECT_EQ(place["region"]["startLine"], 2);
  // Both count from 1: three blanks put Cpy at column 4.
  EXPECT_EQ(place["region"]["startColumn"], 4);
}

// The package author's round trip: written by the checker, verified by
// sha256sum, and then each kind of damage told by its code and file.
TEST(CheckerManifest, WrittenThenVerifiedAndDamageFound) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "Copy Data\\*\r\nSetVer\r\n");
  WriteBytes(inst.package / "Data" / "x.dat", "x");
  WriteBytes(inst.package / "Data" / "y.dat", "y");
  // Copy Data\* needs the folder in the engine; without it the run before the damage would not
  // give 0.
  fs::create_directories(inst.engine / "Partition" / "Data");
  const auto [written, said] = RunIn(root.path(), "--write-manifest pkg");
  EXPECT_EQ(written, 0);
  // The 3 files are setup.ini, x.dat and y.dat; the manifest does not list itself.
  EXPECT_EQ(said, "wrote pkg/manifest.sha256: 3 files\n");
  // The names in the manifest are relative to the package, so sha256sum has to run inside it.
  EXPECT_EQ(std::system(("cd '" + inst.package.string() +
                         "' && sha256sum --strict --quiet -c manifest.sha256")
                            .c_str()),
            0);
  // The undamaged package passes, so the findings below come from the damage alone.
  EXPECT_EQ(RunIn(root.path(), "pkg").first, 0);

  // One of each kind: x.dat changed gives VC301, y.dat removed VC302 and z.dat added VC303.
  WriteBytes(inst.package / "Data" / "x.dat", "changed");
  fs::remove(inst.package / "Data" / "y.dat");
  WriteBytes(inst.package / "Data" / "z.dat", "new");
  const auto before = Snapshot(root.path());
  const auto [exit, out] = RunIn(root.path(), "--json pkg");
  EXPECT_EQ(Snapshot(root.path()), before);
  EXPECT_EQ(exit, 2);
  const json report = json::parse(out);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& f : report["findings"])
    found.emplace_back(f["code"], f["file"]);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"VC301", "pkg/Data/x.dat"},
      {"VC302", "pkg/Data/y.dat"},
      {"VC303", "pkg/Data/z.dat"}};
  EXPECT_EQ(found, expected) << out;
  EXPECT_EQ(report["startup"]["status"], 131);
  EXPECT_FALSE(report["dryRun"]);
  // The first says what the program would show.
  EXPECT_NE(report["findings"][0]["message"].get<std::string>().find(
                "\"The upgrade package is damaged: Data\\x.dat\""),
            std::string::npos);
}

}  // namespace

namespace {

// The file of a SARIF result as a URI reference: relative as typed, with
// blanks and other bytes escaped, or a file: URI for an absolute folder.
TEST(CheckerFormats, SarifUriIsThePathAsTyped) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "SetVer\r\nCpy\r\n");
  fs::create_directories(root.path() / "my pkg");
  // A copy of the same package under a name with a blank, so the three rows differ in their path
  // alone.
  fs::copy(inst.package, root.path() / "my pkg", fs::copy_options::recursive);
  // The single quotes are for the shell and do not reach the checker. The blank becomes %20; an
  // absolute path starts with a slash of its own, so its URI has three after the scheme.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pkg", "pkg/setup.ini"},
      {"'my pkg'", "my%20pkg/setup.ini"},
      {"'" + inst.package.string() + "'",
       "file://" + inst.package.string() + "/setup.ini"},
  };
  for (const auto& [typed, uri] : cases) {
    const auto [exit, out] = RunIn(root.path(), "--format sarif " + typed);
    EXPECT_EQ(exit, 2) << typed;
    const json log = json::parse(out);
    EXPECT_EQ(log["runs"][0]["results"][0]["locations"][0]["physicalLocation"]
                 ["artifactLocation"]["uri"],
              uri)
        << typed;
  }
}

}  // namespace
