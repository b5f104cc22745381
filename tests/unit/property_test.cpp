// The checker against the real run, on packages and engines made from a
// seed: per case the checker looks, then the upgrade runs for real on the
// stand-in as an unprivileged user, and the two must agree.
// VELTRANA_PROPERTY_CASES sets the number of cases (tools/property.sh runs
// thousands); each case's seed is its number, so a failure names the case
// that reproduces it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "checker.h"
#include "file_operations.h"
#include "test_support.h"

namespace {

// std::mt19937's output is fixed by the standard; the distributions are not.
class Dice {
 public:
  explicit Dice(uint32_t seed) : random_(seed) {}
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  std::mt19937 random_;
};

constexpr auto kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec;

void Files(Dice& dice, const fs::path& folder, int most) {
  const int count = static_cast<int>(dice.Below(most + 1));
  for (int i = 0; i < count; ++i)
    WriteBytes(folder / ("f" + std::to_string(dice.Below(4)) + ".dat"),
               std::string(dice.Below(3) == 0 ? 0 : dice.Below(9000), 'x'));
}

// Makes the engine and the package of case `seed` under `root`; the script
// is what the package's setup.ini holds.
std::string MakeCase(uint32_t seed, const fs::path& root) {
  Dice dice(seed);
  InstallationOnDisk inst = MakeInstallation(root);
  const fs::path partition = inst.engine / "Partition";
  const fs::path english = inst.package / "Dms" / "Wizard" / "english";
  Files(dice, inst.package / "Data", 3);
  Files(dice, inst.package / "Data" / "Sub", 2);
  Files(dice, english / "Help", 2);
  WriteBytes(inst.package / "Dms" / "Wizard" / "Menu" / "english" / "a.txt",
             "a");
  if (!dice.OneIn(4)) {
    fs::create_directories(partition / "Data");
    Files(dice, partition / "Data", 2);
    if (dice.OneIn(3))
      WriteBytes(partition / "Data" / "f1.dat", std::string(5000, 'o'));
    const fs::path f1 = partition / "Data" / "f1.dat";
    if (dice.OneIn(5) && fs::exists(f1)) {
      // The read-only attribute.
      fs::permissions(f1, fs::perms::owner_read);
      // Another user's, whose attribute the run cannot clear (only root can
      // give a file away).
      if (dice.OneIn(2) && ::geteuid() == 0) {
        fs::permissions(f1, fs::perms::owner_read | fs::perms::group_read |
                                fs::perms::others_read);
        if (::lchown(f1.c_str(), kAnotherUser, kAnotherUser) != 0)
          ADD_FAILURE() << "cannot give " << f1 << " to another user";
      }
    } else if (dice.OneIn(5) && fs::exists(f1) && ::geteuid() == 0) {
      // Another user's and writable by that user only: replaced by a rename
      // where the folder lets us, refused where the copy must go in place.
      if (::lchown(f1.c_str(), kAnotherUser, kAnotherUser) != 0)
        ADD_FAILURE() << "cannot give " << f1 << " to another user";
    }
    if (dice.OneIn(4)) fs::permissions(partition / "Data", kReadOnlyFolder);
  }
  if (!dice.OneIn(3)) fs::create_directories(inst.wizard / "Menu" / "english");
  if (dice.OneIn(4)) fs::create_directories(inst.wizard / "english" / "Menu");
  if (!dice.OneIn(3)) Files(dice, inst.wizard / "english" / "Help", 1);
  if (dice.OneIn(6)) fs::permissions(inst.wizard / "english", kReadOnlyFolder);
  if (dice.OneIn(8))
    fs::permissions(inst.wizard / "veltrana.ver", fs::perms::owner_read);
  if (dice.OneIn(2)) WriteBytes(inst.engine / "vorx.ini", "update 1.51\r\n");

  static const char* const kCommands[] = {
      "Copy Data",
      "Copy Data\\*",
      "Copy Data\\Sub",
      "Copy Data/Sub",
      "Copy Dta\\*",
      "Cpy Data",
      "CopyLang Help",
      "CopyLang Help\\*",
      "MoveMenu",
      "RenameLang Help Aide",
      "RenameLang Help HELP",
      "Copy Dms\\Wizard\\Menu\\english\\a.txt",
      "Copy Deep",
      "TavoInstall Install\\setup 1.51",
      "Copy ..\\pkg\\Data\\f0.dat",
  };
  // Moves and renames between copies of the same folders, where the model
  // must carry what it recorded along: a random part of this sequence.
  static const char* const kMoving[] = {
      "Copy Dms\\Wizard\\Menu\\*",
      "CopyLang Help",
      "MoveMenu",
      "RenameLang Help Aide",
      "CopyLang Help",
      "CopyLang Menu",
      "MoveMenu",
      "CopyLang Aide",
      "Copy Dms\\Wizard\\Menu\\english\\a.txt",
  };
  WriteBytes(english / "Menu" / "m.txt", "m");
  WriteBytes(english / "Aide" / "f0.dat", "aide");
  std::vector<std::string> picked;
  if (dice.OneIn(2)) {
    for (const char* command : kMoving)
      if (!dice.OneIn(4)) picked.push_back(command);
  } else {
    const int commands = 1 + static_cast<int>(dice.Below(5));
    for (int i = 0; i < commands; ++i)
      picked.push_back(
          kCommands[dice.Below(sizeof kCommands / sizeof kCommands[0])]);
  }
  std::string script;
  for (const std::string& command : picked) {
    if (command == "Copy Deep")
      WriteBytes(inst.package / "Deep" / std::string(100, 'L') /
                     (std::string(110 + dice.Below(60), 'f') + ".txt"),
                 "deep");
    if (command.starts_with("TavoInstall")) {
      switch (dice.Below(4)) {
        case 0:  // none: the search fails
          break;
        case 1:
          WriteBytes(inst.package / "Install" / "setup.cmd", "exit 0\n");
          break;
        case 2:
          WriteBytes(inst.package / "Install" / "setup.cmd", "exit 3\n");
          break;
        default:  // not executable
          WriteBytes(inst.package / "Install" / "setup.exe",
                     "#!/bin/sh\nexit 0\n");
          fs::permissions(inst.package / "Install" / "setup.exe",
                          fs::perms::owner_read | fs::perms::owner_write);
      }
    }
    script += command + "\r\n";
  }
  if (!dice.OneIn(10)) script += "SetVer\r\n";
  WriteBytes(inst.package / "setup.ini", script);
  return script;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines,
                                  const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

// The log's failed copy for want of room, as the run writes it.
bool RanOutOfRoom(const std::vector<std::string>& log) {
  constexpr uint32_t kErrorDiskFull = 112;
  // The system's text ends in a line end of its own, which the log's text
  // mode writes as CR CR LF.
  const auto trimmed = [](std::string text) {
    return text.substr(0, text.find_first_of("\r\n"));
  };
  const std::string diskFull =
      " - system returns " + trimmed(SystemErrorText(kErrorDiskFull));
  for (const std::string& line : log)
    if (line.starts_with("failed copy file ") &&
        trimmed(line).ends_with(diskFull))
      return true;
  return false;
}

struct Outcome {
  bool done = false;
  bool byInstaller = false;  // the run failed on the installer's own result
  int exitCode = 0;
  std::string wrong;  // empty when the checker was right
};

// The renames that the checker says fail, each logged by the run.
int RenamesFailing(const CheckReport& report) {
  int failing = 0;
  for (const Finding& f : report.findings)
    failing += f.code == Code::RenameEntryAbsent ||
               f.code == Code::RenameTargetExists ||
               f.code == Code::RenameNotWritable;
  for (const Operation& op : report.operations)
    failing += op.kind == "rename skipped";
  return failing;
}

// Runs in the unprivileged child: the checker, then the run. `stopped`: the
// folders made and files copied are compared also where the run stops.
Outcome CheckThenRun(const fs::path& root, const fs::path& package,
                     bool stopped = false) {
  Outcome outcome;
  const auto before = Snapshot(root);
  const CheckReport report = CheckPackage(MessageCatalogue(nullptr), {});
  outcome.exitCode = ExitCodeOf(report);
  if (Snapshot(root) != before) outcome.wrong += "the checker changed files; ";
  const std::string status = ProceedAndExit();
  outcome.done = status == "Done";
  const auto log = Lines(ReadBytes(package / "instal.log"));
  outcome.byInstaller = !outcome.done && !report.dependsOn.empty() &&
                        !Starting(log, "begin exec ").empty() &&
                        status.find("TavoInstall") != std::string::npos;
  if (!outcome.done && !outcome.byInstaller && outcome.exitCode < 2)
    outcome.wrong += "no error, but the run ends \"" + status + "\"; ";
  if (outcome.done && outcome.exitCode == 2)
    outcome.wrong += "an error, but the run ends \"Done\"; ";
  // Past a copy that runs out of room the dry run goes on, the run not.
  if ((outcome.done || stopped) && !outcome.byInstaller &&
      static_cast<int>(Starting(log, "failed rename ").size()) !=
          RenamesFailing(report))
    outcome.wrong += "other renames failed; ";
  if (outcome.done || (stopped && !outcome.byInstaller)) {
    std::vector<std::string> made;
    std::vector<std::string> copied;
    for (const Operation& op : report.operations) {
      if (op.kind == "make directory")
        made.push_back("make directory " + op.path);
      if (op.kind.find("file") != std::string::npos)
        copied.push_back("copy file " + op.target + " to " + op.path);
    }
    if (Starting(log, "make directory ") != made)
      outcome.wrong += "other folders made; ";
    if (Starting(log, "copy file ") != copied)
      outcome.wrong += "other files copied; ";
    if (outcome.done &&
        (static_cast<int>(made.size()) != report.totals.directoriesMade ||
         Starting(log, "Files copied : ") !=
             std::vector<std::string>{
                 "Files copied : " +
                 std::to_string(report.totals.filesCopied)}))
      outcome.wrong += "other totals; ";
  }
  // The run stops at the first copy that finds no room: the checker's dry
  // run reaches that copy too and must have found the volume too small.
  if (RanOutOfRoom(log) &&
      std::none_of(report.findings.begin(), report.findings.end(),
                   [](const Finding& f) { return f.code == Code::NoRoom; }))
    outcome.wrong += "the run ran out of room, but no " +
                     std::string(RowOf(Code::NoRoom).id) + "; ";
  if (!outcome.wrong.empty()) {
    outcome.wrong += "run: " + status + "\n";
    for (const Finding& f : report.findings)
      outcome.wrong += "  finding " + std::string(RowOf(f.code).id) + " " +
                       std::to_string(f.line) + ": " + f.message + "\n";
    for (const std::string& line : log) outcome.wrong += "  log " + line + "\n";
  }
  return outcome;
}

int CaseCount() {
  const char* value = std::getenv("VELTRANA_PROPERTY_CASES");
  return value == nullptr ? 200 : std::atoi(value);
}

// What one case came to, read back from the unprivileged child.
struct CaseResult {
  bool ran = false;  // the child ran to its end
  bool done = false;
  bool byInstaller = false;
  int exitCode = 0;
  std::string wrong;
};

// Checks and runs the case made under `root` as the unprivileged user.
CaseResult CheckAndRunCase(const fs::path& root, bool stopped = false) {
  const fs::path result = root / "result.txt";
  const fs::path package = root / "pkg";
  const int status = AsUnprivileged(root, [&] {
    const Outcome outcome = CheckThenRun(root, package, stopped);
    WriteBytes(result, std::to_string(outcome.done) + " " +
                           std::to_string(outcome.byInstaller) + " " +
                           std::to_string(outcome.exitCode) + "\n" +
                           outcome.wrong);
    return 0;
  });
  CaseResult out;
  out.ran = status == 0;
  if (!out.ran) return out;
  std::istringstream in(ReadBytes(result));
  int isDone = 0;
  int isInstaller = 0;
  in >> isDone >> isInstaller >> out.exitCode;
  out.done = isDone != 0;
  out.byInstaller = isInstaller != 0;
  std::string why((std::istreambuf_iterator<char>(in)), {});
  if (why.size() > 1) out.wrong = why;
  return out;
}

TEST(Property, CheckerAgreesWithTheRunOnGeneratedCases) {
  const int cases = CaseCount();
  int done = 0;
  int byInstaller = 0;
  int failed = 0;
  int wrong = 0;
  std::map<int, int> codes;
  for (int seed = 1; seed <= cases; ++seed) {
    TempDir root;
    const std::string script =
        MakeCase(static_cast<uint32_t>(seed), root.path());
    const CaseResult result = CheckAndRunCase(root.path());
    ASSERT_TRUE(result.ran) << "case " << seed << " did not run";
    done += result.done;
    byInstaller += result.byInstaller;
    failed += !result.done;
    ++codes[result.exitCode];
    if (!result.wrong.empty()) {
      ++wrong;
      ADD_FAILURE() << "case " << seed << ":\n" << script << result.wrong;
    }
  }
  std::printf(
      "%d cases: the run ended \"Done\" in %d, failed in %d (%d on the "
      "installer's own outcome); checker exit codes 0: %d, 1: %d, 2: %d; "
      "checker wrong in %d\n",
      cases, done, failed, byInstaller, codes[0], codes[1], codes[2], wrong);
}

// Scripts where the checker once told another story than the run: a copy
// of the package's top, which takes the run's own log; renames onto the
// entry's own name or into a missing folder; NUL bytes, which end a word;
// a Ctrl-Z, which ends the script; lines that end in CR alone.
struct AgreementCase {
  const char* name;
  std::string script;
  bool done;     // the run ends "Done"
  int exitCode;  // the checker's
  std::function<void(InstallationOnDisk&)> arrange = [](InstallationOnDisk&) {};
};

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

const std::vector<AgreementCase>& AgreementCases() {
  const auto engineHelp = [](InstallationOnDisk& i) {
    WriteBytes(i.wizard / "english" / "Start.old", "s");
    fs::create_directories(i.wizard / "english" / "HELP");
    WriteBytes(i.wizard / "english" / "a.wiz", "a");
  };
  static const std::vector<AgreementCase> cases = {
      {"CopyStar", "Copy *\r\nSetVer\r\n", true, 0},
      {"CopyStarDotStar", "Copy *.*\r\nSetVer\r\n", true, 0},
      {"CopyStarAStar", "Copy *a*\r\nSetVer\r\n", true, 0},
      {"CopyTheLogByName", "Copy instal.log\r\nSetVer\r\n", true, 0},
      {"CopyStarWithALogOfAnEarlierRun", "Copy *\r\nSetVer\r\n", true, 0,
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "instal.log", "x");
       }},
      {"CopyStarWithNamesAroundTheLog", "Copy *\r\nSetVer\r\n", true, 0,
       [](InstallationOnDisk& i) {
         WriteBytes(i.package / "INSTAL.A", "a");
         WriteBytes(i.package / "instal.lz", "z");
         WriteBytes(i.package / "Instal" / "in.txt", "i");
       }},
      {"RenameOntoItsOwnName", "RenameLang Start.old Start.old\r\nSetVer\r\n",
       true, 0, engineHelp},
      {"RenameOfCaseOnly", "RenameLang HELP Help\r\nSetVer\r\n", true, 0,
       engineHelp},
      {"RenameOfCaseOnlyInAFolderNotWritable",
       "RenameLang HELP Help\r\nSetVer\r\n", true, 0,
       [engineHelp](InstallationOnDisk& i) {
         engineHelp(i);
         fs::permissions(i.wizard / "english", kReadOnlyFolder);
       }},
      {"RenameIntoMissingFolder", "RenameLang a.wiz Menu\\a.wiz\r\nSetVer\r\n",
       true, 1, engineHelp},
      {"RenameIntoAFile", "RenameLang a.wiz Start.old\\a.wiz\r\nSetVer\r\n",
       true, 1, engineHelp},
      {"NulInAKeyword", Bytes("Copy a.txt\r\nCo\0py b.txt\r\nSetVer\r\n"),
       false, 2},
      {"NulAlone", Bytes("Copy a.txt\r\n\0\r\nSetVer\r\n"), false, 2},
      {"NulEndsAnArgument", Bytes("Copy a.txt\0junk\r\nSetVer\r\n"), true, 1},
      {"NulAfterCtrlZ", Bytes("Copy a.txt\r\nSetVer\r\n\x1A\0Cpy\r\n"), true,
       1},
      {"CrOnlyLineEnds", Bytes("Copy a.txt\rCo\0py b.txt\rSetVer\r"), false, 2},
  };
  return cases;
}

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

class Agreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(Agreement, CheckerPredictsTheRun) {
  const AgreementCase& c = GetParam();
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  WriteBytes(inst.package / "a.txt", "a");
  WriteBytes(inst.package / "b.txt", "b");
  WriteBytes(inst.package / "setup.ini", c.script);
  c.arrange(inst);
  const CaseResult result = CheckAndRunCase(root.path(), true);
  ASSERT_TRUE(result.ran);
  EXPECT_EQ(result.done, c.done);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.wrong, "");
}

INSTANTIATE_TEST_SUITE_P(Table, Agreement,
                         ::testing::ValuesIn(AgreementCases()),
                         [](const auto& row) { return row.param.name; });

// A tmpfs of its own at `folder`, roomy at first; unmounted lazily at the
// end of the scope, so that the folder can go even should something still
// hold it, and also when the test fails half way.
class SmallVolume {
 public:
  explicit SmallVolume(const fs::path& folder) : folder_(folder) {
    // The folder keeps the mode it was made with.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return;
    char options[64];
    std::snprintf(options, sizeof options, "size=%llu,mode=%o",
                  static_cast<unsigned long long>(kRoomy),
                  static_cast<unsigned>(info.st_mode & 07777));
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  uint64_t unit() const { return Stat().f_frsize; }
  uint64_t UnitsUsed() const {
    const struct statvfs info = Stat();
    return info.f_blocks - info.f_bfree;
  }
  uint64_t UnitsFree() const { return Stat().f_bavail; }
  // The volume shrinks to what it holds and `spare` units more.
  bool LeaveFree(uint64_t spare) {
    const uint64_t units = UnitsUsed() + spare;
    // A tmpfs of size 0 has no limit at all.
    if (units == 0) return false;
    char options[64];
    std::snprintf(options, sizeof options, "size=%llu",
                  static_cast<unsigned long long>(units * unit()));
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, options) ==
               0 &&
           UnitsFree() == spare;
  }

 private:
  static constexpr uint64_t kRoomy = uint64_t{64} << 20;
  struct statvfs Stat() const {
    struct statvfs info {};
    ::statvfs(folder_.c_str(), &info);
    return info;
  }
  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

// The allocation units that the package's files take: about as much room as
// the copies can want (a file copied twice may want more).
uint64_t UnitsOfFiles(const fs::path& folder, uint64_t unit) {
  uint64_t units = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) units += (entry.file_size() + unit - 1) / unit;
  return units;
}

// The volumes go into a mount namespace of this process's own, so that
// none outlives it even when it is killed before it can unmount them; where
// there can be none, the guards still unmount them.
void MountHereOnly() {
  if (::unshare(CLONE_NEWNS) == 0)
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

int FullVolumeCaseCount() {
  // Each case mounts a volume of its own: half as many as the others.
  return std::max(1, CaseCount() / 2);
}

// The same cases with the engine on a volume of its own that has little room
// left: none, as much as the package's files take, or any number of units in
// between, so that copies fit exactly, stop part way, or stop at once. The
// unprivileged run is handed the volume with the rest of the tree.
TEST(Property, CheckerAgreesWithTheRunOnFullVolumes) {
  if (::geteuid() != 0) GTEST_SKIP() << "full volumes are mounted as root only";
  MountHereOnly();
  const int cases = FullVolumeCaseCount();
  int done = 0;
  int doneWithNoUnitLeft = 0;
  int byInstaller = 0;
  int outOfRoomAtOnce = 0;
  int outOfRoomPartWay = 0;
  int failedOtherwise = 0;
  int wrong = 0;
  for (int seed = 1; seed <= cases; ++seed) {
    TempDir root;
    const fs::path engine = root.path() / "Tavo";
    fs::create_directory(engine);
    SmallVolume volume(engine);
    if (!volume.mounted()) {
      ASSERT_EQ(seed, 1) << "the volume of case " << seed
                         << " could not be mounted: " << volume.error();
      GTEST_SKIP() << "no tmpfs could be mounted (" << volume.error()
                   << "): no full volumes";
    }
    const std::string script =
        MakeCase(static_cast<uint32_t>(seed), root.path());
    // Dice of their own, so that each case is the one of the same seed above.
    Dice dice(static_cast<uint32_t>(seed) ^ 0x5EEDF00Du);
    const uint64_t most = UnitsOfFiles(root.path() / "pkg", volume.unit());
    uint64_t spare = 0;
    switch (dice.Below(4)) {
      case 0:
        break;
      case 1:
        spare = most;
        break;
      default:
        spare = dice.Below(static_cast<uint32_t>(most) + 1);
    }
    ASSERT_TRUE(volume.LeaveFree(spare))
        << "case " << seed << ": the volume cannot shrink to " << spare
        << " free units";
    const CaseResult result = CheckAndRunCase(root.path());
    ASSERT_TRUE(result.ran) << "full-volume case " << seed << " did not run";
    const auto log = Lines(ReadBytes(root.path() / "pkg" / "instal.log"));
    done += result.done;
    doneWithNoUnitLeft += result.done && volume.UnitsFree() == 0;
    byInstaller += result.byInstaller;
    if (!result.done && RanOutOfRoom(log)) {
      if (Starting(log, "copy file ").empty())
        ++outOfRoomAtOnce;
      else
        ++outOfRoomPartWay;
    } else if (!result.done) {
      ++failedOtherwise;
    }
    if (!result.wrong.empty()) {
      ++wrong;
      ADD_FAILURE() << "full-volume case " << seed << " (" << spare << " of "
                    << most << " units of " << volume.unit()
                    << " bytes free):\n"
                    << script << result.wrong;
    }
  }
  std::printf(
      "%d cases on full volumes: the run ended \"Done\" in %d (%d with no "
      "unit left), ran out of room at the first copy in %d and part way in "
      "%d, failed otherwise in %d (%d on the installer's own outcome); "
      "checker wrong in %d\n",
      cases, done, doneWithNoUnitLeft, outOfRoomAtOnce, outOfRoomPartWay,
      failedOtherwise, byInstaller, wrong);
}

}  // namespace
