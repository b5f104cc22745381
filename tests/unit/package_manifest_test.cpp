/*
 * Checks the manifest that lists a package's files with their SHA-256 digests, from the digest
 * itself up to the program that relies on it. The lower tests write a manifest over a small
 * package, damage one or the other, and compare the verdict with a table of expected problems; the
 * real sha256sum serves as the reference for digests and format. The upper tests start the
 * program, in its window or in quiet mode, on a damaged package and compare the files before and
 * after. In all of these the manifest is written first and the damage done afterwards, since a
 * later manifest would simply record the damage.
 */
#include "package_manifest.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <tuple>

#include "resource_ids.h"
#include "standin.h"
#include "test_support.h"

namespace {

std::string Hex(const plat::Sha256Digest& digest) {
  std::string hex;
  char pair[3];
  for (const uint8_t byte : digest) {
    // Two digits for each byte, so 0x0a gives "0a" and the result has two characters per byte. The
    // third place in pair is for the closing zero.
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// sha256sum's digest of a file: the reference the platform is held to.
std::string Sha256sumOf(const fs::path& file) {
  // The single quotes let the path hold blanks, but it must not hold a quote itself. Nor may it
  // hold a backslash or a line feed, for which sha256sum puts a backslash before the digest.
  const std::string command = "sha256sum '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[65] = {};
  // The output starts with the 64 hex digits, and the file name after them is left unread. If the
  // command prints less, the result is shorter and the comparison fails.
  const std::size_t got = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, got);
}

TEST(FileSha256, AgreesWithSha256sum) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // More than one read of the platform's buffer.
      {std::string(200000, 'x') + "end", ""},
  };
  for (const auto& [bytes, known] : cases) {
    TempDir dir;
    WriteBytes(dir.path() / "f.bin", bytes);
    plat::Sha256Digest digest{};
    ASSERT_TRUE(plat::FileSha256(WinPath(dir.path() / "f.bin"), digest));
    EXPECT_EQ(Hex(digest), Sha256sumOf(dir.path() / "f.bin"));
    // The long input has no digest written down here, so sha256sum alone judges it.
    if (!known.empty()) {
      EXPECT_EQ(Hex(digest), known);
    }
  }
}

TEST(FileSha256, MissingFileOrFolderGivesFalseAndWhy) {
  TempDir dir;
  plat::Sha256Digest digest{};
  EXPECT_FALSE(plat::FileSha256(WinPath(dir.path() / "none.bin"), digest));
  // The error code belongs to the latest failure, so it is read before the next call replaces it.
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
  EXPECT_FALSE(plat::FileSha256(WinPath(dir.path()), digest));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // An exit code is 0 to 255, so -1 stands apart for a shell that did not end normally or could
  // not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A small package: nested folders, a name with a blank, an instal.log at
// the top (left out) and one below it (a file like any other).
fs::path MakePackage(const fs::path& root) {
  // Six files, of which a manifest lists five; the tests below count on that number for their line
  // numbers.
  const fs::path pkg = root / "pkg";
  WriteBytes(pkg / "setup.ini", "Copy Dms\\*\r\nSetVer\r\n");
  WriteBytes(pkg / "Dms" / "Library" / "a.dat", "a");
  WriteBytes(pkg / "Dms" / "Library" / "deep" / "b c.dat", "b c");
  WriteBytes(pkg / "Dms" / "Wizard" / "english" / "Start.wiz", "start");
  WriteBytes(pkg / "Dms" / "instal.log", "kept");
  WriteBytes(pkg / "instal.log", "rewritten at every start");
  return pkg;
}

TEST(Manifest, WrittenInSha256sumsFormatThatSha256sumVerifies) {
  TempDir root;
  const fs::path pkg = MakePackage(root.path());
  int listed = 0;
  manifest::Problem failure;
  ASSERT_TRUE(manifest::Write(WinPath(pkg), listed, failure))
      << manifest::Describe(failure);
  EXPECT_EQ(listed, 5);
  // The listed paths are relative, so the check runs inside the package folder. With --strict a
  // malformed line also makes sha256sum fail, and --quiet drops the line it prints for each good
  // file.
  EXPECT_EQ(Shell("cd '" + pkg.string() +
                  "' && sha256sum --strict --quiet -c manifest.sha256"),
            0);
  const std::string text = ReadBytes(pkg / "manifest.sha256");
  // Lower-case digits, exactly two blanks and a bare line feed; a carriage return is refused.
  const std::regex line("[0-9a-f]{64}  [^\\r\\n]+\\n");
  std::vector<std::string> paths;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at) + 1;
    const std::string one = text.substr(at, end - at);
    EXPECT_TRUE(std::regex_match(one, line)) << one;
    // The path starts at 66, after 64 digits and two blanks, and the line feed is dropped. The
    // line for setup.ini has 76 characters, and 76 - 67 leaves the 9 of its name.
    paths.push_back(one.substr(66, one.size() - 67));
    at = end;
  }
  // Ordered by byte value, so capitals come before small letters: "Dms/Wizard" precedes
  // "Dms/instal.log", and setup.ini is last.
  const std::vector<std::string> expected = {
      "Dms/Library/a.dat", "Dms/Library/deep/b c.dat",
      "Dms/Wizard/english/Start.wiz", "Dms/instal.log", "setup.ini"};
  EXPECT_EQ(paths, expected);
  // Written twice, the same bytes: the order does not depend on the disk.
  ASSERT_TRUE(manifest::Write(WinPath(pkg), listed, failure));
  // At the second writing the first manifest already lies in the package, so equal bytes also show
  // that a manifest does not list itself.
  EXPECT_EQ(ReadBytes(pkg / "manifest.sha256"), text);
  EXPECT_EQ(manifest::Verify(WinPath(pkg), false).state,
            manifest::State::Whole);
}

// A name sha256sum escapes: both read the other's line.
TEST(Manifest, NameWithALineFeedIsEscapedAsSha256sumDoes) {
  TempDir root;
  const fs::path pkg = MakePackage(root.path());
  WriteBytes(pkg / "odd\nname", "odd");
  int listed = 0;
  manifest::Problem failure;
  ASSERT_TRUE(manifest::Write(WinPath(pkg), listed, failure));
  // The line feed in the name appears as a backslash and the letter n, which keeps the entry on
  // one line. The two blanks in front tie the match to the start of the path.
  EXPECT_NE(ReadBytes(pkg / "manifest.sha256").find("  odd\\nname\n"),
            std::string::npos);
  EXPECT_EQ(Shell("cd '" + pkg.string() +
                  "' && sha256sum --strict --quiet -c manifest.sha256"),
            0);
  EXPECT_EQ(manifest::Verify(WinPath(pkg), false).state,
            manifest::State::Whole);
}

// One row of the table: act harms the package folder after its manifest was written, and state and
// problems are what Verify must then report. In problems, line is 0 for a fault in a file and
// counts from 1 for a fault in the manifest's own text.
struct Damage {
  const char* name;
  std::function<void(const fs::path&)> act;
  manifest::State state;
  // Every problem, in path order: fault, path, line.
  std::vector<std::tuple<manifest::Fault, std::string, int>> problems;
};

using manifest::Fault;

const std::vector<Damage>& Damages() {
  // Built at the first call, so the table is ready whenever the test suite asks for it during
  // startup.
  static const std::vector<Damage> damages = {
      {"Whole", [](const fs::path&) {}, manifest::State::Whole, {}},
      {"NoManifest",
       [](const fs::path& p) { fs::remove(p / "manifest.sha256"); },
       manifest::State::Absent,
       {}},
      {"LogRewritten",
       [](const fs::path& p) { WriteBytes(p / "instal.log", "other"); },
       manifest::State::Whole,
       {}},
      {"Changed",
       [](const fs::path& p) { WriteBytes(p / "Dms/Library/a.dat", "A"); },
       manifest::State::Damaged,
       {{Fault::Changed, "Dms/Library/a.dat", 0}}},
      {"Missing",
       [](const fs::path& p) { fs::remove(p / "Dms/Library/deep/b c.dat"); },
       manifest::State::Damaged,
       {{Fault::Missing, "Dms/Library/deep/b c.dat", 0}}},
      {"Unlisted",
       [](const fs::path& p) { WriteBytes(p / "Dms/new.dat", "new"); },
       manifest::State::Damaged,
       {{Fault::Unlisted, "Dms/new.dat", 0}}},
      {"ThreeAtOnce",
       [](const fs::path& p) {
         // Done in another order than the problems are expected in, so the path order has to come
         // from Verify.
         WriteBytes(p / "setup.ini", "SetVer\r\n");
         fs::remove(p / "Dms/Library/a.dat");
         WriteBytes(p / "Dms/Library/z.dat", "z");
       },
       manifest::State::Damaged,
       {{Fault::Missing, "Dms/Library/a.dat", 0},
        {Fault::Unlisted, "Dms/Library/z.dat", 0},
        {Fault::Changed, "setup.ini", 0}}},
      {"GarbageLine",
       [](const fs::path& p) {
         WriteBytes(p / "manifest.sha256",
                    ReadBytes(p / "manifest.sha256") + "not a line\n");
       },
       manifest::State::Damaged,
       {{Fault::BadLine, "manifest.sha256", 6}}},
      {"PathLeavingThePackage",
       [](const fs::path& p) {
         WriteBytes(p / "manifest.sha256",
                    std::string(64, '0') + "  ../setup.ini\n" +
                        ReadBytes(p / "manifest.sha256"));
       },
       manifest::State::Damaged,
       {{Fault::BadLine, "manifest.sha256", 1}}},
      {"ListedTwice",
       [](const fs::path& p) {
         const std::string text = ReadBytes(p / "manifest.sha256");
         WriteBytes(p / "manifest.sha256",
                    text + text.substr(0, text.find('\n') + 1));
       },
       manifest::State::Damaged,
       {{Fault::ListedTwice, "manifest.sha256", 6}}},
      // As `find . -type f | xargs sha256sum` and a Windows editor leave it.
      {"DotSlashAndCrLf",
       [](const fs::path& p) {
         std::string text = ReadBytes(p / "manifest.sha256");
         std::string edited;
         for (std::size_t at = 0; at < text.size();) {
           const std::size_t end = text.find('\n', at);
           // Keeps the 66 characters of digest and blanks, puts "./" before the path and ends the
           // line with CR LF. The path's length leaves out the line feed at end, so "setup.ini"
           // becomes "./setup.ini". Verify has to accept both changes.
           edited += text.substr(at, 66) + "./" +
                     text.substr(at + 66, end - at - 66) + "\r\n";
           at = end + 1;
         }
         WriteBytes(p / "manifest.sha256", edited);
       },
       manifest::State::Whole,
       {}},
  };
  return damages;
}

class DamagedPackage : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedPackage, IsToldFileByFileInPathOrder) {
  const Damage& d = GetParam();
  TempDir root;
  const fs::path pkg = MakePackage(root.path());
  int listed = 0;
  manifest::Problem failure;
  ASSERT_TRUE(manifest::Write(WinPath(pkg), listed, failure));
  d.act(pkg);
  // With false, Verify gathers every problem; with true, below, it stops after one.
  const manifest::Verdict all = manifest::Verify(WinPath(pkg), false);
  EXPECT_EQ(all.state, d.state);
  std::vector<std::tuple<Fault, std::string, int>> got;
  for (const manifest::Problem& p : all.problems)
    got.emplace_back(p.fault, p.path, p.line);
  EXPECT_EQ(got, d.problems);
  // The program stops at the first.
  const manifest::Verdict first = manifest::Verify(WinPath(pkg), true);
  EXPECT_EQ(first.state, d.state);
  // Even with several faults just one is returned, and it must be the first in path order. A whole
  // package or one without a manifest gives none.
  ASSERT_EQ(first.problems.size(), d.problems.empty() ? 0u : 1u);
  if (!d.problems.empty()) {
    EXPECT_EQ(first.problems[0].path, std::get<1>(d.problems[0]));
    EXPECT_EQ(first.problems[0].fault, std::get<0>(d.problems[0]));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedPackage, ::testing::ValuesIn(Damages()),
                         [](const auto& row) { return row.param.name; });

// A manifest that cannot be read proves nothing: the package is damaged.
TEST(Manifest, UnreadableManifestIsAProblemWithTheSystemsCode) {
  TempDir root;
  const fs::path pkg = MakePackage(root.path());
  // A folder under the manifest's name exists but cannot be read as a file. That must not count as
  // Absent, the state of a package without a manifest.
  fs::create_directories(pkg / "manifest.sha256");
  const manifest::Verdict verdict = manifest::Verify(WinPath(pkg), false);
  EXPECT_EQ(verdict.state, manifest::State::Damaged);
  ASSERT_EQ(verdict.problems.size(), 1u);
  EXPECT_EQ(verdict.problems[0].fault, Fault::Unreadable);
  EXPECT_EQ(verdict.problems[0].path, "manifest.sha256");
  EXPECT_EQ(verdict.problems[0].error, plat::kErrorAccessDenied);
}

// Every file of the engine and the package with its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Folders are entered with a fixed mark in place of content, so a folder made or removed shows
  // up in a comparison too.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[fs::relative(entry.path(), root).string()] =
        entry.is_regular_file() ? ReadBytes(entry.path()) : "<folder>";
  return files;
}

struct WindowCase {
  const char* name;
  std::function<void(InstallationOnDisk&)> damage;
  std::string status;  // after the English text of 131
  std::string logged;  // the path and what is wrong with it
};

class DamagedPackageInTheWindow : public ::testing::TestWithParam<WindowCase> {
};

// The window refuses a damaged package before "Ready": its own status with
// the first bad file, Proceed disabled, the file named in the log, and
// nothing touched.
TEST_P(DamagedPackageInTheWindow, IsRefusedBeforeReady) {
  const WindowCase& c = GetParam();
  standin::SetUiLanguage("en");
  TempDir root;
  // A script with real work to do: if it ran, the copied file or the new version would show in the
  // comparison at the end.
  InstallationOnDisk inst = MakeInstallation(
      root.path(), "version 150\r\n", "Copy Data\\*\r\nMoveMenu\r\nSetVer\r\n");
  WriteBytes(inst.package / "Data" / "x.dat", "x");
  fs::create_directories(inst.engine / "Partition" / "Data");
  fs::create_directories(inst.wizard / "Menu" / "english");
  int listed = 0;
  manifest::Problem failure;
  ASSERT_TRUE(manifest::Write(WinPath(inst.package), listed, failure));
  c.damage(inst);
  // Taken after the damage, so that any difference found later comes from the program.
  auto before = Files(root.path());

  std::string status;
  bool proceed = true;
  // The condition is always true because Proceed is not enabled for a damaged package, and a step
  // waiting for that would wait in vain.
  EXPECT_EQ(RunProgram({{[] { return true; },
                         [&] {
                           status = MainStatus();
                           proceed = MainProceedEnabled();
                           // A click on the disabled button does nothing.
                           standin::Click(standin::FindDialog(IDD_MAIN_DIALOG),
                                          IDC_PROCEED);
                           standin::Click(standin::FindDialog(IDD_MAIN_DIALOG),
                                          IDC_EXIT);
                         }}}),
            0);
  EXPECT_EQ(status, "The upgrade package is damaged: " + c.status);
  EXPECT_FALSE(proceed);
  const std::vector<std::string> log = Lines(ReadBytes(inst.log()));
  const std::vector<std::string> tail = {
      "Veltrana version found : 150",
      "Damaged package : " + WinPath(inst.package) + "\\" + c.logged,
      "Files copied : 0", "Exit Requested"};
  // Guards the step back of four lines from the end of the log.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()), tail);
  auto after = Files(root.path());
  // The program writes its log inside the package, so this one file may differ and is left out on
  // both sides.
  before.erase("pkg/instal.log");
  after.erase("pkg/instal.log");
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedPackageInTheWindow,
    ::testing::Values(
        WindowCase{"Changed",
                   [](InstallationOnDisk& i) {
                     // One byte for another: the size stays the same, and only the digest can
                     // tell.
                     WriteBytes(i.package / "Data" / "x.dat", "y");
                   },
                   "Data\\x.dat",
                   "Data\\x.dat changed since manifest.sha256 was written"},
        WindowCase{"Missing",
                   [](InstallationOnDisk& i) {
                     fs::remove(i.package / "Data" / "x.dat");
                   },
                   "Data\\x.dat",
                   "Data\\x.dat listed in manifest.sha256 but missing"},
        WindowCase{"Unlisted",
                   [](InstallationOnDisk& i) {
                     WriteBytes(i.package / "Data" / "w.dat", "w");
                   },
                   "Data\\w.dat", "Data\\w.dat not listed in manifest.sha256"}),
    [](const auto& row) { return std::string(row.param.name); });

// A whole package with a manifest starts as one without: "Ready".
TEST(PackageManifestAtStart, WholePackageIsReady) {
  standin::SetUiLanguage("en");
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  // A log is already there when the manifest is written, and the start then changes it. The
  // package must still count as whole, because the log at its top is not listed.
  WriteBytes(inst.log(), "earlier run\r\n");
  int listed = 0;
  manifest::Problem failure;
  ASSERT_TRUE(manifest::Write(WinPath(inst.package), listed, failure));
  std::string status;
  EXPECT_EQ(RunProgram({{[] { return true; },
                         [&] {
                           status = MainStatus();
                           standin::Click(standin::FindDialog(IDD_MAIN_DIALOG),
                                          IDC_EXIT);
                         }}}),
            0);
  EXPECT_EQ(status, "Ready");
}

// Quiet mode ends with the status's id and touches nothing.
TEST(PackageManifestAtStart, QuietRunEndsWith131) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "Copy Data\\*\r\nSetVer\r\n");
  WriteBytes(inst.package / "Data" / "x.dat", "x");
  fs::create_directories(inst.engine / "Partition" / "Data");
  int listed = 0;
  manifest::Problem failure;
  ASSERT_TRUE(manifest::Write(WinPath(inst.package), listed, failure));
  WriteBytes(inst.package / "Data" / "x.dat", "changed");
  // Only the engine is compared, since the log in the package does change.
  const auto before = Files(inst.engine);
  // Starts the built program as a process of its own, since quiet mode has no window to drive. The
  // macro is a string literal that joins with its neighbours into one command. The exit code
  // equals the id of the "package is damaged" text in the message table.
  EXPECT_EQ(
      Shell("'" VELTRANA_UPGRADE_PROGRAM "' /quiet </dev/null >/dev/null 2>&1"),
      131);
  EXPECT_EQ(Files(inst.engine), before);
  const std::vector<std::string> log = Lines(ReadBytes(inst.log()));
  ASSERT_GE(log.size(), 3u);
  // Third from the end, as two more lines follow it in the log.
  EXPECT_EQ(log[log.size() - 3], "Damaged package : " + WinPath(inst.package) +
                                     "\\Data\\x.dat changed since "
                                     "manifest.sha256 was written");
}

}  // namespace
