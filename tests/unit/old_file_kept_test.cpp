// Whatever stops a copy, the file it replaces is still whole: no room for
// the temporary file, a temporary name longer than the system takes, a
// source that changes while it is read, a folder that takes no new file.
// Each through the whole program, one file at a time and with the pool.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "file_operations.h"
#include "standin.h"
#include "test_support.h"

namespace {

std::string Bytes(char seed, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(seed + static_cast<char>(i % 53));
  return bytes;
}

// A tmpfs of the test's own at `folder`, in a mount namespace of the
// process's own so that none outlives it; unmounted lazily.
class Volume {
 public:
  Volume(const fs::path& folder, const std::string& options) : folder_(folder) {
    static const bool own = [] {
      if (::unshare(CLONE_NEWNS) != 0) return false;
      return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    fs::create_directories(folder);
    mounted_ = own && ::mount("tmpfs", folder.c_str(), "tmpfs", 0,
                              options.c_str()) == 0;
  }
  ~Volume() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  bool mounted() const { return mounted_; }
  // No room left for another file: as many inodes as it holds.
  bool UseUpInodes() const {
    struct statvfs info {};
    if (::statvfs(folder_.c_str(), &info) != 0) return false;
    const std::string options =
        "nr_inodes=" + std::to_string(info.f_files - info.f_ffree);
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT,
                   options.c_str()) == 0;
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

struct Ending {
  std::string status;
  std::string lastLine;
};

Ending ProceedWith(const InstallationOnDisk& inst, int threads) {
  setenv("VELTRANA_COPY_THREADS", std::to_string(threads).c_str(), 1);
  Ending ending;
  ending.status = ProceedAndExit();
  unsetenv("VELTRANA_COPY_THREADS");
  std::string log = ReadBytes(inst.log());
  // The copy's line: the last but the run's closing lines.
  const std::size_t at = log.rfind("failed copy file ");
  if (at != std::string::npos)
    ending.lastLine = log.substr(at, log.find('\n', at) - at);
  return ending;
}

bool NoTemporaryFile(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (IsTemporaryName(entry.path().filename().string())) return false;
  return true;
}

struct KeptCase {
  const char* name;
  // Given the engine's Data folder, the destination's name; `volume`
  // mounted there (empty: none).
  std::string volume;
  std::string destinationName;
  // After the old file is made, before the run.
  std::function<bool(const fs::path& data, Volume* volume)> fault;
  // The system's text in the failure's log line.
  const char* error;
  std::size_t newSize = std::size_t{2} << 20;
};

std::string LongName(std::size_t size) {
  return std::string(size - 4, 'n') + ".dat";
}

const std::vector<KeptCase>& KeptCases() {
  static const std::vector<KeptCase> cases = {
      {"NoFreeInode", "size=16m", "big.dat",
       [](const fs::path&, Volume* v) { return v->UseUpInodes(); },
       "Disk full."},
      {"FullDiskWithANameAtTheLimit", "size=1m", LongName(255),
       [](const fs::path&, Volume*) { return true; }, "Disk full."},
      {"FullDiskWithAPathAtMaxPath", "size=1m", "",
       [](const fs::path&, Volume*) { return true; }, "Disk full."},
      {"SourceCutShortWhileCopied", "", "big.dat",
       [](const fs::path&, Volume*) {
         static std::atomic<int> reads;
         reads = 0;
         standin::SetReadHook([](const std::string& host, std::size_t wanted) {
           // After the first read, the source is cut to a megabyte.
           if (host.ends_with("/big.dat") && reads++ == 1)
             if (::truncate(host.c_str(), 1 << 20) != 0) std::abort();
           return std::min<std::size_t>(wanted, 64 << 10);
         });
         return true;
       },
       "The file changed while it was open.", std::size_t{6} << 20},
  };
  return cases;
}

class OldFileKept
    : public ::testing::TestWithParam<std::tuple<std::size_t, int>> {};

TEST_P(OldFileKept, AndTheRunFailsThere) {
  const KeptCase& c = KeptCases()[std::get<0>(GetParam())];
  const int threads = std::get<1>(GetParam());
  if (!c.volume.empty() && ::geteuid() != 0)
    GTEST_SKIP() << "volumes are mounted as root only";
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "Copy Data\r\n");
  const fs::path data = inst.engine / "Partition" / "Data";
  std::string name = c.destinationName;
  if (name.empty()) {
    // The destination ends at 258 of MAX_PATH's 259 characters.
    const std::size_t folder = WinPath(data).size() + 1;
    ASSERT_LT(folder + 20, 258u);
    name = LongName(258 - folder);
  }
  std::unique_ptr<Volume> volume;
  if (!c.volume.empty()) {
    volume = std::make_unique<Volume>(data, c.volume);
    if (!volume->mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
  }
  const std::string old = Bytes('o', 512 << 10);
  WriteBytes(data / name, old);
  WriteBytes(inst.package / "Data" / name, Bytes('n', c.newSize));
  ASSERT_TRUE(c.fault(data, volume.get()));
  const Ending ending = ProceedWith(inst, threads);
  standin::SetReadHook(nullptr);
  EXPECT_NE(ending.status, "Done");
  EXPECT_NE(ending.status.find("Copy Data"), std::string::npos)
      << ending.status;
  const std::string line =
      "failed copy file " + WinPath(inst.package / "Data" / name) + " to " +
      WinPath(data / name) + " - unknown error - system returns " + c.error;
  EXPECT_EQ(ending.lastLine.substr(0, line.size()), line);
  EXPECT_TRUE(ReadBytes(data / name) == old) << "the old file is torn";
  EXPECT_TRUE(NoTemporaryFile(data));
  // With room and a source that holds still, the same copy goes through.
  volume.reset();
  WriteBytes(data / name, old);
  WriteBytes(inst.package / "Data" / name, Bytes('n', c.newSize));
  EXPECT_EQ(ProceedWith(inst, threads).status, "Done");
  EXPECT_TRUE(ReadBytes(data / name) == Bytes('n', c.newSize));
  EXPECT_TRUE(NoTemporaryFile(data));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OldFileKept,
    ::testing::Combine(::testing::Range(std::size_t{0}, KeptCases().size()),
                       ::testing::Values(1, 4)),
    [](const ::testing::TestParamInfo<std::tuple<std::size_t, int>>& p) {
      return std::string(KeptCases()[std::get<0>(p.param)].name) +
             (std::get<1>(p.param) == 1 ? "OneAtATime" : "Pool");
    });

// The temporary name always fits where the destination does: beside it
// with our suffix, else a short name in the same folder.
TEST(TemporaryNames, FitTheLongestPathAndName) {
  const std::string folder = "C:\\" + std::string(200, 'f') + "\\";
  const struct {
    std::string destination;
    bool beside;
  } cases[] = {
      {"C:\\e\\a.dll", true},
      {folder + std::string(40, 'a'), true},    // 244 + 13 = 257
      {folder + std::string(50, 'a'), false},   // passes 259
      {"C:\\" + std::string(243, 'a'), false},  // a name past 255
      {"C:\\" + std::string(242, 'a'), true},   // 255 exactly
  };
  for (const auto& c : cases) {
    const std::string made = TemporaryName(c.destination, 0x89abcdef);
    const std::string name = FileNamePart(made);
    EXPECT_EQ(DirectoryPart(made), DirectoryPart(c.destination));
    EXPECT_LT(made.size(), 260u) << made;
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(IsTemporaryName(name)) << name;
    EXPECT_EQ(IsTemporaryNameOf(name, FileNamePart(c.destination)), c.beside)
        << name;
    EXPECT_NE(TemporaryName(c.destination, 0x12345678), made);
  }
  // Only names of exactly our form.
  for (const char* other :
       {"a.dll.~vu", "a.dll.~vu-", "a.dll.~vu-0123456", "a.dll.~vu-0123456g",
        "a.dll.~vu-0123ABCD", "a.dll.~vu-012345678", ".~vu-01234567", "~vu-",
        "~vu-0123456789", "x~vu-1234"})
    EXPECT_FALSE(IsTemporaryName(other)) << other;
  EXPECT_NE(NewTemporaryToken(), NewTemporaryToken());
}

// What a stopped run left is cleared; a file of another form, one that a
// link leads to and a folder stay, whoever made them.
TEST(TemporaryNames, OnlyOursAreCleared) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "Copy Data\r\n");
  const fs::path data = inst.engine / "Partition" / "Data";
  WriteBytes(inst.package / "Data" / "a.dll", "new");
  WriteBytes(inst.package / "Data" / "Sub" / "b.dll", "new b");
  WriteBytes(data / "a.dll", "old");
  WriteBytes(root.path() / "secret", "secret");
  const char* theirs[] = {"a.dll.~vu", "a.dll.~vu-zz", "a.dll.~vu-1234567",
                          "a.dll.~vu-0123ABCD", "Sub/b.dll.~vu"};
  for (const char* name : theirs) WriteBytes(data / name, name);
  fs::create_symlink(root.path() / "secret", data / "a.dll.~vu-0123abcd");
  fs::create_directories(data / "a.dll.~vu-76543210");
  const char* left[] = {"a.dll.~vu-89abcdef", "~vu-0f0f0f0f",
                        "Sub/b.dll.~vu-00000000", "gone.dll.~vu-11111111"};
  for (const char* name : left) WriteBytes(data / name, "part of a file");
  for (int threads : {1, 4}) {
    EXPECT_EQ(ProceedWith(inst, threads).status, "Done") << threads;
    for (const char* name : theirs)
      EXPECT_EQ(ReadBytes(data / name), name) << threads;
    for (const char* name : left) EXPECT_FALSE(fs::exists(data / name)) << name;
    EXPECT_EQ(ReadBytes(root.path() / "secret"), "secret");
    EXPECT_TRUE(fs::is_symlink(data / "a.dll.~vu-0123abcd"));
    EXPECT_TRUE(fs::is_directory(data / "a.dll.~vu-76543210"));
    EXPECT_EQ(ReadBytes(data / "a.dll"), "new");
    EXPECT_EQ(ReadBytes(data / "Sub" / "b.dll"), "new b");
  }
}

// Where the folder takes no new file the copy is made in place; room for
// the new content is had first, so a full disk fails before a byte changes.
TEST(InPlace, ReservesTheRoomBeforeAByteChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "volumes are mounted as root only";
  TempDir root;
  fs::create_directories(root.path() / "eng");
  Volume volume(root.path() / "eng", "size=1m");
  if (!volume.mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
  const std::string old = Bytes('o', 256 << 10);
  WriteBytes(root.path() / "eng" / "a.dat", old);
  WriteBytes(root.path() / "pkg" / "big.dat", Bytes('n', 2 << 20));
  WriteBytes(root.path() / "pkg" / "fits.dat", Bytes('f', 512 << 10));
  const fs::path log = root.path() / "copy.log";
  const int result = AsUnprivileged(root.path(), [&] {
    TestRun test;
    test.run.log().Open(WinPath(log));
    fs::permissions(root.path() / "eng",
                    fs::perms::owner_write | fs::perms::group_write |
                        fs::perms::others_write,
                    fs::perm_options::remove);
    const std::string to = WinPath(root.path() / "eng" / "a.dat");
    int wrong = 0;
    if (CopyOneFile(test.run, WinPath(root.path() / "pkg" / "big.dat"), to))
      wrong |= 1;
    if (ReadBytes(root.path() / "eng" / "a.dat") != old) wrong |= 2;
    if (!CopyOneFile(test.run, WinPath(root.path() / "pkg" / "fits.dat"), to))
      wrong |= 4;
    return wrong;
  });
  EXPECT_EQ(result, 0);
  EXPECT_NE(ReadBytes(log).find(" - unknown error - system returns Disk full."),
            std::string::npos)
      << ReadBytes(log);
  EXPECT_TRUE(ReadBytes(root.path() / "eng" / "a.dat") ==
              Bytes('f', 512 << 10));
}

}  // namespace
