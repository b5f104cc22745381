// Bad input and faults: each gets its status and log line, the program
// never crashes, and what was on disk before stays unless a copy replaces it.
#include <gtest/gtest.h>

#include <random>

#include "resource_ids.h"
#include "standin.h"
#include "test_support.h"

namespace {

// A fixed seed makes mt19937 give the same sequence on every platform, so a failing run can be
// repeated with the same bytes. The low eight bits of each number are kept, so NUL, CR, LF and
// bytes above 0x7F can all turn up.
std::string Garbage(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Everything below `dir`, path and bytes, to compare before and after.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // The map sorts by path, so two snapshots compare equal however the file system orders its
  // entries. The folder must exist, as the iterator throws on a missing one.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    files[entry.path().string()] =
        entry.is_regular_file() ? ReadBytes(entry.path()) : "<dir>";
  return files;
}

// Linux lets /dev/full be opened but answers each write with "no space left". The log's name is
// made a link to it before the program starts, so the failure meets the log alone, while the copy
// and the version file have room.
TEST(Faults, LogOnAFullDiskDropsLinesButTheRunGoesOn) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "Copy Data\\*\r\nSetVer\r\n");
  WriteBytes(inst.package / "Data" / "a.dat", "a");
  // A pattern ending in \* copies into a folder that has to be there already; only the folders
  // found below the pattern are made on the way.
  fs::create_directories(inst.engine / "Partition" / "Data");
  fs::create_symlink("/dev/full", inst.log());
  EXPECT_EQ(ProceedAndExit(), "Done");
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "Data" / "a.dat"), "a");
  EXPECT_EQ(ReadBytes(inst.wizard / "veltrana.ver"),
            "version 150\r\nversion 151\r\nname Veltrana\\ v.\\ 1.51\r\n");
}

TEST(Faults, GarbageScriptStopsOnItsFirstWord) {
  TempDir root;
  // The space ends the first word, so none of the random bytes can become part of it and the
  // status below can be given exactly.
  const std::string script = "\x01\x02\xE9\xFF " + Garbage(4096, 7);
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", script);
  const auto before = Snapshot(inst.engine);
  EXPECT_EQ(ProceedAndExit(), "Unknown command \x01\x02\xE9\xFF  ");
  // The script stops at that word, so whatever the garbage after it might spell, the engine keeps
  // the same paths and bytes.
  EXPECT_EQ(Snapshot(inst.engine), before);
}

TEST(Faults, GarbageVersionFileIsNotProperlyInstalled) {
  TempDir root;
  std::string garbage = Garbage(8192, 11);
  InstallationOnDisk inst = MakeInstallation(root.path(), garbage);
  const auto before = Snapshot(inst.engine);
  std::string status;
  // The condition holds at once, so the action runs at the first chance: it keeps the status text,
  // then clicks the exit button to end the run.
  RunProgram({{[] { return true; },
               [&] {
                 status = MainStatus();
                 standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), IDC_EXIT);
               }}});
  // Random bytes hold no "version" entry; the file is left as it was.
  EXPECT_EQ(status, "Initialisation Failed. Veltrana not properly installed");
  EXPECT_EQ(Snapshot(inst.engine), before);
  const auto lines = Lines(ReadBytes(inst.log()));
  // This has to be an ASSERT: with fewer than three lines the unsigned subtraction below would
  // wrap round and index far outside the vector.
  ASSERT_GE(lines.size(), 3u) << ReadBytes(inst.log());
  EXPECT_EQ(lines[lines.size() - 3], "Bad version number : 0");
}

TEST(Faults, Windows1252NamesArePassedThroughAsBytes) {
  TempDir root;
  // The program's single-byte names reach the file system unchanged.
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "Copy Donn\xE9"
                                             "es\\*\r\n");
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the "e"
  // of "es" would be read as part of \xE9. The name with ".txt" needs no split, since a dot is no
  // hex digit.
  WriteBytes(inst.package /
                 "Donn\xE9"
                 "es" /
                 "caf\xE9.txt",
             "c");
  fs::create_directories(inst.engine / "Partition" /
                         "Donn\xE9"
                         "es");
  EXPECT_EQ(ProceedAndExit(), "Done");
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" /
                      "Donn\xE9"
                      "es" /
                      "caf\xE9.txt"),
            "c");
  // The log has to carry the same single byte for the accented letter, neither widened to UTF-8
  // nor replaced.
  EXPECT_NE(ReadBytes(inst.log()).find("\\caf\xE9.txt to "), std::string::npos)
      << ReadBytes(inst.log());
}

TEST(Faults, PathsLongerThan260CharactersAreCopiedWhereTheSystemAllows) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "Copy Deep\r\n");
  // Twelve nested names of 30 characters and a separator each add 12 * 31 = 372 characters, past
  // 260 before the temporary folder's own path is counted.
  fs::path deep = inst.package / "Deep";
  for (int i = 0; i < 12; ++i)
    deep /= std::string(30, static_cast<char>('a' + i));
  WriteBytes(deep / "leaf.txt", "leaf");
  // Checks the premise: were the path short, the rest would pass without testing anything.
  ASSERT_GT(WinPath(deep / "leaf.txt").size(), 260u);
  EXPECT_EQ(ProceedAndExit(), "Done");
  const fs::path copied =
      inst.engine / "Partition" / fs::relative(deep / "leaf.txt", inst.package);
  EXPECT_EQ(ReadBytes(copied), "leaf");
}

TEST(Faults, ReadOnlyDestinationIsReplacedAndOtherFilesStay) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "Copy Data\\new.dat\r\n");
  WriteBytes(inst.package / "Data" / "new.dat", "new");
  const fs::path target = inst.engine / "Partition" / "Data" / "new.dat";
  WriteBytes(target, "old");
  // A neighbour the script does not name, to show that replacing one file leaves the rest of its
  // folder alone.
  WriteBytes(inst.engine / "Partition" / "Data" / "keep.dat", "keep");
  fs::permissions(
      target,
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
  EXPECT_EQ(ProceedAndExit(), "Done");
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "Data" / "keep.dat"), "keep");
  // The replaced file must not keep the read-only state of the old one, or the user could not
  // change it afterwards.
  EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_write,
            fs::perms::none);
}

struct RunThroughCase {
  const char* name;
  // A std::string and not a const char*, so that a script can hold a NUL and bytes after it.
  std::string script;
};

class ScriptThatRunsThrough : public ::testing::TestWithParam<RunThroughCase> {
};

// Once crashed (a NUL made the tree copy recurse into itself) or stopped at
// a byte-order mark; both copy the package's Dms folder and set the version.
TEST_P(ScriptThatRunsThrough, CopiesAndSetsTheVersion) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", GetParam().script);
  WriteBytes(inst.package / "Dms" / "Wizard" / "english" / "a.wiz", "a");
  EXPECT_EQ(ProceedAndExit(), "Done");
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "Dms" / "Wizard" / "english" /
                      "a.wiz"),
            "a");
  EXPECT_EQ(ReadBytes(inst.wizard / "veltrana.ver"),
            "version 150\r\nversion 151\r\nname Veltrana\\ v.\\ 1.51\r\n");
  // The word is cut at its NUL before it is logged, so the log stays plain text.
  EXPECT_EQ(ReadBytes(inst.log()).find('\0'), std::string::npos);
}

// The first script needs its length spelled out, or the string would end at the NUL: "Copy Dms" is
// 8 bytes, the NUL 1, "\x" 2, CR LF 2, "SetVer" 6 and CR LF 2, in all 21. The second is split
// after the byte-order mark because the "C" of "Copy" is a hex digit and would join the escape
// before it.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptThatRunsThrough,
    ::testing::Values(RunThroughCase{"NulInAWord",
                                     std::string("Copy Dms\0\\x\r\nSetVer\r\n",
                                                 21)},
                      RunThroughCase{"ByteOrderMark",
                                     "\xEF\xBB\xBF"
                                     "Copy Dms\r\nSetVer\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
