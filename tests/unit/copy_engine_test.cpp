// The tree copy with several files at once against the copy one file at a
// time, on a table of faults; folders known by what they are, not by their
// spelling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "file_operations.h"
#include "platform.h"
#include "run.h"
#include "standin.h"
#include "test_support.h"

namespace {

// The status the copy showed last.
class StatusTaker final : public RunReport {
 public:
  void Status(MessageId /*id*/, const std::string& text) override {
    last = text;
  }
  std::string last;
};

// Everything below `dir`: path, and bytes or "<dir>".
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).generic_string();
    files[name] = entry.is_symlink()        ? "<link>"
                  : entry.is_regular_file() ? ReadBytes(entry.path())
                                            : "<dir>";
  }
  return files;
}

bool HoldsTemporaryFile(const std::map<std::string, std::string>& tree) {
  for (const auto& [name, bytes] : tree)
    if (IsTemporaryName(fs::path(name).filename().string())) return true;
  return false;
}

struct Outcome {
  bool ok = false;
  int copied = 0;
  std::string log;
  std::string status;
  std::map<std::string, std::string> engine;
};

struct TreeCase {
  const char* name;
  // Makes pkg/ and eng/ below the folder; the copy is pkg\Src\* to
  // eng\Dst\*.
  std::function<void(const fs::path&)> setup;
  bool copies;  // the copy succeeds
  // A piece of the log that shows the fault is the one meant.
  std::string logHolds;
  std::function<void()> hook = nullptr;
};

Outcome CopyWith(const TreeCase& c, int threads, const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root / "pkg" / "Src");
  fs::create_directories(root / "eng" / "Dst");
  c.setup(root);
  const fs::path log = root.parent_path() / "copy.log";
  const MessageCatalogue catalogue(nullptr);
  StatusTaker report;
  ::Run run(catalogue, report);
  run.log().Open(WinPath(log));
  if (c.hook) c.hook();
  run.SetCopyThreads(threads);
  Outcome out;
  out.ok = CopyTree(run, WinPath(root / "pkg" / "Src") + "\\*",
                    WinPath(root / "eng" / "Dst") + "\\*");
  out.copied = run.filesCopied();
  standin::SetSearchHook(nullptr);
  run.log().Close();
  out.status = report.last;
  out.log = ReadBytes(log);
  out.engine = Tree(root / "eng");
  return out;
}

std::string Bytes(int seed, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (seed + static_cast<int>(i)) % 26);
  return bytes;
}

// Forty files in nested folders, some large enough for several reads.
void Package(const fs::path& root) {
  const fs::path src = root / "pkg" / "Src";
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "F" + std::to_string(i / 10);
    const std::string sub = i % 3 == 0 ? "/Sub" : "";
    WriteBytes(src / (folder + sub) / ("file" + std::to_string(i) + ".dat"),
               Bytes(i, i % 7 == 0 ? 300000 : 100 + 37 * i));
  }
  // What is in the engine already: replaced, or left as it is.
  WriteBytes(root / "eng" / "Dst" / "F1" / "file13.dat", "old thirteen");
  WriteBytes(root / "eng" / "Dst" / "F2" / "keep.dat", "keep");
}

const std::vector<TreeCase>& TreeCases() {
  static const std::vector<TreeCase> cases = {
      {"WholeTree", Package, true, "copy file "},
      {"FolderWhereAFileGoes",
       [](const fs::path& root) {
         Package(root);
         fs::create_directories(root / "eng" / "Dst" / "F2" / "file22.dat" /
                                "x");
       },
       false, " - unknown error - system returns Access denied."},
      {"FileWhereAFolderGoes",
       [](const fs::path& root) {
         Package(root);
         WriteBytes(root / "eng" / "Dst" / "F2" / "Sub", "a file");
       },
       false, " - unknown error - system returns Path not found."},
      {"SourceGoneBeforeItsCopy",
       [](const fs::path& root) {
         Package(root);
         fs::create_symlink("nowhere",
                            root / "pkg" / "Src" / "F1" / "file15.dat");
       },
       false, " - source file does not exist - system returns : "},
      {"SearchBreaksOffPartWay", Package, false, "failed find files ",
       [] {
         standin::SetSearchHook(
             [](const std::string& pattern, std::size_t given) {
               return pattern.ends_with("\\F2\\*") && given == 4 ? 31u : 0u;
             });
       }},
      {"ReadOnlyDestinationReplaced",
       [](const fs::path& root) {
         Package(root);
         fs::permissions(root / "eng" / "Dst" / "F1" / "file13.dat",
                         fs::perms::owner_write, fs::perm_options::remove);
       },
       true, "copy file "},
      {"LinkToTheDestination",
       [](const fs::path& root) {
         Package(root);
         fs::create_directory_symlink(root / "eng",
                                      root / "pkg" / "Src" / "F3" / "Engine");
       },
       false, " - source folder is inside the destination"},
      {"LinkBackUpTheSource",
       [](const fs::path& root) {
         Package(root);
         fs::create_directory_symlink(
             root / "pkg" / "Src", root / "pkg" / "Src" / "F1" / "Sub" / "Up");
       },
       false, " - source folder is inside itself"},
      {"TemporaryFileLeftByAStoppedRun",
       [](const fs::path& root) {
         Package(root);
         WriteBytes(root / "eng" / "Dst" / "F1" /
                        FileNamePart(TemporaryName("file13.dat", 0x1234abcd)),
                    "part of a file");
       },
       true, "copy file "},
  };
  return cases;
}

class TreeFault : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TreeFault, SeveralAtOnceEndsAsOneAtATime) {
  const TreeCase& c = TreeCases()[GetParam()];
  TempDir dir;
  const Outcome one = CopyWith(c, 1, dir.path() / "run");
  EXPECT_EQ(one.ok, c.copies);
  EXPECT_NE(one.log.find(c.logHolds), std::string::npos) << one.log;
  EXPECT_FALSE(HoldsTemporaryFile(one.engine));
  for (int threads : {2, 4, 8}) {
    const Outcome many = CopyWith(c, threads, dir.path() / "run");
    EXPECT_EQ(many.ok, one.ok) << threads;
    EXPECT_EQ(many.copied, one.copied) << threads;
    EXPECT_EQ(many.log, one.log) << threads;
    EXPECT_EQ(many.status, one.status) << threads;
    EXPECT_EQ(many.engine, one.engine) << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TreeFault,
                         ::testing::Range(std::size_t{0}, TreeCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& p) {
                           return std::string(TreeCases()[p.param].name);
                         });

// The pool against the copy one at a time on a full ext4 volume (3 MB,
// blocks of 1 KiB; 20 folders of 10 files, some replacing old ones), its
// free room swept in steps of 40 KiB across the package's size: folders
// take blocks there, and what the pool made ahead must not decide where the
// copy stops. Near full, ext4 gives a file its blocks as they are written,
// not at its flush: files the pool writes side by side would end in more
// pieces, and take more blocks to map them, than the copy one at a time
// makes, were each file's room not taken in one piece first.
TEST(FullExt4, SeveralAtOnceEndsAsOneAtATime) {
  if (::geteuid() != 0) GTEST_SKIP() << "a loop mount needs root";
  TempDir dir;
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own";
  const fs::path image = dir.path() / "ext4.img";
  const fs::path volume = dir.path() / "volume";
  fs::create_directories(volume);
  // Made afresh for each copy, so that both start from the same blocks.
  const std::string mount = "truncate -s 3M '" + image.string() +
                            "' && mkfs.ext4 -q -F -m 0 -b 1024 '" +
                            image.string() +
                            "' >/dev/null 2>&1 && mount -o loop '" +
                            image.string() + "' '" + volume.string() + "'";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), 0); }
  };
  // Small files take their blocks from a store of free blocks kept for each
  // processor (ext4's locality groups): where a file lands would follow the
  // processors the copy happened to run on, and even the copy one at a time
  // would now and then not end alike twice. Without them a file's blocks
  // follow from the free ones alone.
  const std::string oneStore =
      "d=$(findmnt -no SOURCE '" + volume.string() +
      "') && echo 0 >/sys/fs/ext4/${d##*/}/mb_group_prealloc";
  bool tuned = true;
  auto fresh = [&] {
    ::umount2(volume.c_str(), 0);
    fs::remove(image);
    if (std::system(mount.c_str()) != 0) return false;
    tuned = std::system(oneStore.c_str()) == 0;
    if (!tuned) ::umount2(volume.c_str(), 0);
    return tuned;
  };
  if (!fresh()) {
    if (!tuned) GTEST_SKIP() << "no ext4 allocator tuning here";
    GTEST_SKIP() << "no loop mount here";
  }
  const Unmount unmount{volume};

  const fs::path source = dir.path() / "pkg" / "Src";
  uint64_t bytes = 0;
  for (int i = 0; i < 200; ++i) {
    const std::size_t size = 2000 + static_cast<std::size_t>(i * 977 % 9000);
    WriteBytes(source / ("D" + std::to_string(i / 10)) /
                   ("f" + std::to_string(i % 10) + ".dat"),
               Bytes(i, size));
    bytes += size;
  }
  const fs::path log = dir.path() / "copy.log";
  auto copy = [&](int threads, uint64_t room) {
    EXPECT_TRUE(fresh());
    for (int i = 0; i < 200; i += 7)
      WriteBytes(volume / "Dst" / ("D" + std::to_string(i / 10)) /
                     ("f" + std::to_string(i % 10) + ".dat"),
                 Bytes(i + 1, 4000));
    ::sync();
    struct statvfs info {};
    ::statvfs(volume.c_str(), &info);
    const uint64_t free = uint64_t{info.f_bavail} * info.f_frsize;
    if (free > room) {
      const int fd = ::open((volume / "filler").c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      EXPECT_EQ(::fallocate(fd, 0, 0, static_cast<off_t>(free - room)), 0);
      ::close(fd);
    }
    ::sync();
    const MessageCatalogue catalogue(nullptr);
    StatusTaker report;
    ::Run run(catalogue, report);
    fs::remove(log);
    run.log().Open(WinPath(log));
    run.SetCopyThreads(threads);
    Outcome out;
    out.ok =
        CopyTree(run, WinPath(source) + "\\*", WinPath(volume / "Dst") + "\\*");
    out.copied = run.filesCopied();
    run.log().Close();
    out.status = report.last;
    out.log = ReadBytes(log);
    out.engine = Tree(volume / "Dst");
    return out;
  };
  int stopped = 0;
  int through = 0;
  constexpr uint64_t kStep = 40 << 10;
  for (uint64_t room = bytes - 8 * kStep; room <= bytes + 8 * kStep;
       room += kStep) {
    const Outcome one = copy(1, room);
    const Outcome many = copy(4, room);
    (one.ok ? through : stopped) += 1;
    EXPECT_EQ(many.ok, one.ok) << room;
    EXPECT_EQ(many.copied, one.copied) << room;
    auto last = [](const std::string& text) {
      return text.substr(text.rfind("\r\n", text.size() - 5) + 2);
    };
    EXPECT_TRUE(many.log == one.log)
        << room << ": " << last(many.log) << " against " << last(one.log);
    EXPECT_EQ(many.status, one.status) << room;
    EXPECT_TRUE(many.engine == one.engine) << room;
    EXPECT_FALSE(HoldsTemporaryFile(one.engine)) << room;
  }
  // The sweep crosses from the copies that stop to those that go through.
  EXPECT_GT(stopped, 0);
  EXPECT_GT(through, 0);
}

class CopyIdentity : public ::testing::Test {
 protected:
  void SetUp() override { run().log().Open(WinPath(P("copy.log"))); }
  ::Run& run() { return test_.run; }
  fs::path P(const std::string& relative) const {
    return dir_.path() / relative;
  }
  std::string W(const std::string& relative) const {
    return WinPath(P(relative));
  }
  std::string Log() const { return ReadBytes(P("copy.log")); }
  TempDir dir_;
  TestRun test_;
};

// A package unpacked inside the folder it is copied into.
TEST_F(CopyIdentity, SourceInsideItsDestinationCopies) {
  WriteBytes(P("eng/Dms/pkg/Dms/Library/a.txt"), "a");
  WriteBytes(P("eng/Dms/pkg/Dms/b.txt"), "b");
  EXPECT_TRUE(CopyTree(run(), W("eng\\Dms\\pkg\\Dms\\*"), W("eng\\Dms\\*")))
      << Log();
  EXPECT_EQ(ReadBytes(P("eng/Dms/Library/a.txt")), "a");
  EXPECT_EQ(ReadBytes(P("eng/Dms/b.txt")), "b");
  EXPECT_EQ(run().filesCopied(), 2);
}

TEST_F(CopyIdentity, PatternBelowAFileMatchesNothing) {
  WriteBytes(P("pkg/setup.ini"), "Copy x\r\n");
  fs::create_directories(P("eng"));
  EXPECT_TRUE(CopyTree(run(), W("pkg\\setup.ini") + "\\*", W("eng\\*")));
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Tree(P("eng")).size(), 0u);
}

// A link in the package to the engine, whose copy would hold itself: the
// walk stops before any copy of it is made.
TEST_F(CopyIdentity, LinkIntoTheEngineStopsAtOnce) {
  WriteBytes(P("eng/Partition/Dms/tavo.cfg"), "cfg");
  WriteBytes(P("pkg/Dms/a.txt"), "a");
  fs::create_directory_symlink(P("eng/Partition"), P("pkg/Dms/Back"));
  EXPECT_FALSE(CopyTree(run(), W("pkg\\Dms\\*"), W("eng\\Partition\\Dms\\*")));
  EXPECT_NE(Log().find("failed copy folder " + W("pkg\\Dms\\Back") + " to " +
                       W("eng\\Partition\\Dms\\Back") +
                       " - source folder is inside the destination"),
            std::string::npos)
      << Log();
  EXPECT_FALSE(fs::exists(P("eng/Partition/Dms/Back")));
  EXPECT_EQ(ReadBytes(P("eng/Partition/Dms/a.txt")), "a");
}

// Many machines give a process 1,024 descriptors; a pool holds two a file,
// for the files ahead and two batches. A child under a far lower limit,
// which it cannot raise, copies a tree of many more files than that.
TEST(CopyDescriptors, ATreeCopiesWithinTheProcessLimit) {
  TempDir dir;
  const fs::path source = dir.path() / "pkg" / "Src";
  const fs::path engine = dir.path() / "eng" / "Dst";
  for (int i = 0; i < 1200; ++i)
    WriteBytes(source / ("D" + std::to_string(i / 100)) /
                   ("f" + std::to_string(i) + ".dat"),
               Bytes(i, 100));
  fs::create_directories(engine);
  for (const rlim_t open : {rlim_t{120}, rlim_t{400}}) {
    fs::remove_all(engine);
    fs::create_directories(engine);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{open, open};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
      const MessageCatalogue catalogue(nullptr);
      StatusTaker report;
      ::Run run(catalogue, report);
      run.SetCopyThreads(4);
      const bool ok =
          CopyTree(run, WinPath(source) + "\\*", WinPath(engine) + "\\*");
      ::_exit(ok && run.filesCopied() == 1200 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << open;
    EXPECT_TRUE(Tree(engine) == Tree(source)) << open;
  }
}

}  // namespace
