#include "file_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform.h"
#ifdef VELTRANA_STANDIN
#include "standin.h"
#endif
#include "test_support.h"

namespace {

// The directory part keeps its backslash, so the two parts put together give the path back:
// "C:\a\" and "b.txt". Neither a slash nor a drive's colon splits, so "a/b" and "C:b" are names
// through and through, and a path ending in a backslash has an empty name.
TEST(PathParts, SplitAtTheLastBackslashOnly) {
  struct Case {
    std::string path, directory, name;
  };
  const std::vector<Case> cases = {
      {"C:\\a\\b.txt", "C:\\a\\", "b.txt"},
      {"b.txt", "", "b.txt"},
      {"C:\\a\\", "C:\\a\\", ""},
      {"a/b", "", "a/b"},
      {"", "", ""},
      {"C:b", "", "C:b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryPart(c.path), c.directory) << c.path;
    EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
  }
}

// A log of its own in a temp folder, and a place for trees.
class FileOperations : public ::testing::Test {
 protected:
  void SetUp() override { run().log().Open(WinPath(LogPath())); }
  ::Run& run() { return test_.run; }
  fs::path LogPath() const { return dir_.path() / "instal.log"; }
  // The run still has the log open when this reads it, so the checks count on each entry having
  // reached the file by the time the call under test returns.
  std::string Log() const { return ReadBytes(LogPath()); }
  // For the tests' own work on the disk, with forward slashes; W below gives the same place as the
  // program spells it.
  fs::path P(const std::string& relative) const {
    return dir_.path() / relative;
  }
  // Only builds a name and needs nothing on the disk, so patterns with wildcards and paths through
  // missing folders can be made with it too.
  std::string W(const std::string& relative) const {
    return WinPath(P(relative));
  }
  // The text is asked of the platform when the test runs, so the expected lines do not depend on
  // the wording the system has for a code.
  std::string SystemText(uint32_t code) const {
    return plat::FormatSystemMessage(code, false, 512);
  }
  // What a logged system text looks like in the file: its own CR LF
  // becomes CR CR LF in text mode.
  std::string OnDisk(const std::string& text) const {
    // A CR passes through and only the LF grows. The entry's own CR LF is not added here; callers
    // append it, which is why an entry that ends in a system text is followed by an empty line.
    std::string out;
    for (char c : text)
      out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  }

  // Declared before the run so that it is destroyed after it: the run's open log lies in this
  // folder.
  TempDir dir_;
  TestRun test_;
};

TEST_F(FileOperations, MakeDirectoryLogsOnlyWhatItMade) {
  WriteBytes(P("file"), "x");
  fs::create_directories(P("existing"));
  EXPECT_TRUE(MakeDirectory(run(), W("new")));
  EXPECT_TRUE(MakeDirectory(run(), W("existing")));
  // A name already taken by a file counts as success too, and is not logged. The trouble shows
  // only later, when something is to be put below that name.
  EXPECT_TRUE(MakeDirectory(run(), W("file")));
  // One level is made at a time: a missing parent is a failure and is not made on the way.
  EXPECT_FALSE(MakeDirectory(run(), W("missing\\child")));
  EXPECT_TRUE(fs::is_directory(P("new")));
  EXPECT_EQ(Log(), "make directory " + W("new") + "\r\n" +
                       "failed make directory " + W("missing\\child") +
                       " - system returns " +
                       OnDisk(SystemText(plat::kErrorPathNotFound)) + "\r\n");
}

// MoveEntry as Wine's MoveFileA answers it (asked with a probe): a rename
// onto the entry's own name, in any case, succeeds and leaves the name as it
// was on disk; onto another entry it fails with 183, into a folder that is
// missing or is a file with 3, from a missing source with 2.
TEST_F(FileOperations, MoveEntryAnswersAsTheSystemDoes) {
  const struct {
    const char* what;
    std::string from, to;
    bool moved;
    // Compared only when the move fails; the 0 beside a successful move is a filler.
    uint32_t error;
    // In byte order, capitals before small letters, because the names read back are sorted that
    // way: "Start.old" comes before "a.wiz".
    std::vector<std::string> names;  // the folder's entries afterwards
  } cases[] = {
      {"onto its own name",
       "Start.old",
       "Start.old",
       true,
       0,
       {"B", "HELP", "Start.old", "a.wiz"}},
      {"onto its own name in another case",
       "Start.old",
       "start.OLD",
       true,
       0,
       {"B", "HELP", "Start.old", "a.wiz"}},
      {"case only",
       "HELP",
       "Help",
       true,
       0,
       {"B", "HELP", "Start.old", "a.wiz"}},
      {"case only, the source in a third case",
       "help",
       "HeLP",
       true,
       0,
       {"B", "HELP", "Start.old", "a.wiz"}},
      {"onto another entry",
       "a.wiz",
       "B",
       false,
       plat::kErrorAlreadyExists,
       {"B", "HELP", "Start.old", "a.wiz"}},
      {"into a missing folder",
       "a.wiz",
       "Menu\\a.wiz",
       false,
       plat::kErrorPathNotFound,
       {"B", "HELP", "Start.old", "a.wiz"}},
      {"into a file as if a folder",
       "a.wiz",
       "B\\a.wiz",
       false,
       plat::kErrorPathNotFound,
       {"B", "HELP", "Start.old", "a.wiz"}},
      {"a missing source",
       "nosuch",
       "nosuch2",
       false,
       plat::kErrorFileNotFound,
       {"B", "HELP", "Start.old", "a.wiz"}},
      {"a missing source onto itself",
       "nosuch",
       "nosuch",
       false,
       plat::kErrorFileNotFound,
       {"B", "HELP", "Start.old", "a.wiz"}},
      {"to a new name",
       "a.wiz",
       "c.wiz",
       true,
       0,
       {"B", "HELP", "Start.old", "c.wiz"}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, as a successful move would change what the next one starts
    // from.
    TempDir dir;
    const fs::path d = dir.path() / "d";
    WriteBytes(d / "Start.old", "s");
    fs::create_directories(d / "HELP");
    WriteBytes(d / "HELP" / "in.txt", "h");
    WriteBytes(d / "a.wiz", "a");
    WriteBytes(d / "B", "b");
    const std::string at = WinPath(d) + "\\";
    // Cleared first, so that a code left by an earlier case cannot pass for this one's answer.
    plat::SetLastError(0);
    EXPECT_EQ(plat::MoveEntry(at + c.from, at + c.to), c.moved) << c.what;
    if (!c.moved) {
      EXPECT_EQ(plat::GetLastError(), c.error) << c.what;
    }
    // The directory is listed and not asked for a name, since a lookup that ignores case would
    // hide whether the spelling on disk had changed.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(d))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.what;
    // Whatever was moved, the folder is still found as HELP with its file inside: a change of case
    // only neither renames nor empties it.
    EXPECT_EQ(ReadBytes(d / "HELP" / "in.txt"), "h") << c.what;
  }
}

TEST_F(FileOperations, CopyOneFileFromMissingSourceCopiesNothing) {
  EXPECT_FALSE(CopyOneFile(run(), W("nope.txt"), W("dest.txt")));
  EXPECT_EQ(run().filesCopied(), 0);
  // The failure leaves no empty destination behind.
  EXPECT_FALSE(fs::exists(P("dest.txt")));
  EXPECT_EQ(Log(), "failed copy file " + W("nope.txt") + " to " +
                       W("dest.txt") +
                       " - source file does not exist - system returns : " +
                       OnDisk(SystemText(plat::kErrorFileNotFound)) + "\r\n");
}

TEST_F(FileOperations, CopyOneFileOverwritesReadOnlyAndLeavesNormalFile) {
  WriteBytes(P("src.txt"), "new content");
  fs::permissions(P("src.txt"), fs::perms::owner_write,
                  fs::perm_options::remove);
  WriteBytes(P("dest.txt"), "old");
  fs::permissions(P("dest.txt"), fs::perms::owner_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(CopyOneFile(run(), W("src.txt"), W("dest.txt")));
  EXPECT_EQ(ReadBytes(P("dest.txt")), "new content");
  // The source and the old destination were both read-only, and the copy must take that state from
  // neither of them.
  EXPECT_NE(fs::status(P("dest.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_EQ(run().filesCopied(), 1);
  EXPECT_EQ(Log(),
            "copy file " + W("src.txt") + " to " + W("dest.txt") + "\r\n");
}

// The copy opens the source once and the destination once: what the system's
// copy refuses, it refuses with the same code, and leaves what was there.
TEST_F(FileOperations, CopyOneFileRefusesAsTheSystemCopyDoes) {
  WriteBytes(P("src.txt"), "source");
  WriteBytes(P("held/dest.txt"), "old");
  fs::create_directories(P("folder.txt"));
  const struct {
    const char* what;
    std::string source;
    std::string destination;
    std::string reason;
    // A folder as the source gets the same reason as a missing source, and only the code tells
    // them apart. In the last case the source is spelled another way as the destination, so
    // comparing the two strings would not show that they are one file.
    uint32_t code;
  } cases[] = {
      {"source is a folder", "folder.txt", "x.txt",
       "source file does not exist", plat::kErrorAccessDenied},
      {"destination is a folder", "src.txt", "folder.txt", "unknown error",
       plat::kErrorAccessDenied},
      {"missing destination folder", "src.txt", "nodir\\x.txt", "unknown error",
       plat::kErrorPathNotFound},
      {"source is its own destination", "src.txt", "held\\..\\src.txt",
       "unknown error", 32},
  };
  for (const auto& c : cases) {
    // The log runs on through all the cases, so each one looks only at what it added itself.
    const std::string before = Log();
    EXPECT_FALSE(CopyOneFile(run(), W(c.source), W(c.destination))) << c.what;
    // The wording differs by reason: the system's text follows ": " when the source is at fault,
    // but comes directly after "returns " for an unknown error.
    const std::string line = "failed copy file " + W(c.source) + " to " +
                             W(c.destination) + " - " + c.reason +
                             " - system returns " +
                             (c.reason == "unknown error" ? "" : ": ") +
                             OnDisk(SystemText(c.code)) + "\r\n";
    EXPECT_EQ(Log().substr(before.size()), line) << c.what;
  }
  EXPECT_EQ(run().filesCopied(), 0);
  // Also covers the copy onto itself: opening the destination for writing must not have emptied
  // the source.
  EXPECT_EQ(ReadBytes(P("src.txt")), "source");
  EXPECT_TRUE(fs::is_directory(P("folder.txt")));
  EXPECT_FALSE(fs::exists(P("x.txt")));
}

TEST_F(FileOperations, CopyOneFileGivesTheCopyTheSourcesLastWriteTime) {
  WriteBytes(P("src.txt"), "source");
  // Whole seconds: the system keeps times in steps of 100 ns.
  const auto stamp = std::chrono::floor<std::chrono::seconds>(
      fs::last_write_time(P("src.txt")) - std::chrono::hours(50));
  // Fifty hours back, so that a copy stamped with the time it was made could not pass for one that
  // took the source's time.
  fs::last_write_time(P("src.txt"), stamp);
  // Longer than what replaces it, 24 bytes against 6, so that a copy written over the old bytes
  // without cutting the file would leave a tail.
  WriteBytes(P("dest.txt"), "an older, longer content");
  EXPECT_TRUE(CopyOneFile(run(), W("src.txt"), W("new.txt")));
  EXPECT_TRUE(CopyOneFile(run(), W("src.txt"), W("dest.txt")));
  for (const char* name : {"new.txt", "dest.txt"}) {
    EXPECT_EQ(ReadBytes(P(name)), "source") << name;
    EXPECT_EQ(fs::last_write_time(P(name)), stamp) << name;
  }
  EXPECT_EQ(run().filesCopied(), 2);
}

TEST_F(FileOperations, CopyTreeCopiesMatchesAndWholeSubfolders) {
  WriteBytes(P("pkg/Dms/a.txt"), "a");
  WriteBytes(P("pkg/Dms/b.dat"), "b");
  WriteBytes(P("pkg/Dms/Sub/c.txt"), "c");
  WriteBytes(P("pkg/Dms/Sub/Deeper/d.bin"), "d");
  fs::create_directories(P("pkg/Dms/Empty"));
  // A read-only folder is still a folder.
  fs::permissions(P("pkg/Dms/Sub"), fs::perms::owner_write,
                  fs::perm_options::remove);
  fs::create_directories(P("eng/Dms"));
  // The destination's top folder was made above; the copy makes Sub, Sub\Deeper and Empty itself,
  // the last although it holds no file.
  EXPECT_TRUE(CopyTree(run(), W("pkg\\Dms\\*"), W("eng\\Dms\\*")));
  EXPECT_EQ(ReadBytes(P("eng/Dms/a.txt")), "a");
  EXPECT_EQ(ReadBytes(P("eng/Dms/b.dat")), "b");
  EXPECT_EQ(ReadBytes(P("eng/Dms/Sub/c.txt")), "c");
  EXPECT_EQ(ReadBytes(P("eng/Dms/Sub/Deeper/d.bin")), "d");
  EXPECT_TRUE(fs::is_directory(P("eng/Dms/Empty")));
  EXPECT_EQ(run().filesCopied(), 4);
  // Depth first, a folder made before its contents.
  const std::vector<std::string> lines = Lines(Log());
  // Gives the line's position in the log, or the number of lines when it is not there.
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("make directory " + W("eng\\Dms\\Sub")),
            at("copy file " + W("pkg\\Dms\\Sub\\c.txt") + " to " +
               W("eng\\Dms\\Sub\\c.txt")));
  EXPECT_EQ(lines.size(), 7u);  // 4 files, 3 folders made
}

TEST_F(FileOperations, CopyTreeFiltersTopLevelOnlyAndKeepsSourceNames) {
  WriteBytes(P("pkg/x.txt"), "x");
  WriteBytes(P("pkg/y.dat"), "y");
  WriteBytes(P("pkg/Dir/z.dat"), "z");
  fs::create_directories(P("eng"));
  // The last part of the source selects entries in the top folder, while the last part of the
  // destination is dropped and only its folder counts: x.txt arrives as eng\x.txt. Dir does not
  // match *.txt, so it is not entered at all.
  EXPECT_TRUE(CopyTree(run(), W("pkg\\*.txt"), W("eng\\whatever.name")));
  EXPECT_TRUE(fs::exists(P("eng/x.txt")));
  EXPECT_FALSE(fs::exists(P("eng/y.dat")));
  EXPECT_FALSE(fs::exists(P("eng/Dir")));
  // The same holds without wildcards: naming a different destination file does not rename the
  // copy.
  EXPECT_TRUE(CopyTree(run(), W("pkg\\y.dat"), W("eng\\renamed.dat")));
  EXPECT_TRUE(fs::exists(P("eng/y.dat")));
  EXPECT_FALSE(fs::exists(P("eng/renamed.dat")));
  // A folder named without wildcards is made and copied whole.
  EXPECT_TRUE(CopyTree(run(), W("pkg\\Dir"), W("eng\\Dir")));
  EXPECT_EQ(ReadBytes(P("eng/Dir/z.dat")), "z");
  // One file from each of the three calls: x.txt, y.dat and Dir\z.dat.
  EXPECT_EQ(run().filesCopied(), 3);
}

TEST_F(FileOperations, CopyTreeWithNothingToCopySucceedsSilently) {
  fs::create_directories(P("pkg"));
  EXPECT_TRUE(CopyTree(run(), W("pkg\\*.none"), W("eng\\*.none")));
  // A missing source folder counts as nothing matched, not as an error. The destination does not
  // exist either, which goes unnoticed because nothing has to be put there.
  EXPECT_TRUE(CopyTree(run(), W("missing\\*"), W("eng\\*")));
  EXPECT_EQ(Log(), "");
}

TEST_F(FileOperations, CopyTreeIntoMissingDestinationFailsOnFirstEntry) {
  WriteBytes(P("pkg/a.txt"), "a");
  WriteBytes(P("pkg/b.txt"), "b");
  EXPECT_FALSE(CopyTree(run(), W("pkg\\*"), W("eng\\*")));
  // The copy stops at a.txt. The whole log is compared below, so a try at b.txt would show up as a
  // second entry.
  EXPECT_EQ(run().filesCopied(), 0);
  EXPECT_EQ(Log(), "failed copy file " + W("pkg\\a.txt") + " to " +
                       W("eng\\a.txt") + " - unknown error - system returns " +
                       OnDisk(SystemText(plat::kErrorPathNotFound)) + "\r\n");
  // The entry is followed by an empty line in the file.
  EXPECT_EQ(Lines(Log()).back(), "");

  // The same with a folder as the first entry: now making eng\Sub is what fails, because its
  // parent is missing.
  WriteBytes(P("pkg2/Sub/c.txt"), "c");
  EXPECT_FALSE(CopyTree(run(), W("pkg2\\*"), W("eng\\*")));
  EXPECT_NE(Log().find("failed make directory " + W("eng\\Sub")),
            std::string::npos);
}

TEST_F(FileOperations, FailureDeepInTheTreeStopsEveryLevel) {
  WriteBytes(P("pkg/A/a1.txt"), "1");
  WriteBytes(P("pkg/A/a2.txt"), "2");
  WriteBytes(P("pkg/B/b.txt"), "b");
  fs::create_directories(P("eng/A"));
  // A folder where the file should go makes its copy fail.
  fs::create_directories(P("eng/A/a2.txt"));
  EXPECT_FALSE(CopyTree(run(), W("pkg\\*"), W("eng\\*")));
  // What was copied before the failure stays; nothing is rolled back.
  EXPECT_TRUE(fs::exists(P("eng/A/a1.txt")));
  // B comes after A in the walk, so a failure that ended only A's level would have made it.
  EXPECT_FALSE(fs::exists(P("eng/B")));
  EXPECT_EQ(run().filesCopied(), 1);
}

#ifdef VELTRANA_STANDIN
// The stand-in's faults: Linux's codes for a name too long and a loop of
// links, and its hook that breaks a search off.
TEST_F(FileOperations, CopyTreeFailsWhenTheSearchItselfFails) {
  WriteBytes(P("pkg/a.txt"), "a");
  fs::create_directories(P("eng"));
  // The link's target is relative to its own folder, so it points at itself and following it never
  // ends.
  fs::create_directory_symlink("loop", P("pkg/loop"));
  // Linux file systems commonly take names of up to 255 bytes, so 300 is too many both for a
  // folder on the way and for the entry searched for.
  const std::string tooLong = std::string(300, 'n');
  struct Case {
    std::string pattern;
    uint32_t error;
  };
  // Not "nothing matched": a name longer than the system takes, a loop.
  const std::vector<Case> cases = {
      {W("pkg") + "\\" + tooLong + "\\*", 206},
      {W("pkg") + "\\" + tooLong, 206},
      {W("pkg\\loop\\*"), 31},
  };
  // Grows in the order of the calls, so that one comparison at the end checks each entry, their
  // order, and that nothing else was logged.
  std::string expected;
  for (const Case& c : cases) {
    EXPECT_FALSE(CopyTree(run(), c.pattern, W("eng\\*"))) << c.pattern;
    expected += "failed find files " + c.pattern + " - system returns " +
                OnDisk(SystemText(c.error)) + "\r\n";
  }
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(run().filesCopied(), 0);
}

TEST_F(FileOperations, CopyTreeFailsWhenASearchBreaksOffPartWay) {
  WriteBytes(P("pkg/A/a1.txt"), "1");
  WriteBytes(P("pkg/A/a2.txt"), "2");
  WriteBytes(P("pkg/b.txt"), "b");
  fs::create_directories(P("eng"));
  // Has to match the pattern the copy builds for a subfolder letter for letter, or the hook would
  // never fire.
  const std::string broken = W("pkg\\A") + "\\*";
  // ".", ".." and a1.txt given, then the drive goes away.
  standin::SetSearchHook([&](const std::string& pattern, std::size_t given) {
    // The hook is asked with the number of entries already given out. A code other than 0 breaks
    // the search off with that error, and 0 lets it go on, as it does here for the search of pkg
    // itself.
    return pattern == broken && given == 3 ? 31u : 0u;
  });
  const bool copied = CopyTree(run(), W("pkg\\*"), W("eng\\*"));
  // The hook holds a reference to the local `broken`, so it has to come off before the test ends
  // and before another test searches.
  standin::SetSearchHook(nullptr);
  EXPECT_FALSE(copied);
  EXPECT_EQ(Log(), "make directory " + W("eng\\A") + "\r\ncopy file " +
                       W("pkg\\A\\a1.txt") + " to " + W("eng\\A\\a1.txt") +
                       "\r\nfailed find files " + broken +
                       " - system returns " + OnDisk(SystemText(31)) + "\r\n");
  EXPECT_EQ(run().filesCopied(), 1);
  // The broken search ends the level above it as well: b.txt, which comes after A, is not copied,
  // while a1.txt stays and is counted.
  EXPECT_FALSE(fs::exists(P("eng/b.txt")));
}

#endif  // VELTRANA_STANDIN

TEST_F(FileOperations, CopyTreeNeverCopiesItsOwnOutput) {
  // The destination lies inside the tree being copied, spelled otherwise:
  // the folder that holds it fails before anything is made in it.
  WriteBytes(P("eng/Part/a.txt"), "a");
  fs::create_directories(P("eng/Part/Copy"));
  // The source comes down to eng and the destination to eng\Part\Copy. Neither pkg nor x exists,
  // so the ".." steps have to work through names that are not on the disk, and PART and copy
  // differ from the real names in case. The log still shows the paths as they were spelled.
  EXPECT_FALSE(CopyTree(run(), W("pkg") + "\\..\\eng\\*",
                        W("eng\\PART\\x\\..\\copy\\*")));
  EXPECT_NE(
      Log().find("failed copy folder " + W("pkg") + "\\..\\eng\\Part to " +
                 W("eng\\PART\\x\\..\\copy\\Part") +
                 " - source folder is inside the destination"),
      std::string::npos)
      << Log();
  EXPECT_FALSE(fs::exists(P("eng/Part/Copy/Part")));
}

TEST_F(FileOperations, CopyTreeTakesPatternsUpToTheirFirstNul) {
  WriteBytes(P("pkg/Dms/Sub/a.txt"), "a");
  fs::create_directories(P("eng"));
  // The length 3 keeps the NUL, the backslash and the x; without it the added string would be
  // empty. Cut at the NUL, the patterns are pkg\Dms and eng\Dms, a folder named without wildcards,
  // so it is made and copied whole.
  EXPECT_TRUE(CopyTree(run(), W("pkg\\Dms") + std::string("\0\\x", 3),
                       W("eng\\Dms") + std::string("\0\\x", 3)));
  EXPECT_EQ(ReadBytes(P("eng/Dms/Sub/a.txt")), "a");
}

}  // namespace
