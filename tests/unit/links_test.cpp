// Links that a plain user plants in the package or the log folder, on the
// stand-in, where links of every kind can be made (Wine shows only some).
#include <gtest/gtest.h>

#include <string>

#include "file_operations.h"
#include "install_log.h"
#include "platform.h"
#include "test_support.h"

namespace {

// What the user plants at a name before the run opens it.
enum class Plant {
  Nothing,
  PlainFile,
  FileLink,
  MissingLink,
  FolderLink,
  HardLink
};

// A file outside that the planted name can lead to, and the folder that
// holds the name.
struct LogFolder {
  TempDir dir;
  fs::path victim() const { return dir.path() / "outside" / "victim.txt"; }
  fs::path missing() const { return dir.path() / "outside" / "made.txt"; }
  fs::path folder() const { return dir.path() / "outside" / "folder"; }
  fs::path name() const { return dir.path() / "pkg" / "instal.log"; }

  LogFolder() {
    fs::create_directories(folder());
    fs::create_directories(dir.path() / "pkg");
    WriteBytes(victim(), "root's own\r\n");
  }
  void Put(Plant plant) const {
    switch (plant) {
      case Plant::Nothing:
        break;
      case Plant::PlainFile:
        WriteBytes(name(), "an earlier run\r\n");
        break;
      case Plant::FileLink:
        fs::create_symlink(victim(), name());
        break;
      case Plant::MissingLink:
        fs::create_symlink(missing(), name());
        break;
      case Plant::FolderLink:
        fs::create_directory_symlink(folder(), name());
        break;
      case Plant::HardLink:
        fs::create_hard_link(victim(), name());
        break;
    }
  }
  // Nothing that the name led to was touched or made.
  void ExpectOutsideUntouched(const char* what) const {
    EXPECT_EQ(ReadBytes(victim()), "root's own\r\n") << what;
    EXPECT_EQ(fs::hard_link_count(victim()), 1u) << what;
    EXPECT_FALSE(fs::exists(missing())) << what;
    EXPECT_TRUE(fs::is_empty(folder())) << what;
  }
};

// instal.log: whatever stood at the name, the log is a new plain file there
// and what a link led to keeps its bytes.
TEST(LogLinks, InstalLogIsMadeNewInPlaceOfALink) {
  const struct {
    const char* what;
    Plant plant;
  } cases[] = {
      {"none", Plant::Nothing},
      {"plain file", Plant::PlainFile},
      {"link to a file", Plant::FileLink},
      {"link to nothing", Plant::MissingLink},
      {"link to a folder", Plant::FolderLink},
      {"another name of a file", Plant::HardLink},
  };
  for (const auto& c : cases) {
    const LogFolder place;
    place.Put(c.plant);
    InstallLog log;
    log.Open(WinPath(place.name()));
    EXPECT_EQ(log.state(), InstallLog::State::Open) << c.what;
    log.Line("R\xE9pertoire d'installation");
    log.Close();
    EXPECT_FALSE(fs::is_symlink(place.name())) << c.what;
    EXPECT_EQ(fs::hard_link_count(place.name()), 1u) << c.what;
    EXPECT_EQ(ReadBytes(place.name()), "R\xE9pertoire d'installation\r\n")
        << c.what;
    place.ExpectOutsideUntouched(c.what);
  }
}

// The /log copy: appended to a plain file or made; anything else refused,
// and nothing written anywhere.
TEST(LogLinks, LogCopyTakesOnlyAPlainFileOrNone) {
  const struct {
    const char* what;
    Plant plant;
    bool opens;
    const char* before;
  } cases[] = {
      {"none", Plant::Nothing, true, ""},
      {"plain file", Plant::PlainFile, true, "an earlier run\r\n"},
      {"link to a file", Plant::FileLink, false, nullptr},
      {"link to nothing", Plant::MissingLink, false, nullptr},
      {"link to a folder", Plant::FolderLink, false, nullptr},
      {"another name of a file", Plant::HardLink, false, nullptr},
  };
  for (const auto& c : cases) {
    const LogFolder place;
    place.Put(c.plant);
    LogCopy copy;
    EXPECT_EQ(copy.Open(WinPath(place.name())), c.opens) << c.what;
    if (c.opens) {
      copy.WriteLine("==== exit code 0");
      copy.Close();
      EXPECT_EQ(ReadBytes(place.name()),
                std::string(c.before) + "==== exit code 0\r\n")
          << c.what;
    } else {
      EXPECT_EQ(plat::GetLastError(), plat::kErrorLinkRefused) << c.what;
      EXPECT_TRUE(fs::is_symlink(place.name()) ||
                  fs::hard_link_count(place.name()) == 2u)
          << c.what;
    }
    if (c.plant != Plant::HardLink) place.ExpectOutsideUntouched(c.what);
    EXPECT_EQ(ReadBytes(place.victim()), "root's own\r\n") << c.what;
  }
}

// A package with links in it, copied into an engine.
class CopyLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(P("pkg/Src/Inner"));
    fs::create_directories(P("secret"));
    fs::create_directories(P("eng"));
    WriteBytes(P("pkg/Src/a.txt"), "a");
    WriteBytes(P("pkg/Src/Inner/b.txt"), "b");
    WriteBytes(P("secret/key.txt"), "root only");
    std::string package;
    ASSERT_TRUE(plat::FinalPathOf(W("pkg"), package));
    run().SetPackageFolder(package);
    run().log().Open(W("instal.log"));
  }
  ::Run& run() { return test_.run; }
  fs::path P(const std::string& relative) const {
    return dir_.path() / relative;
  }
  std::string W(const std::string& relative) const {
    return WinPath(P(relative));
  }
  std::string Log() const { return ReadBytes(P("instal.log")); }

  TempDir dir_;
  TestRun test_;
};

// A source is followed where its link stays in the package, never out.
TEST_F(CopyLinks, ASourceLinkOutOfThePackageFailsTheCopyAndNamesIt) {
  const struct {
    const char* what;
    std::string link;  // below pkg/Src
    fs::path target;
    bool folder;
    bool copies;
    std::string line;  // what the log holds
  } cases[] = {
      {"file link out", "key.txt", P("secret/key.txt"), false, false,
       "failed copy file " + W("pkg/Src/key.txt") + " to " +
           W("eng/Dst/key.txt") +
           " - source file leads outside the package to " +
           W("secret/key.txt")},
      {"folder link out", "Loot", P("secret"), true, false,
       "failed copy folder " + W("pkg/Src/Loot") + " to " + W("eng/Dst/Loot") +
           " - source folder leads outside the package to " + W("secret")},
      {"file link inside", "again.txt", P("pkg/Src/a.txt"), false, true,
       "copy file " + W("pkg/Src/again.txt") + " to " + W("eng/Dst/again.txt")},
      {"folder link inside", "Twin", P("pkg/Src/Inner"), true, true,
       "copy file " + W("pkg/Src/Twin/b.txt") + " to " +
           W("eng/Dst/Twin/b.txt")},
  };
  for (const auto& c : cases) {
    fs::remove_all(P("eng/Dst"));
    fs::create_directories(P("eng/Dst"));
    if (c.folder)
      fs::create_directory_symlink(c.target, P("pkg/Src/" + c.link));
    else
      fs::create_symlink(c.target, P("pkg/Src/" + c.link));
    for (const int threads : {1, 4}) {
      run().SetCopyThreads(threads);
      const std::string before = Log();
      EXPECT_EQ(CopyTree(run(), W("pkg/Src/*"), W("eng/Dst/*")), c.copies)
          << c.what << " threads " << threads;
      EXPECT_NE(Log().find(c.line, before.size()), std::string::npos)
          << c.what << " threads " << threads << "\n"
          << Log().substr(before.size());
    }
    // The user cannot read it from the engine.
    EXPECT_FALSE(fs::exists(P("eng/Dst/key.txt"))) << c.what;
    EXPECT_FALSE(fs::exists(P("eng/Dst/Loot/key.txt"))) << c.what;
    fs::remove(P("pkg/Src/" + c.link));
  }
  // One file, as Copy gives it.
  fs::create_symlink(P("secret/key.txt"), P("pkg/one.txt"));
  EXPECT_FALSE(CopyOneFile(run(), W("pkg/one.txt"), W("eng/one.txt")));
  EXPECT_NE(Log().find("failed copy file " + W("pkg/one.txt") + " to " +
                       W("eng/one.txt") +
                       " - source file leads outside the package to " +
                       W("secret/key.txt")),
            std::string::npos);
  EXPECT_FALSE(fs::exists(P("eng/one.txt")));
}

// In a folder that takes no new file the copy writes in place: never
// through a link at the destination, which keeps leading where it did.
TEST_F(CopyLinks, TheCopyInPlaceRefusesALinkAtTheDestination) {
  WriteBytes(P("secret/hosts"), "127.0.0.1 localhost\n");
  // The copy as a user whom the folder's bits bind: 1 when it copied.
  auto copyInClosedFolder = [&] {
    return AsUnprivileged(dir_.path(), [&] {
      fs::permissions(P("eng/Dst"),
                      fs::perms::owner_write | fs::perms::group_write |
                          fs::perms::others_write,
                      fs::perm_options::remove);
      return CopyOneFile(run(), W("pkg/Src/a.txt"), W("eng/Dst/a.txt")) ? 1 : 0;
    });
  };
  const struct {
    const char* what;
    bool hard;
  } cases[] = {{"link", false}, {"another name", true}};
  for (const auto& c : cases) {
    fs::remove_all(P("eng/Dst"));
    fs::create_directories(P("eng/Dst"));
    if (c.hard)
      fs::create_hard_link(P("secret/hosts"), P("eng/Dst/a.txt"));
    else
      fs::create_symlink(P("secret/hosts"), P("eng/Dst/a.txt"));
    EXPECT_EQ(copyInClosedFolder(), 0) << c.what;
    fs::permissions(P("eng/Dst"), fs::perms::owner_write,
                    fs::perm_options::add);
    EXPECT_EQ(ReadBytes(P("secret/hosts")), "127.0.0.1 localhost\n") << c.what;
    EXPECT_NE(Log().find("failed copy file " + W("pkg/Src/a.txt") + " to " +
                         W("eng/Dst/a.txt") + " - unknown error"),
              std::string::npos)
        << c.what;
  }
  // A plain file there is still copied in place.
  fs::remove_all(P("eng/Dst"));
  fs::create_directories(P("eng/Dst"));
  WriteBytes(P("eng/Dst/a.txt"), "old");
  EXPECT_EQ(copyInClosedFolder(), 1);
  fs::permissions(P("eng/Dst"), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(ReadBytes(P("eng/Dst/a.txt")), "a");
}

// A folder link in the engine is the administrator's: followed.
TEST_F(CopyLinks, AFolderLinkInTheEngineIsFollowed) {
  fs::create_directories(P("elsewhere"));
  fs::create_directory_symlink(P("elsewhere"), P("eng/Dst"));
  EXPECT_TRUE(CopyTree(run(), W("pkg/Src/*"), W("eng/Dst/*")));
  EXPECT_EQ(ReadBytes(P("elsewhere/a.txt")), "a");
  EXPECT_EQ(ReadBytes(P("elsewhere/Inner/b.txt")), "b");
}

}  // namespace
