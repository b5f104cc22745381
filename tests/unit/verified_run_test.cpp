// With a manifest, what the run uses is what the start-up verified: the
// package changed between "Ready" and Proceed, the script's bytes held, the
// copy hashed from its handle, the installer checked, and PATH searched only
// through folders that administrators alone may write.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "package_manifest.h"
#include "program_search.h"
#include "script_runner.h"
#include "startup_checks.h"
#include "test_support.h"
#include "token_file.h"

namespace {

std::vector<std::string> LogOf(const InstallationOnDisk& inst) {
  return Lines(ReadBytes(inst.log()));
}

bool Logged(const InstallationOnDisk& inst, const std::string& line) {
  const auto lines = LogOf(inst);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A shell script standing in for the engine's installer: it leaves a mark
// that it ran and records the update in the engine's configuration.
void WriteInstaller(const fs::path& path, const InstallationOnDisk& inst) {
  WriteBytes(path, "#!/bin/sh\necho ran > \"" + path.string() +
                       ".ran\"\necho 'update 2' > \"" +
                       (inst.engine / "vorx.ini").string() + "\"\n");
  fs::permissions(path, fs::perms::owner_all);
}

void WriteManifest(const InstallationOnDisk& inst) {
  int listed = 0;
  manifest::Problem failure;
  ASSERT_TRUE(manifest::Write(WinPath(inst.package), listed, failure));
}

struct ChangeCase {
  const char* name;
  std::string script;
  // What the package holds when the manifest is written, and what changes
  // in it after "Ready".
  std::function<void(const InstallationOnDisk&)> make;
  std::function<void(const InstallationOnDisk&)> change;
  StepResult result;
  std::string damaged;  // the status's file; empty when not damaged
  std::string logged;   // a line of the log, after the package folder
  std::function<void(const InstallationOnDisk&)> check;
};

void DataFiles(const InstallationOnDisk& inst) {
  WriteBytes(inst.package / "Data" / "x.dat", "x");
  WriteBytes(inst.package / "Data" / "y.dat", "y");
  WriteBytes(inst.engine / "Partition" / "Data" / "x.dat", "old");
}

void EngineInstaller(const InstallationOnDisk& inst) {
  WriteInstaller(inst.package / "Engine" / "setup.cmd", inst);
}

std::vector<ChangeCase> ChangeCases() {
  const std::string copy = "Copy Data\\*\r\nSetVer\r\n";
  const std::string install = "TavoInstall Engine\\setup 1.0\r\nSetVer\r\n";
  return {
      {"ListedFileRewritten", copy, DataFiles,
       [](const InstallationOnDisk& i) {
         WriteBytes(i.package / "Data" / "x.dat", "evil");
       },
       StepResult::PackageDamaged, "Data\\x.dat",
       "\\Data\\x.dat changed since manifest.sha256 was written",
       [](const InstallationOnDisk& i) {
         // The old file stays whole, no temporary file is left, and the
         // version is not set.
         EXPECT_EQ(ReadBytes(i.engine / "Partition" / "Data" / "x.dat"), "old");
         std::vector<std::string> names;
         for (const auto& entry :
              fs::directory_iterator(i.engine / "Partition" / "Data"))
           names.push_back(entry.path().filename().string());
         EXPECT_EQ(names, std::vector<std::string>{"x.dat"});
         EXPECT_EQ(ReadBytes(i.wizard / "veltrana.ver"), "version 150\r\n");
       }},
      {"FileAdded", copy, DataFiles,
       [](const InstallationOnDisk& i) {
         WriteBytes(i.package / "Data" / "w.dat", "planted");
       },
       StepResult::PackageDamaged, "Data\\w.dat",
       "\\Data\\w.dat not listed in manifest.sha256",
       [](const InstallationOnDisk& i) {
         EXPECT_FALSE(fs::exists(i.engine / "Partition" / "Data" / "w.dat"));
       }},
      {"ScriptRewritten", copy,
       [](const InstallationOnDisk& i) {
         DataFiles(i);
         WriteBytes(i.package / "Evil" / "e.dat", "e");
       },
       [](const InstallationOnDisk& i) {
         WriteBytes(i.package / "setup.ini", "Copy Evil\\*\r\n");
       },
       StepResult::Continue, "", "",
       [](const InstallationOnDisk& i) {
         // The verified script ran, to its end.
         EXPECT_EQ(ReadBytes(i.engine / "Partition" / "Data" / "x.dat"), "x");
         EXPECT_FALSE(fs::exists(i.engine / "Partition" / "Evil"));
         EXPECT_NE(ReadBytes(i.wizard / "veltrana.ver"), "version 150\r\n");
       }},
      {"ComAddedBesideTheInstaller", install, EngineInstaller,
       [](const InstallationOnDisk& i) {
         WriteInstaller(i.package / "Engine" / "setup.com", i);
       },
       StepResult::PackageDamaged, "Engine\\setup.com",
       "\\Engine\\setup.com not listed in manifest.sha256",
       [](const InstallationOnDisk& i) {
         EXPECT_FALSE(fs::exists(i.package / "Engine" / "setup.com.ran"));
         EXPECT_FALSE(fs::exists(i.package / "Engine" / "setup.cmd.ran"));
       }},
      {"InstallerRewritten", install, EngineInstaller,
       [](const InstallationOnDisk& i) {
         WriteBytes(i.package / "Engine" / "setup.cmd",
                    "#!/bin/sh\necho 'update 2' > \"" +
                        (i.engine / "vorx.ini").string() + "\"\n");
       },
       StepResult::PackageDamaged, "Engine\\setup.cmd",
       "\\Engine\\setup.cmd changed since manifest.sha256 was written",
       [](const InstallationOnDisk& i) {
         EXPECT_FALSE(fs::exists(i.engine / "vorx.ini"));
       }},
      {"InstallerAsListed", install, EngineInstaller,
       [](const InstallationOnDisk&) {}, StepResult::Continue, "", "",
       [](const InstallationOnDisk& i) {
         EXPECT_TRUE(fs::exists(i.package / "Engine" / "setup.cmd.ran"));
       }},
  };
}

class PackageChangedAfterReady : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(PackageChangedAfterReady, RunUsesOnlyWhatWasVerified) {
  const ChangeCase& c = GetParam();
  // One file at a time and the pool's threads hash alike.
  for (const int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TempDir root;
    const InstallationOnDisk inst =
        MakeInstallation(root.path(), "version 150\r\n", c.script);
    c.make(inst);
    WriteManifest(inst);
    TestRun t;
    t.run.SetCopyThreads(threads);
    StartupResult checks = RunStartupChecks(t.run);
    ASSERT_TRUE(checks.ready());
    c.change(inst);
    EXPECT_EQ(ProcessScriptFile(t.run, checks.installation), c.result);
    EXPECT_EQ(t.run.damagedFile(), c.damaged);
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(
          inst, "Damaged package : " + WinPath(inst.package) + c.logged));
    }
    const std::string last = c.damaged.empty()
                                 ? "ProcessScriptFile: Done"
                                 : "ProcessScriptFile: The upgrade package is "
                                   "damaged: " +
                                       c.damaged;
    EXPECT_EQ(LogOf(inst).back(), last);
    c.check(inst);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PackageChangedAfterReady,
                         ::testing::ValuesIn(ChangeCases()),
                         [](const auto& row) {
                           return std::string(row.param.name);
                         });

// Without a manifest nothing is checked: the file as it is at Proceed.
TEST(PackageWithoutManifest, CopiesWhatIsThereAtProceed) {
  TempDir root;
  const InstallationOnDisk inst = MakeInstallation(
      root.path(), "version 150\r\n", "Copy Data\\*\r\nSetVer\r\n");
  DataFiles(inst);
  TestRun t;
  StartupResult checks = RunStartupChecks(t.run);
  ASSERT_TRUE(checks.ready());
  EXPECT_FALSE(checks.installation.package.present);
  WriteBytes(inst.package / "Data" / "x.dat", "later");
  WriteBytes(inst.package / "Data" / "w.dat", "w");
  EXPECT_EQ(ProcessScriptFile(t.run, checks.installation),
            StepResult::Continue);
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "Data" / "x.dat"), "later");
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "Data" / "w.dat"), "w");
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The run's own files are never "added" to the package: its instal.log and
// a /log copy inside the package, first run and later ones.
TEST(PackageManifestAndOwnFiles, LogCopyInsideThePackageIsNoAddedFile) {
  for (const std::string where : {"run.log", "logs\\RUN.LOG"}) {
    SCOPED_TRACE(where);
    TempDir root;
    const InstallationOnDisk inst =
        MakeInstallation(root.path(), "version 140\r\n", "Copy Data\\*\r\n");
    DataFiles(inst);
    fs::create_directories(inst.package / "logs");
    WriteManifest(inst);
    // Relative to the package, then by its full path: the same file.
    for (const std::string& logSwitch :
         {"/log=" + where, "/log=" + WinPath(inst.package) + "\\" + where}) {
      EXPECT_EQ(Shell("'" VELTRANA_UPGRADE_PROGRAM "' /quiet '" + logSwitch +
                      "' </dev/null >/dev/null 2>&1"),
                0)
          << logSwitch << "\n"
          << ReadBytes(inst.log());
    }
    EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "Data" / "y.dat"), "y");
  }
}

// A failed change into the installer's folder fails the step: the name is
// not searched from the package's top folder instead.
TEST(TavoInstallFolder, MissingFolderFailsTheStep) {
  TempDir root;
  const InstallationOnDisk inst = MakeInstallation(
      root.path(), "version 150\r\n", "TavoInstall Missing\\setup 1.0\r\n");
  WriteInstaller(inst.package / "setup.cmd", inst);
  TestRun t;
  StartupResult checks = RunStartupChecks(t.run);
  ASSERT_TRUE(checks.ready());
  EXPECT_EQ(ProcessScriptFile(t.run, checks.installation),
            StepResult::CannotExecute);
  EXPECT_FALSE(fs::exists(inst.package / "setup.cmd.ran"));
  const auto log = LogOf(inst);
  const auto failed = LinesStartingWith(
      log, "failed change directory " + WinPath(inst.package) + "\\Missing\\");
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_FALSE(Logged(inst, "begin exec Missing\\setup"));
}

struct PathCase {
  const char* name;
  // The folders of PATH, in order, with their modes; each holds the
  // program.
  std::vector<fs::perms> folders;
  int found;                 // index of the folder it is found in, -1: none
  std::vector<int> skipped;  // indexes of the folders passed over
};

class PathSearch : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathSearch, SkipsFoldersThatNonAdministratorsMayWrite) {
  const PathCase& c = GetParam();
  TempDir root;
  fs::create_directories(root.path() / "here");
  fs::current_path(root.path() / "here");
  std::string path;
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < c.folders.size(); ++i) {
    const fs::path folder = root.path() / ("bin" + std::to_string(i));
    WriteBytes(folder / "tavosetup.exe", "#!/bin/sh\n");
    fs::permissions(folder, c.folders[i]);
    folders.push_back(WinPath(folder));
    // A ";" makes the list one of Windows folders.
    path += WinPath(folder) + ";";
  }
  const SavedVariable saved("PATH");
  ::setenv("PATH", path.c_str(), 1);
  const ProgramFound found = SearchProgram("tavosetup", "");
  EXPECT_EQ(found.path, c.found < 0
                            ? std::string()
                            : folders[static_cast<std::size_t>(c.found)] +
                                  "\\tavosetup.exe");
  std::vector<std::string> skipped;
  for (const int i : c.skipped)
    skipped.push_back(folders[static_cast<std::size_t>(i)]);
  EXPECT_EQ(found.skipped, skipped);
  EXPECT_EQ(FindProgram("tavosetup", ""), found.path);
  for (std::size_t i = 0; i < c.folders.size(); ++i)
    fs::permissions(root.path() / ("bin" + std::to_string(i)),
                    fs::perms::owner_all);
}

using P = fs::perms;
INSTANTIATE_TEST_SUITE_P(
    Table, PathSearch,
    ::testing::Values(
        PathCase{"OwnerOnly",
                 {P::owner_all | P::group_read | P::others_read},
                 0,
                 {}},
        PathCase{"WorldWritableFirst",
                 {P::all, P::owner_all | P::group_exec | P::others_exec},
                 1,
                 {0}},
        PathCase{"GroupWritable", {P::owner_all | P::group_all}, -1, {0}},
        PathCase{"StickyLikeTmp", {P::all | P::sticky_bit}, -1, {0}},
        PathCase{"EveryFolderWritable",
                 {P::all, P::owner_all | P::others_write},
                 -1,
                 {0, 1}}),
    [](const auto& row) { return std::string(row.param.name); });

// The installer found on PATH through a writable folder is not run, and the
// log names the folder.
TEST(TavoInstallAlongPath, WritableFolderIsSkippedAndLogged) {
  TempDir root;
  const InstallationOnDisk inst = MakeInstallation(
      root.path(), "version 150\r\n", "TavoInstall tavosetup 1.0\r\n");
  const fs::path planted = root.path() / "open";
  WriteInstaller(planted / "tavosetup.exe", inst);
  fs::permissions(planted, fs::perms::all);
  const SavedVariable saved("PATH");
  ::setenv("PATH", (WinPath(planted) + ";").c_str(), 1);
  TestRun t;
  StartupResult checks = RunStartupChecks(t.run);
  ASSERT_TRUE(checks.ready());
  EXPECT_EQ(ProcessScriptFile(t.run, checks.installation),
            StepResult::CannotExecute);
  EXPECT_FALSE(fs::exists(planted / "tavosetup.exe.ran"));
  EXPECT_TRUE(Logged(inst, "skipped " + WinPath(planted) +
                               " on PATH: users who are not administrators "
                               "may write it"));
  fs::permissions(planted, fs::perms::owner_all);
}

// The held script reads as the C runtime's text stream reads the file.
TEST(HeldText, ReadsAsTheTextStreamReadsTheFile) {
  const std::vector<std::string> cases = {
      "",
      "Copy a\r\nSetVer\r\n",
      "lone\rcr\r",
      "cr\r\r\nlf\n",
      "before\x1A"
      "after",
      "\r\x1A",
      "\xEF\xBB\xBF"
      "bom first",
      "\xEF\xBB"
      "half a mark",
      std::string("nul\0inside", 10),
  };
  for (const std::string& bytes : cases) {
    TempDir dir;
    WriteBytes(dir.path() / "f.ini", bytes);
    plat::TextFile stream;
    HeldText held;
    ASSERT_TRUE(OpenTokenFile(stream, WinPath(dir.path() / "f.ini")));
    ASSERT_TRUE(OpenTokenFile(held, WinPath(dir.path() / "f.ini")));
    EXPECT_EQ(held.bytes(), bytes);
    std::string fromStream;
    std::string fromHeld;
    for (int ch = stream.GetChar(); ch >= 0; ch = stream.GetChar())
      fromStream.push_back(static_cast<char>(ch));
    for (int ch = held.GetChar(); ch >= 0; ch = held.GetChar())
      fromHeld.push_back(static_cast<char>(ch));
    EXPECT_EQ(fromHeld, fromStream) << bytes;
    EXPECT_EQ(held.GetChar(), -1);
  }
}

TEST(Sha256, InPiecesIsTheFilesDigest) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
  WriteBytes(dir.path() / "f.bin", bytes);
  plat::Sha256Digest whole{};
  ASSERT_TRUE(plat::FileSha256(WinPath(dir.path() / "f.bin"), whole));
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{4096}, std::size_t{65537}, bytes.size()}) {
    plat::Sha256 hash;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      hash.Add({bytes.data() + at, std::min(piece, bytes.size() - at)});
    plat::Sha256Digest digest{};
    ASSERT_TRUE(hash.Finish(digest));
    EXPECT_EQ(digest, whole) << piece;
    // A digest finishes once.
    EXPECT_FALSE(hash.Finish(digest));
  }
}

}  // namespace
