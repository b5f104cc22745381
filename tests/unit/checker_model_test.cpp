// The checker's model of the engine where only the disk as the run will find
// it can tell: moves and renames, spelling, access rights, path lengths,
// names Windows cannot hold, and what an installer leaves open. Each case
// runs as an unprivileged user, since root may write anything.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "checker.h"
#include "test_support.h"

namespace {

struct Expected {
  Severity severity;
  int line;
  std::string message;  // a part of the finding's sentence
};

// One row: a script, the disk it meets and what the check must say. A row passes when the exit
// code is equal, the wanted finding and operation each turn up at least once, and no finding holds
// the absent text; further findings do not fail it.
struct ModelCase {
  const char* name;
  std::string script;
  std::function<void(InstallationOnDisk&)> arrange;
  int exitCode;
  // Without a value the row demands no finding: SlashAndBackslashNameOneFolder has none here and
  // still exits with 1, as a / in a path is warned of.
  std::optional<Expected> finding;  // none: no finding of this text at all
  std::string absent;               // a text no finding may hold
  // "line kind path-end": an operation the dry run must hold
  std::string operation;
};

std::string Long(char c, int count) { return std::string(count, c); }

const std::vector<ModelCase>& ModelCases() {
  static const std::vector<ModelCase> cases = {
      {"CopyIntoFolderNotWritable",
       "Copy Data\\*\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "Data" / "a.dat", "a");
         fs::create_directories(i.engine / "Partition" / "Data");
         // Read and execute let the folder be searched while no entry can be made in it; root
         // would pass over these bits.
         fs::permissions(i.engine / "Partition" / "Data",
                         fs::perms::owner_read | fs::perms::owner_exec);
       },
       2,
       Expected{Severity::Error, 1, "may not be written by this user"},
       {},
       {}},
      {"InstallerNotExecutable",
       "TavoInstall Install\\setup.exe 1.51\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "Install" / "setup.exe", "#!/bin/sh\nexit 0\n");
         fs::permissions(i.package / "Install" / "setup.exe",
                         fs::perms::owner_read | fs::perms::owner_write);
       },
       2,
       Expected{Severity::Error, 1, "may not be started"},
       {},
       {}},
      {"CopyIntoOldPlaceOfMovedMenu",
       "MoveMenu\r\nCopy Dms\\Wizard\\Menu\\english\\a.txt\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         WriteBytes(i.wizard / "Menu" / "english" / "old.txt", "o");
         WriteBytes(i.package / "Dms" / "Wizard" / "Menu" / "english" / "a.txt",
                    "a");
       },
       2,
       Expected{Severity::Error, 2, "does not exist in the engine"},
       {},
       {}},
      {"SecondMoveMenuCountsAsDone",
       "MoveMenu\r\nMoveMenu\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         // Only the source exists at first. The first MoveMenu leaves the target in its place, so
         // the second finds the work done and gives a warning, not an error.
         fs::create_directories(i.wizard / "Menu" / "english");
       },
       1,
       Expected{Severity::Warning, 2, "counts as done"},
       {},
       {}},
      {"MenuCopiedAgainAfterMove",
       "MoveMenu\r\nCopy Dms\\Wizard\\Menu\\*\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         fs::create_directories(i.wizard / "Menu" / "english");
         WriteBytes(i.package / "Dms" / "Wizard" / "Menu" / "english" / "a.txt",
                    "a");
       },
       0,
       std::nullopt,
       {},
       "2 make directory \\Menu\\english"},
      {"RenamedEntryFollowsItsNewName",
       "CopyLang Help\r\nRenameLang Help Aide\r\nCopyLang Help\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "Dms" / "Wizard" / "english" / "Help" / "a",
                    "a");
       },
       0,
       std::nullopt,
       {},
       "3 make directory \\english\\Help"},
      {"SlashAndBackslashNameOneFolder",
       "Copy Dms\\Lib\r\nCopy Dms/Lib\\*\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "Dms" / "Lib" / "a.txt", "a");
         fs::create_directories(i.engine / "Partition" / "Dms");
       },
       1, std::nullopt, "does not exist", "2 overwrite file Lib\\a.txt"},
      {"RenameOfCaseOnly", "RenameLang Help HELP\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         // Looked up without regard to case, HELP is the entry Help itself, which must not count
         // as a target in the way.
         fs::create_directories(i.wizard / "english" / "Help");
       },
       0, std::nullopt, "exists already", "1 rename \\english\\Help"},
      {"DestinationTooLong",
       "Copy Dms\\" + Long('L', 100) + "\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         WriteBytes(
             i.package / "Dms" / Long('L', 100) / (Long('f', 110) + ".txt"),
             "f");
         fs::create_directories(i.engine / "Partition" / "Dms");
       },
       // The stand-in takes it, as Windows with long paths does.
       1,
       Expected{Severity::Warning, 1, "Windows takes at most 259"},
       {},
       {}},
      {"SourceOutsideThePackage",
       "Copy ..\\outside.txt\r\nSetVer\r\n",
       [](InstallationOnDisk& i) { WriteBytes(i.root / "outside.txt", "o"); },
       2,
       Expected{Severity::Error, 1,
                "\\outside.txt: the run would stop here with \"Could not "
                "copy file\""},
       {},
       {}},
      {"RenameOutOfTheEngine",
       "RenameLang Help ..\\..\\..\\..\\..\\Help\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         // Five steps up from english lead through Wizard, Dms, Partition and the engine's folder,
         // so the target would lie beside the engine.
         fs::create_directories(i.wizard / "english" / "Help");
       },
       2,
       Expected{Severity::Error, 1,
                "\\Help: the run would stop here with \"Cannot move or "
                "rename file or folder\""},
       {},
       {}},
      {"DeviceNameInThePackage",
       "Copy Data\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "Data" / "aux.txt", "a");
       },
       1,
       Expected{Severity::Warning, 1, "cannot be made on Windows"},
       {},
       {}},
      {"ColonInThePackage",
       "Copy Data\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "Data" / "a:b", "a");
       },
       1,
       Expected{Severity::Warning, 1, "':'"},
       {},
       {}},
      // The name loses its dot, as under Wine, so the file cannot be read
      // either.
      {"TrailingDotInThePackage",
       "Copy Data\r\nSetVer\r\n",
       [](InstallationOnDisk& i) {
         // The row pins the warning about the name, while the exit code of 2 shows that an error
         // comes with it.
         WriteBytes(i.package / "Data" / "a.", "a");
       },
       2,
       Expected{Severity::Warning, 1, "ends in a dot"},
       {},
       {}},
      {"EngineUpgradedAlready",
       "SetVer\r\n",
       [](InstallationOnDisk& i) {
         WriteBytes(i.wizard / "veltrana.ver", "version 151\r\n");
       },
       0,
       Expected{Severity::Note, 0, "Installed version already ok"},
       {},
       {}},
  };
  return cases;
}

class Model : public ::testing::TestWithParam<ModelCase> {};

// Set-up happens with the test's own rights, the check with fewer. The callback makes no
// assertion: it returns 0 or 1 and writes what it saw to a file, which the final expectation
// prints.
TEST_P(Model, SeesTheEngineAsTheRunWillFindIt) {
  const ModelCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", c.script);
  c.arrange(inst);
  // The file lies inside the folder that is compared, so it may be written only after the second
  // snapshot is taken.
  const fs::path diagnosis = root.path() / "diagnosis.txt";
  const int result = AsUnprivileged(root.path(), [&] {
    // Both snapshots are taken with the same lowered rights, so a file this user cannot read looks
    // alike in both.
    const auto before = Snapshot(root.path());
    const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
    bool ok = Snapshot(root.path()) == before;
    std::string all = ok ? "" : "the check changed the disk\n";
    bool found = !c.finding.has_value();
    for (const Finding& f : report.findings) {
      all += std::to_string(static_cast<int>(f.severity)) + " " +
             std::to_string(f.line) + " " + f.word + ": " + f.message + "\n";
      if (c.finding)
        found =
            found ||
            (f.severity == c.finding->severity && f.line == c.finding->line &&
             f.message.find(c.finding->message) != std::string::npos);
      if (!c.absent.empty() && f.message.find(c.absent) != std::string::npos)
        ok = false;
    }
    bool operation = c.operation.empty();
    for (const Operation& op : report.operations) {
      const std::string text =
          std::to_string(op.line) + " " + op.kind + " " + op.path;
      all += "  " + text + "\n";
      // Splits at the last blank: "2 make directory \Menu\english" must begin with "2 make
      // directory " and end with "\Menu\english", leaving the temporary folder between them free.
      // The path end may therefore hold no blank. For an empty operation rfind gives npos, npos +
      // 1 is 0, and both parts are empty.
      const std::size_t blank = c.operation.rfind(' ');
      operation =
          operation || (text.starts_with(c.operation.substr(0, blank + 1)) &&
                        text.ends_with(c.operation.substr(blank + 1)));
    }
    all += "exit code " + std::to_string(ExitCodeOf(report)) + "\n";
    ok = ok && found && operation && ExitCodeOf(report) == c.exitCode;
    WriteBytes(diagnosis, all);
    return ok ? 0 : 1;
  });
  EXPECT_EQ(result, 0) << ReadBytes(diagnosis);
}

INSTANTIATE_TEST_SUITE_P(Table, Model, ::testing::ValuesIn(ModelCases()),
                         [](const auto& row) { return row.param.name; });

// Space is taken in whole allocation units, and an overwritten file gives
// its own back.
TEST(Model, CountsSpaceInAllocationUnits) {
  // With a unit of 4096, 40 files of 6 bytes are 240 bytes to copy but need 40 * 4096 = 163840
  // bytes of space.
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "Copy Data\r\nSetVer\r\n");
  for (int i = 0; i < 40; ++i)
    WriteBytes(inst.package / "Data" / ("f" + std::to_string(i)), "123456");
  WriteBytes(inst.engine / "Partition" / "Data" / "f0",
             std::string(10000, 'x'));
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(inst.engine.c_str(), &volume), 0);
  const uint64_t unit = volume.f_frsize;
  ASSERT_GT(unit, 6u);
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  EXPECT_EQ(report.totals.allocationUnit, unit);
  EXPECT_EQ(report.totals.bytesToCopy, 40u * 6);
  EXPECT_EQ(report.totals.spaceNeeded, 40 * unit);
  // Rounds up to whole units: with 4096, 14095 / 4096 gives 3, so the old file frees 12288 bytes.
  EXPECT_EQ(report.totals.spaceFreed, (10000 + unit - 1) / unit * unit);
}

// Each folder the copy makes takes a unit of its own where the volume
// charges folders (ext4 does, a tmpfs does not), from when it is made on.
TEST(Model, CountsAUnitPerFolderMade) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "Copy Data\r\nSetVer\r\n");
  WriteBytes(inst.package / "Data" / "A" / "B" / "a.dat", "123456");
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(inst.engine.c_str(), &volume), 0);
  struct statfs kind {};
  ASSERT_EQ(::statfs(inst.engine.c_str(), &kind), 0);
  const uint64_t unit = volume.f_frsize;
  // With a unit of 4096 the copy needs 3 * 4096 for Data, A and B and 4096 for the file, 16384 in
  // all; on a tmpfs just the 4096 of the file.
  const uint64_t perFolder = kind.f_type == TMPFS_MAGIC ? 0 : unit;
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  EXPECT_EQ(report.totals.directoriesMade, 3);
  EXPECT_EQ(report.totals.spacePerFolder, perFolder);
  EXPECT_EQ(report.totals.spaceNeeded, 3 * perFolder + unit);
  EXPECT_EQ(report.totals.spacePeak, 3 * perFolder + unit);
}

// A copy is written whole before the file it replaces goes, and a copy stops
// at the first file that finds no room: what a later overwrite gives back
// does not help an earlier copy.
TEST(Model, NeedsTheMostTheCopiesHoldAtOneTime) {
  TempDir root;
  // The order of the copies matters. With a unit of 4096, new.dat takes one unit and the new f0 a
  // second while the old f0 still holds its three; only then do 12288 bytes come back. The peak is
  // 8192, though the engine ends up smaller than before.
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n",
                       "Copy Data\\new.dat\r\nCopy Data\\f0\r\nSetVer\r\n");
  WriteBytes(inst.package / "Data" / "new.dat", "123456");
  WriteBytes(inst.package / "Data" / "f0", "123456");
  WriteBytes(inst.engine / "Partition" / "Data" / "f0",
             std::string(10000, 'x'));
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(inst.engine.c_str(), &volume), 0);
  const uint64_t unit = volume.f_frsize;
  ASSERT_LT(10000, 3 * unit) << "the old file must take more units";
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  EXPECT_EQ(report.totals.spaceNeeded, 2 * unit);
  EXPECT_GT(report.totals.spaceFreed, report.totals.spaceNeeded);
  EXPECT_EQ(report.totals.spacePeak, 2 * unit);
}

// Where the folder takes no new file, the file is copied in place: it takes
// no room beyond the old one's here, and the checker warns that a stop
// part way would tear it.
TEST(Model, CopyInPlaceGivesTheOldFileBackFirst) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "Copy Data\\f0\r\nSetVer\r\n");
  WriteBytes(inst.package / "Data" / "f0", "123456");
  const fs::path data = inst.engine / "Partition" / "Data";
  WriteBytes(data / "f0", std::string(10000, 'x'));
  // Without the write bit no new file can be made beside f0, but f0 itself keeps its own write
  // right and can be opened and filled again.
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path diagnosis = root.path() / "diagnosis.txt";
  const int result = AsUnprivileged(root.path(), [&] {
    const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
    WriteBytes(
        diagnosis,
        "files overwritten " + std::to_string(report.totals.filesOverwritten) +
            ", space at one time " + std::to_string(report.totals.spacePeak) +
            ", exit code " + std::to_string(ExitCodeOf(report)));
    const bool warned = std::any_of(
        report.findings.begin(), report.findings.end(),
        [](const Finding& f) { return f.code == Code::CopyInPlace; });
    // The old file's units come back before the new one's are taken, so at a unit of 4096 three go
    // and one is used, and the peak does not rise above 0.
    return report.totals.filesOverwritten == 1 &&
                   report.totals.spacePeak == 0 && ExitCodeOf(report) == 1 &&
                   warned
               ? 0
               : 1;
  });
  // Gives the write bit back, as f0 cannot be deleted from the folder without it.
  fs::permissions(data, fs::perms::owner_all);
  EXPECT_EQ(result, 0) << ReadBytes(diagnosis);
}

// A read-only file has its attribute cleared before it is overwritten,
// which only its owner may do: the checker and the run agree on both.
// The copy is renamed over a file that is not read-only, whoever owns it.
TEST(Model, ReadOnlyFileIsOverwrittenByItsOwnerOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  struct Row {
    const char* owner;
    bool another;
    bool readOnly;
    int exitCode;
    // Compared with a whole operation kind, so "overwrite file" does not match a read-only
    // overwrite, or looked for within a NotWritable finding.
    const char* text;  // in the operation or the finding
  };
  const Row rows[] = {
      {"this user", false, true, 0, "overwrite read-only file"},
      {"another user", true, true, 2, "may not have its attribute cleared"},
      {"another user, not read-only", true, false, 0, "overwrite file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.owner);
    TempDir root;
    InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                               "Copy Data\\f0\r\nSetVer\r\n");
    WriteBytes(inst.package / "Data" / "f0", "new");
    const fs::path old = inst.engine / "Partition" / "Data" / "f0";
    WriteBytes(old, "old");
    // Replaces all the mode bits: 0444 for a read-only file, 0644 otherwise. In the last row the
    // user may not write to the file itself, so the run succeeds only because it replaces the
    // entry in the folder.
    fs::permissions(
        old, fs::perms::owner_read | fs::perms::group_read |
                 fs::perms::others_read |
                 (row.readOnly ? fs::perms::none : fs::perms::owner_write));
    if (row.another) {
      ASSERT_EQ(::lchown(old.c_str(), kAnotherUser, kAnotherUser), 0);
    }
    const fs::path diagnosis = root.path() / "diagnosis.txt";
    const int result = AsUnprivileged(root.path(), [&] {
      const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
      std::string all;
      bool found = false;
      for (const Finding& f : report.findings) {
        all += std::string(RowOf(f.code).id) + " " + f.message + "\n";
        found = found || (f.code == Code::NotWritable &&
                          f.message.find(row.text) != std::string::npos);
      }
      for (const Operation& op : report.operations) {
        all += "  " + op.kind + " " + op.path + "\n";
        found = found || op.kind == row.text;
      }
      const std::string status = ProceedAndExit();
      all += "exit code " + std::to_string(ExitCodeOf(report)) + ", run " +
             status + "\n";
      WriteBytes(diagnosis, all);
      return found && ExitCodeOf(report) == row.exitCode &&
                     (status == "Done") == (row.exitCode == 0)
                 ? 0
                 : 1;
    });
    EXPECT_EQ(result, 0) << ReadBytes(diagnosis);
    // The bytes on the disk settle it: a refused overwrite must leave the old file whole.
    EXPECT_EQ(ReadBytes(old), row.exitCode == 0 ? "new" : "old");
  }
}

// With an installer, a clean check still leaves its outcome open: the
// verdict names the exit code and the entry it must write.
TEST(Model, InstallerLeavesItsOutcomeOpen) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n",
                       "TavoInstall Install\\setup.cmd 1.51\r\nSetVer\r\n");
  WriteBytes(inst.package / "Install" / "setup.cmd", "exit 0\r\n");
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  EXPECT_EQ(ExitCodeOf(report), 0);
  ASSERT_EQ(report.dependsOn.size(), 2u);
  EXPECT_NE(report.dependsOn[0].find("exits with 0"), std::string::npos);
  EXPECT_NE(report.dependsOn[1].find("update entry of 1.51"),
            std::string::npos);
}

}  // namespace
