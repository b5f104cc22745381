/*
 * Runs script commands of the upgrade on small installations in a temporary folder and checks the
 * files, the status text and the log they leave. A test writes the script and the prior files
 * first; ProceedAndExit then runs the program and gives back its last status, so whatever the
 * script is to find must be on disk before that call. Some SetVer tests also call the command
 * directly, with an Installation filled in by hand, to try many prior version files without a full
 * run each time. The operation hook and the file size limit belong to the whole process, so the
 * tests that change them put them back.
 */
#include "script_commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>

#include "platform.h"
#include "standin.h"
#include "test_support.h"
#include "token_file.h"

namespace {

std::vector<std::string> LogLines(const InstallationOnDisk& inst) {
  return Lines(ReadBytes(inst.log()));
}

// Only a whole line counts, not part of one. A check that a line is absent therefore passes as
// soon as the wording differs, so a changed log message must be carried over to the negative
// checks too.
bool Logged(const InstallationOnDisk& inst, const std::string& line) {
  const auto lines = LogLines(inst);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// An installer standing in for the engine's: a shell script that records
// its arguments and working directory, then does `body`.
void WriteInstaller(const fs::path& path, const std::string& body) {
  // The record is written before the body runs, so it is there even when the body fails or kills
  // the shell. It goes by full path next to the script, so a wrong working directory shows in its
  // text and not in where it lands.
  WriteBytes(path, "#!/bin/sh\necho \"$# $1 $PWD\" > \"" +
                       (path.parent_path() / "called").string() + "\"\n" +
                       body + "\n");
  // owner_all includes the execute bit, which a newly written file commonly lacks and a script
  // started directly needs.
  fs::permissions(path, fs::perms::owner_all);
}

TEST(CopyCommand, CopiesPackageTreeIntoPartition) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(
      root.path(), "version 150\r\n", "Copy Dms\\*\r\nCopy tavo.cfg\r\n");
  WriteBytes(inst.package / "Dms" / "readme.txt", "r");
  WriteBytes(inst.package / "Dms" / "Wizard" / "english" / "w.txt", "w");
  WriteBytes(inst.package / "tavo.cfg", "cfg");
  fs::create_directories(inst.engine / "Partition" / "Dms");
  EXPECT_EQ(ProceedAndExit(), "Done");
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "Dms" / "readme.txt"), "r");
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "Dms" / "Wizard" / "english" /
                      "w.txt"),
            "w");
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "tavo.cfg"), "cfg");
  // One file in Dms, one deeper in its tree and tavo.cfg make 3: the count runs over both Copy
  // commands of the script, and folders are not in it.
  EXPECT_EQ(LogLines(inst)[LogLines(inst).size() - 2], "Files copied : 3");
}

TEST(CopyCommand, FailedCopyNamesTheCommand) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "Copy Extra\\*.dll\r\n");
  WriteBytes(inst.package / "Extra" / "a.dll", "a");
  // The status joins the message, the command and its two arguments with blanks. A missing
  // argument still leaves its blank: one at the end here, two after a bare MoveMenu or SetVer,
  // none after TavoInstall with both arguments.
  EXPECT_EQ(ProceedAndExit(), "Could not copy file Copy Extra\\*.dll ");
  EXPECT_TRUE(Logged(inst, "ProcessScriptFile: lastError = 123"));
}

TEST(CopyLangCommand, CopiesMatchingEntriesOfTheInstalledLanguage) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "CopyLang .wiz\r\n", "italiano");
  const fs::path lang = inst.package / "Dms" / "Wizard" / "italiano";
  WriteBytes(lang / "start.wiz", "s");
  WriteBytes(lang / "other.txt", "o");
  // A folder whose name ends in .wiz matches as well and is copied with its contents, although
  // p1.htm itself would not match.
  WriteBytes(lang / "Pages.wiz" / "p1.htm", "p");
  EXPECT_EQ(ProceedAndExit(), "Done");
  EXPECT_EQ(ReadBytes(inst.wizard / "italiano" / "start.wiz"), "s");
  EXPECT_EQ(ReadBytes(inst.wizard / "italiano" / "Pages.wiz" / "p1.htm"), "p");
  EXPECT_FALSE(fs::exists(inst.wizard / "italiano" / "other.txt"));
}

struct InstallCase {
  const char* name;
  std::string installerBody;
  std::string vorx;  // empty: no engine configuration
  // Last word of the command: the lowest update number in vorx.ini that counts as updated.
  std::string required;
  std::string status;
  // How many update entries in vorx.ini reach the required number, as each of them logs a line.
  int updatedLines;
  // Whether the end of the installer is logged, which takes an exit code of 0.
  bool ended;
};

class TavoInstall : public ::testing::TestWithParam<InstallCase> {};

TEST_P(TavoInstall, RunsInstallerThenChecksEngineConfiguration) {
  const InstallCase& c = GetParam();
  TempDir root;
  // SetVer follows in the script, so a status of Done also shows that the run went on past
  // TavoInstall, while a failure must leave the TavoInstall line in the status.
  InstallationOnDisk inst = MakeInstallation(
      root.path(), "version 150\r\n",
      "TavoInstall Install\\setup " + c.required + "\r\nSetVer\r\n");
  // The script names Install\setup without an extension while the file is setup.cmd, so the
  // command has to find the extension itself.
  WriteInstaller(inst.package / "Install" / "setup.cmd", c.installerBody);
  if (!c.vorx.empty()) WriteBytes(inst.engine / "vorx.ini", c.vorx);
  EXPECT_EQ(ProceedAndExit(), c.status);
  // Found by its bare name and started in its own folder as the command
  // interpreter starts a batch file: with the one argument nil.
  EXPECT_EQ(ReadBytes(inst.package / "Install" / "called"),
            "1 nil " + (inst.package / "Install").string() + "\n");
  EXPECT_TRUE(Logged(inst, "begin exec Install\\setup"));
  EXPECT_EQ(Logged(inst, "end exec Install\\setup"), c.ended);
  const auto lines = LogLines(inst);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Tavo Engine updated"),
            c.updatedLines);
  EXPECT_EQ(Logged(inst, "vorx.ini not found"), c.ended && c.vorx.empty());
}

// UpdatedTwice asks for 1.51: the entries 1.51 and 2 reach it and 1.0 does not, so two lines are
// logged and the lower entry between them does no harm. Where the installer fails or crashes,
// vorx.ini holds update 9, which would be enough, so that status can come only from how the
// installer ended.
INSTANTIATE_TEST_SUITE_P(
    Table, TavoInstall,
    ::testing::Values(
        InstallCase{"Updated", "exit 0", "update 1.60\r\n", "1.51", "Done", 1,
                    true},
        InstallCase{"UpdatedTwice", "exit 0", "update 1.51 update 1.0 update 2",
                    "1.51", "Done", 2, true},
        InstallCase{"TooOld", "exit 0", "update 1.5\r\n", "1.51",
                    "The Tavo Engine was not properly updated TavoInstall "
                    "Install\\setup 1.51",
                    0, true},
        InstallCase{"ConfigurationWithByteOrderMark", "exit 0",
                    "\xEF\xBB\xBFupdate 1.60\r\n", "1.51", "Done", 1, true},
        InstallCase{"ConfigurationMissing", "exit 0", "", "1.51",
                    "The Tavo Engine was not properly updated TavoInstall "
                    "Install\\setup 1.51",
                    0, true},
        InstallCase{"InstallerFails", "exit 1", "update 9\r\n", "1.51",
                    "Cannot execute external program  TavoInstall "
                    "Install\\setup 1.51",
                    0, false},
        InstallCase{"InstallerCrashes", "kill -SEGV $$", "update 9\r\n", "1.51",
                    "Cannot execute external program  TavoInstall "
                    "Install\\setup 1.51",
                    0, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TavoInstallCommand, MissingInstallerCannotBeExecuted) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(
      root.path(), "version 150\r\n", "TavoInstall Install\\nothere 1.0\r\n");
  // The folder is there, so only the installer itself is missing.
  fs::create_directories(inst.package / "Install");
  EXPECT_EQ(
      ProceedAndExit(),
      "Cannot execute external program  TavoInstall Install\\nothere 1.0");
  EXPECT_FALSE(Logged(inst, "end exec Install\\nothere"));
}

struct MoveMenuCase {
  const char* name;
  bool menuBefore;   // Menu\english
  bool movedBefore;  // english\Menu
  std::string status;
  bool alreadyMovedLine;
};

class MoveMenu : public ::testing::TestWithParam<MoveMenuCase> {};

TEST_P(MoveMenu, MovesTheMenuOrFindsItMovedAlready) {
  const MoveMenuCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "MoveMenu\r\n");
  if (c.menuBefore)
    WriteBytes(inst.wizard / "Menu" / "english" / "main.mnu", "m");
  if (c.movedBefore)
    WriteBytes(inst.wizard / "english" / "Menu" / "main.mnu", "moved");
  EXPECT_EQ(ProceedAndExit(), c.status);
  // A menu already at the destination must keep its contents, so "moved" wins over "m" when both
  // were there. With neither, the file does not exist and the read is expected to give an empty
  // string.
  EXPECT_EQ(ReadBytes(inst.wizard / "english" / "Menu" / "main.mnu"),
            c.movedBefore  ? "moved"
            : c.menuBefore ? "m"
                           : "");
  // The source folder is left only when the move was refused because the destination was taken; a
  // move that succeeds takes it away.
  EXPECT_EQ(fs::exists(inst.wizard / "Menu" / "english"),
            c.menuBefore && c.movedBefore);
  const std::string from = WinPath(inst.wizard / "Menu" / "english");
  const std::string to = WinPath(inst.wizard / "english" / "Menu");
  EXPECT_EQ(Logged(inst, "MoveMenu: " + from + " already moved to " + to),
            c.alreadyMovedLine);
}

// MovedAlready and Neither both lack the source. Only the destination tells a finished move from a
// missing menu, so the command has to look at it before it reports a failure.
INSTANTIATE_TEST_SUITE_P(
    Table, MoveMenu,
    ::testing::Values(
        MoveMenuCase{"Moves", true, false, "Done", false},
        // A run stopped after the move, started again.
        MoveMenuCase{"MovedAlready", false, true, "Done", true},
        MoveMenuCase{"BothPresent", true, true,
                     "Cannot move or rename file or folder MoveMenu  ", false},
        MoveMenuCase{"Neither", false, false,
                     "Cannot move or rename file or folder MoveMenu  ", false}),
    [](const auto& p) { return std::string(p.param.name); });

struct SetVerCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no version file
  std::string after;
};

class SetVer : public ::testing::TestWithParam<SetVerCase> {};

TEST_P(SetVer, AppendsAnEntryThatReadsBackAs151) {
  const SetVerCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "SetVer");
  EXPECT_EQ(ProceedAndExit(), "Done");
  // Prepared after the start-up checks, which need a version below 151.
  fs::remove(inst.wizard / "veltrana.ver");
  // No value leaves the file missing, while an empty string makes a file of no bytes; the command
  // must cope with both.
  if (c.before) WriteBytes(inst.wizard / "veltrana.ver", *c.before);
  Installation at;
  at.engineDir = WinPath(inst.engine);
  at.wizardDir = WinPath(inst.wizard);
  TestRun test;
  EXPECT_EQ(SetVerCommand(test.run, at), StepResult::Continue);
  EXPECT_EQ(ReadBytes(inst.wizard / "veltrana.ver"), c.after);
  // Read through the program's own scanner, since the right bytes in the file are of no use if the
  // next start does not see 151 in them.
  plat::TextFile back;
  ASSERT_TRUE(back.Open(WinPath(inst.wizard / "veltrana.ver"), "r"));
  EXPECT_EQ(ScanHighestVersion(back), 151);
}

// The exact bytes of the entry. It ends in a line break, so words added after it cannot run into
// its last one.
const std::string kEntry = "version 151\r\nname Veltrana\\ v.\\ 1.51\r\n";

// What goes in before the entry depends on two things: whether the content ends inside a word,
// which needs a line break, and whether a "version" still waits for its number, which needs a 0.
// Strings holding NULs give their length, as they would otherwise end at the first one: 13 bytes
// and 3 NULs make 16. The literal "\x1A" stands apart from "151" because a hex escape would take
// in the digits that follow.
INSTANTIATE_TEST_SUITE_P(
    Table, SetVer,
    ::testing::Values(
        SetVerCase{"Missing", std::nullopt, kEntry},
        SetVerCase{"Empty", "", kEntry},
        SetVerCase{"EndsInLineBreak", "version 150\r\n",
                   "version 150\r\n" + kEntry},
        SetVerCase{"EndsInBlank", "version 150 ", "version 150 " + kEntry},
        // Would read back as "150version": a line break first.
        SetVerCase{"EndsInsideAWord", "version 150",
                   "version 150\r\n" + kEntry},
        // Nothing after a Ctrl-Z is read: it goes.
        SetVerCase{"EndsInCtrlZ", "version 150\r\n\x1A",
                   "version 150\r\n" + kEntry},
        SetVerCase{"EndsInsideAWordAndCtrlZs", "version 150\x1A\x1A",
                   "version 150\r\n" + kEntry},
        // A Ctrl-Z further in would hide the entry: it becomes a blank, and
        // what stood after it stays.
        SetVerCase{"CtrlZInside", "version 150\r\n\x1A\x1Anotes\r\n",
                   "version 150\r\n  notes\r\n" + kEntry},
        // A "version" with no number, as a cut during a write leaves it,
        // would take the entry's "version" as its number: it gets 0 first.
        SetVerCase{"DanglingVersion", "version 150\r\nversion",
                   "version 150\r\nversion\r\n0\r\n" + kEntry},
        SetVerCase{"DanglingVersionAndLineEnd", "version 150\r\nversion\r\n",
                   "version 150\r\nversion\r\n0\r\n" + kEntry},
        SetVerCase{"VersionTakesTheWordAfterACtrlZ",
                   "version\x1A"
                   "151",
                   "version 151\r\n" + kEntry},
        SetVerCase{"VersionBeforeACtrlZ", "version 150 version\x1A\r\n",
                   "version 150 version \r\n0\r\n" + kEntry},
        // The zeros a power cut leaves at the end of a file: one word.
        SetVerCase{"EndsInNuls", std::string("version 150\r\n\0\0\0", 16),
                   std::string("version 150\r\n\0\0\0\r\n", 18) + kEntry},
        SetVerCase{"VersionCutAtNul", std::string("version\0\0", 9),
                   std::string("version\0\0\r\n0\r\n", 14) + kEntry},
        SetVerCase{"OnlyAByteOrderMark", "\xEF\xBB\xBF",
                   "\xEF\xBB\xBF\r\n" + kEntry},
        SetVerCase{"ByteOrderMarkAndDanglingVersion", "\xEF\xBB\xBFversion ",
                   "\xEF\xBB\xBFversion 0\r\n" + kEntry}),
    [](const auto& p) { return std::string(p.param.name); });

// What the next start reads from a version file.
int32_t ReadBack(const fs::path& path) {
  plat::TextFile stream;
  EXPECT_TRUE(OpenTokenFile(stream, WinPath(path)));
  return ScanHighestVersion(stream);
}

// Prior contents from the words and bytes that real version files, cut
// writes and old editors leave.
std::string FuzzedVersionFile(std::mt19937& random) {
  // Repeated pieces are drawn more often, here "version" and Ctrl-Z. The numbers lie below, at and
  // above 151, and one is too large for 32 bits. The NUL is built by count, since the literal "\0"
  // would give an empty string.
  static const std::string kPieces[] = {
      "version",     "version", "version",      "Version",
      "151",         "150",     "140",          "200",
      "0150",        "-3",      "+7",           "151abc",
      "99999999999", "name",    "Veltrana\\",   "v.\\",
      "1.51",        "versi",   "on",           " ",
      "  ",          "\t",      "\r\n",         "\n",
      "\r",          "\v",      "\f",           std::string(1, '\0'),
      "\x1A",        "\x1A",    "\xEF\xBB\xBF", "\xFF",
      "abc"};
  std::uniform_int_distribution<int> count(0, 14);
  // Both bounds are included, hence the size less one.
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  // Drawn as int, because the standard does not allow this distribution for character types.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string content;
  // Pieces are joined with nothing between them, so "version" and "151" may come out as one word
  // or, with a blank drawn between, as an entry. A count of 0 gives an empty file.
  for (int i = count(random); i > 0; --i) content += kPieces[piece(random)];
  // Now and then a torn tail of arbitrary bytes.
  if (random() % 4 == 0) {
    for (int i = count(random); i > 0; --i)
      content.push_back(static_cast<char>(byte(random)));
  }
  return content;
}

// The prior content as the mend leaves it: the Ctrl-Zs at the end cut, the
// others blanks.
std::string Mended(std::string content) {
  while (!content.empty() && content.back() == '\x1A') content.pop_back();
  // Comes after the cut at the end: "a^Zb^Z", with ^Z for the byte, must become "a b", and in the
  // other order a blank would be left at the end.
  std::replace(content.begin(), content.end(), '\x1A', ' ');
  return content;
}

// The backslash is escaped too, so that a byte shown as \x1A cannot be mistaken for those four
// characters in the file.
std::string Printable(const std::string& bytes) {
  std::string out;
  // Unsigned, because a negative char would be widened and print as FFFFFFFF, more than the buffer
  // holds.
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

TEST(SetVerCommand, EntryReadsBackWhateverTheFileHeldAndKeepsItsBytes) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "SetVer");
  EXPECT_EQ(ProceedAndExit(), "Done");
  const fs::path ver = inst.wizard / "veltrana.ver";
  Installation at;
  at.engineDir = WinPath(inst.engine);
  at.wizardDir = WinPath(inst.wizard);
  TestRun test;
  // A second file for the mended bytes without the entry, so that what they read as alone can be
  // compared with the result.
  const fs::path scratch = root.path() / "mended.ver";
  // Between the mended prior bytes and the entry, only what the mend needs:
  // a line end, a number for a waiting "version", or both.
  const std::string kBetween[] = {"", "\r\n", "0\r\n", "\r\n0\r\n"};
  for (uint32_t seed = 1; seed <= 1000; ++seed) {
    // One generator for each seed, so a failing seed can be run alone. The standard leaves the
    // distributions' algorithms open, so another library may make other contents from the same
    // seed.
    std::mt19937 random(seed);
    const std::string before = FuzzedVersionFile(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + Printable(before));
    // A tenth round leaves the file read-only, and the next one could not write its contents
    // without this.
    fs::permissions(ver, fs::perms::owner_read | fs::perms::owner_write);
    WriteBytes(ver, before);
    // Where the file cannot be written, the run must stop, the file as it
    // was.
    if (seed % 10 == 0) {
      fs::permissions(ver, fs::perms::owner_read);
      ASSERT_EQ(SetVerCommand(test.run, at), StepResult::CannotSetVersion);
      // The refusal must come before the mend changes anything, since a half-mended file would
      // differ here.
      ASSERT_EQ(ReadBytes(ver), before);
      continue;
    }
    ASSERT_EQ(SetVerCommand(test.run, at), StepResult::Continue);
    const std::string mended = Mended(before);
    WriteBytes(scratch, mended);
    const int32_t higher = ReadBack(scratch);
    // An entry above the target stays the highest: prior content with 200 reads back 200, with 150
    // it reads back 151.
    ASSERT_EQ(ReadBack(ver), std::max(kTargetVersion, higher));
    const std::string after = ReadBytes(ver);
    ASSERT_TRUE(after.starts_with(mended));
    ASSERT_TRUE(after.ends_with(kEntry));
    // What is left without the mended start and the entry at the end. For "version 150", 11 bytes,
    // it is the two bytes of the line break.
    const std::string between = after.substr(
        mended.size(), after.size() - mended.size() - kEntry.size());
    ASSERT_NE(std::find(std::begin(kBetween), std::end(kBetween), between),
              std::end(kBetween))
        << Printable(between);
  }
}

TEST(SetVerCommand, EntryThatDoesNotReadBackStopsTheRun) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "SetVer\r\n");
  const fs::path ver = inst.wizard / "veltrana.ver";
  // Another program ends the file with a Ctrl-Z after the mend, before the
  // entry goes in: the entry is then never read.
  standin::SetOperationHook(
      [&](const std::string& op, const std::string& path) {
        // The temporary stream closes at the end of the statement, so the byte is on disk before
        // the entry is appended. It does not go through plat and so does not set off the hook
        // again.
        if (op == "Open a" && path.ends_with("\\veltrana.ver"))
          std::ofstream(ver, std::ios::app) << '\x1A';
      });
  EXPECT_EQ(ProceedAndExit(), "Unable to set new version number SetVer  ");
  // The hook holds references to locals of this test and must not outlive it.
  standin::SetOperationHook(nullptr);
  EXPECT_TRUE(Logged(inst, "failed write " + WinPath(ver)));
  EXPECT_TRUE(Logged(inst, "ProcessScriptFile: lastError = 127"));
  // The entry may be in the file, but it stands behind the Ctrl-Z, so the old version still
  // counts.
  EXPECT_EQ(ReadBack(ver), 150);
}

TEST(SetVerCommand, VersionFileThatCannotBeOpenedStopsTheRun) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n",
                       "TavoInstall Install\\setup 1.0\r\nSetVer\r\n");
  // The installer leaves a folder where the version file was.
  const fs::path ver = inst.wizard / "veltrana.ver";
  // The swap has to happen during the run, as the start-up checks need a version file they can
  // read. The installer is the script's only step before SetVer that can do it.
  WriteInstaller(inst.package / "Install" / "setup.cmd",
                 "rm '" + ver.string() + "' && mkdir '" + ver.string() + "'");
  // Equal to the number the script asks for, so TavoInstall succeeds and SetVer is reached.
  WriteBytes(inst.engine / "vorx.ini", "update 1.0\r\n");
  EXPECT_EQ(ProceedAndExit(), "Unable to set new version number SetVer  ");
  EXPECT_TRUE(Logged(inst, "veltrana.ver not found"));
  EXPECT_TRUE(Logged(inst, "ProcessScriptFile: lastError = 127"));
}

TEST(SetVerCommand, EntryThatCannotBeWrittenStopsTheRun) {
  TempDir root;
  // Padded so that the entry would pass the size a file may grow to here,
  // as on a full disk; the log stays below it.
  const std::string padded = "version 150" + std::string(4000, ' ') + "\r\n";
  InstallationOnDisk inst = MakeInstallation(root.path(), padded, "SetVer\r\n");
  const fs::path ver = inst.wizard / "veltrana.ver";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, the write
  // fails with an error that the program can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // The file has 11 + 4000 + 2 = 4013 bytes, so the limit is 4021 and at most the first 8 bytes of
  // the entry fit, "version " without its number. Only the soft limit is lowered, so it can be
  // raised again afterwards.
  small.rlim_cur = fs::file_size(ver) + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Kept in a variable so that the limit and the handler are restored before the checks, one of
  // which may leave the test early.
  const std::string status = ProceedAndExit();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(status, "Unable to set new version number SetVer  ");
  EXPECT_TRUE(Logged(inst, "failed write " + WinPath(ver)));
  EXPECT_TRUE(Logged(inst, "ProcessScriptFile: lastError = 127"));
  plat::TextFile back;
  ASSERT_TRUE(back.Open(WinPath(ver), "r"));
  // Whatever part of the entry got into the file has no number, so the next start still finds 150
  // and upgrades again.
  EXPECT_EQ(ScanHighestVersion(back), 150);
}

TEST(RenameLangCommand, RenamesAndLogsAFailureWithoutStopping) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n",
                       "RenameLang old.txt new.txt\r\nRenameLang absent.txt "
                       "x.txt\r\nSetVer\r\n");
  WriteBytes(inst.wizard / "english" / "old.txt", "o");
  // SetVer comes after the failed rename, so Done shows that the script was carried on to its end.
  EXPECT_EQ(ProceedAndExit(), "Done");
  EXPECT_EQ(ReadBytes(inst.wizard / "english" / "new.txt"), "o");
  const std::string from = WinPath(inst.wizard / "english" / "absent.txt");
  const std::string to = WinPath(inst.wizard / "english" / "x.txt");
  const std::string log = ReadBytes(inst.log());
  // The system's wording is taken from plat and not spelled out, so the check holds whatever text
  // the platform gives for this error.
  EXPECT_NE(
      log.find("failed rename " + from + " to " + to + " - system returns " +
               plat::FormatSystemMessage(plat::kErrorFileNotFound, true, 512)),
      std::string::npos);
  EXPECT_TRUE(Logged(inst, "ProcessScriptFile: Done"));
}

}  // namespace
