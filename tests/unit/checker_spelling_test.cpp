// The checker and the run take every spelling of a folder for the same place:
// ".", ".." and either slash, as Windows resolves them before it looks.
#include <gtest/gtest.h>

#include "checker.h"
#include "test_support.h"
#include "windows_path.h"

namespace {

struct SpellingCase {
  const char* name;
  std::string script;
  bool done;           // the run ends "Done"
  int checkerExit;     // and the checker's exit code says so
  int firstErrorLine;  // 0: none
  int foldersMade;
};

void PrintTo(const SpellingCase& c, std::ostream* out) { *out << c.name; }

class Spelling : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(Spelling, CheckerAgreesWithTheRun) {
  const SpellingCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", c.script);
  WriteBytes(inst.package / "Data" / "a.dat", "a");
  WriteBytes(inst.package / "Data" / "sub" / "b.dat", "b");
  WriteBytes(inst.package / "Other" / "c.dat", "c");

  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  std::string findings;
  int firstError = 0;
  for (const Finding& f : report.findings) {
    findings += std::to_string(f.line) + " " + f.message + "\n";
    if (f.severity == Severity::Error && firstError == 0) firstError = f.line;
  }
  std::vector<std::string> made;
  for (const Operation& op : report.operations)
    if (op.kind == "make directory")
      made.push_back("make directory " + op.path);
  EXPECT_EQ(ExitCodeOf(report), c.checkerExit) << findings;
  EXPECT_EQ(firstError, c.firstErrorLine) << findings;

  EXPECT_EQ(ProceedAndExit() == "Done", c.done);
  const auto log = Lines(ReadBytes(inst.log()));
  EXPECT_EQ(LinesStartingWith(log, "make directory "), made) << findings;
  EXPECT_EQ(made.size(), static_cast<std::size_t>(c.foldersMade));
  if (c.done) {
    EXPECT_EQ(
        LinesStartingWith(log, "Files copied : "),
        std::vector<std::string>{"Files copied : " +
                                 std::to_string(report.totals.filesCopied)});
  }
  // What the run made is there under its one name.
  EXPECT_EQ(fs::is_regular_file(inst.engine / "Partition" / "Data" / "a.dat"),
            c.foldersMade > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Spelling,
    ::testing::Values(
        // The first copy makes Data, which the second fills.
        SpellingCase{"DotThenPlain",
                     "Copy .\\Data\r\nCopy Data\\*\r\nSetVer\r\n", true, 0, 0,
                     2},
        SpellingCase{"ClimbBackThenPlain",
                     "Copy Data\\..\\Data\r\nCopy Data\\*\r\nSetVer\r\n", true,
                     0, 0, 2},
        // The second copy finds what the first made: nothing is made again.
        SpellingCase{"PlainThenDot", "Copy Data\r\nCopy .\\Data\r\nSetVer\r\n",
                     true, 0, 0, 2},
        SpellingCase{"PlainThenClimbBack",
                     "Copy Data\r\nCopy Data\\sub\\..\\..\\Data\r\nSetVer\r\n",
                     true, 0, 0, 2},
        // "Data\." is the folder Data itself, as the system's search finds
        // it: copied into the engine's Data, which is not there yet...
        SpellingCase{"TrailingDotFirst",
                     "Copy Data\\.\r\nCopy Data\\*\r\nSetVer\r\n", false, 2, 1,
                     0},
        // ...and is, once the first copy made it: the second makes Data\Data,
        // then finds no package folder Data\Data to walk.
        SpellingCase{"PlainThenTrailingDot",
                     "Copy Data\r\nCopy Data\\.\r\nSetVer\r\n", true, 0, 0, 3},
        // The run stops at the third line, where no Other is in the engine.
        SpellingCase{"StopsLaterOnItsOwnLine",
                     "Copy .\\Data\r\nCopy Data\\*\r\nCopy Other\\*\r\n"
                     "SetVer\r\n",
                     false, 2, 3, 2}),
    [](const auto& row) { return row.param.name; });

}  // namespace
