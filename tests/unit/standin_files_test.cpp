// The stand-in's file layer: Windows paths on Linux, search, copy/move/mkdir
// error codes and text-mode streams.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "file_operations.h"
#include "platform.h"
#include "test_support.h"

namespace {

// A fresh folder made the current directory; removed afterwards.
class StandinFiles : public ::testing::Test {
 protected:
  // Relative names such as "src.txt" resolve in the fresh folder, and a drive mapping set by an
  // earlier test is dropped.
  void SetUp() override {
    fs::current_path(root_);
    ::unsetenv("VELTRANA_DRIVES");
  }
  // Runs before dir_ is destroyed, so the process has left the folder by the time it is removed; a
  // deleted current directory would make later path calls fail.
  void TearDown() override { fs::current_path(fs::temp_directory_path()); }
  TempDir dir_;
  // Refers into dir_, so it must stay declared after it: members are initialised in order of
  // declaration.
  const fs::path& root_ = dir_.path();
};

TEST_F(StandinFiles, WindowsPathsReachTheMappedLinuxFiles) {
  fs::create_directories(root_ / "c" / "Sub");
  fs::create_directories(root_ / "rel");
  ::setenv("VELTRANA_DRIVES",
           ("C=" + (root_ / "c").string() + "/;D=/nowhere").c_str(), 1);
  // The ".." row drops both steps above the root, then "." and the pair "x\..", although no folder
  // x exists, and lands in c/Sub. In the NUL row the length 16 is 10 characters of path, the NUL
  // and 5 more that must not count.
  const struct {
    std::string windowsPath;
    fs::path linuxPath;
  } cases[] = {
      {WinPath(root_ / "z.txt"), root_ / "z.txt"},
      {"C:\\top.txt", root_ / "c" / "top.txt"},
      {"c:/Sub/slash.txt", root_ / "c" / "Sub" / "slash.txt"},
      {"C:\\SUB\\folded.txt", root_ / "c" / "Sub" / "folded.txt"},
      {"rel\\relative.txt", root_ / "rel" / "relative.txt"},
      {"REL\\..\\rel\\dots.txt", root_ / "rel" / "dots.txt"},
      // ".." stops at the drive's root, as on Windows.
      {"C:\\..\\..\\Sub\\.\\x\\..\\above.txt",
       root_ / "c" / "Sub" / "above.txt"},
      // A path ends at its first NUL, as a C string does.
      {std::string("C:\\cut.txt\0\\more", 16), root_ / "c" / "cut.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windowsPath);
    plat::TextFile file;
    ASSERT_TRUE(file.Open(c.windowsPath, "w"));
    // Each file holds its own Windows path, so two rows landing on one file, or on the wrong one,
    // would be noticed. No path has a line feed, so text mode leaves the bytes unchanged.
    EXPECT_TRUE(file.Write(c.windowsPath));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadBytes(c.linuxPath), c.windowsPath);
  }
  plat::TextFile unmapped;
  // Only C and D are mapped, and a drive without a mapping counts as a missing path.
  EXPECT_FALSE(unmapped.Open("Q:\\x.txt", "w"));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
}

TEST_F(StandinFiles, CurrentDirectoryIsWholeAndInWindowsForm) {
  fs::path deep = root_;
  // Grows past twice kMaxPath, so a directory name cut to a fixed buffer of that size would fail
  // the comparison.
  while (deep.string().size() <= 2 * plat::kMaxPath)
    deep /= "a-rather-long-folder-name";
  fs::create_directories(deep);
  ASSERT_TRUE(plat::ChangeDirectory(WinPath(deep)));
  EXPECT_EQ(plat::CurrentDirectory(), WinPath(deep));
  EXPECT_EQ(fs::current_path(), deep);

  ::setenv("VELTRANA_DRIVES", ("C=" + root_.string()).c_str(), 1);
  ASSERT_TRUE(plat::ChangeDirectory("C:\\"));
  // The folder mapped to a drive reads back as the drive's root, with its trailing backslash.
  EXPECT_EQ(plat::CurrentDirectory(), "C:\\");
  // Here only the last name is missing, which gives file-not-found.
  EXPECT_FALSE(plat::ChangeDirectory("C:\\missing"));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
}

using Found = std::vector<std::pair<std::string, uint32_t>>;

// Lists what a pattern matches, in the order delivered. A failed First gives an empty list, so
// tests that need the reason call First themselves and read the last error.
Found Search(const std::string& pattern) {
  Found found;
  plat::FileSearch search;
  plat::FindEntry entry;
  for (bool more = search.First(pattern, entry); more;
       more = search.Next(entry))
    found.emplace_back(entry.name, entry.attributes);
  return found;
}

TEST_F(StandinFiles, SearchMatchesLikeWindowsInWinesOrder) {
  for (const char* name :
       {"beta.TXT", "Alpha.txt", "a1.txt", "gamma.log", "noext", ".hidden"})
    WriteBytes(root_ / name, "x");
  WriteBytes(root_ / "ro.txt", "x");
  // The write bits are what the read-only attribute is derived from. The file loses all three; for
  // rodir below, losing the owner's alone is enough.
  fs::permissions(
      root_ / "ro.txt",
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
  fs::create_directory(root_ / "Sub");
  fs::create_directory(root_ / "rodir");
  fs::create_directory(root_ / ".git");
  fs::permissions(root_ / "rodir", fs::perms::owner_write,
                  fs::perm_options::remove);
  constexpr uint32_t kFile = plat::kAttrArchive;
  constexpr uint32_t kDir = plat::kAttrDirectory;
  // The order ignores case: "a1.txt" precedes "Alpha.txt" because '1' sorts before 'l', and
  // "ro.txt" precedes "rodir" because '.' sorts before 'd'. A leading dot gives the hidden
  // attribute, except for "." and "..".
  const Found everything = {{".", kDir},
                            {"..", kDir},
                            {".git", kDir | plat::kAttrHidden},
                            {".hidden", kFile | plat::kAttrHidden},
                            {"a1.txt", kFile},
                            {"Alpha.txt", kFile},
                            {"beta.TXT", kFile},
                            {"gamma.log", kFile},
                            {"noext", kFile},
                            {"ro.txt", kFile | plat::kAttrReadOnly},
                            {"rodir", kDir | plat::kAttrReadOnly},
                            {"Sub", kDir}};
  // "*.*" and "noext.*" also match a name without a dot. "*A.T?T" takes Alpha.txt and beta.TXT but
  // not gamma.log. A pattern without wildcards, such as "sub", returns the name as stored, "Sub".
  const struct {
    std::string pattern;
    Found expected;
  } cases[] = {
      {WinPath(root_) + "\\*", everything},
      {WinPath(root_) + "\\*.*", everything},
      {"*.txt",
       {{"a1.txt", kFile},
        {"Alpha.txt", kFile},
        {"beta.TXT", kFile},
        {"ro.txt", kFile | plat::kAttrReadOnly}}},
      {"?1.*", {{"a1.txt", kFile}}},
      {"GAMMA.*", {{"gamma.log", kFile}}},
      {"noext.*", {{"noext", kFile}}},
      {"*A.T?T", {{"Alpha.txt", kFile}, {"beta.TXT", kFile}}},
      {"sub", {{"Sub", kDir}}},
      {WinPath(root_ / "rodir"), {{"rodir", kDir | plat::kAttrReadOnly}}},
      {"Sub\\*", {{".", kDir}, {"..", kDir}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Search(c.pattern), c.expected);
  }
  // A folder that exists but holds no match gives file-not-found; a folder that is missing, or is
  // really a file, gives path-not-found.
  const struct {
    std::string pattern;
    uint32_t error;
  } failures[] = {{"*.zip", plat::kErrorFileNotFound},
                  {"absent.txt", plat::kErrorFileNotFound},
                  {"missing\\*", plat::kErrorPathNotFound},
                  {"a1.txt\\*", plat::kErrorPathNotFound}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.pattern);
    plat::FileSearch search;
    plat::FindEntry entry;
    EXPECT_FALSE(search.First(f.pattern, entry));
    EXPECT_EQ(plat::GetLastError(), f.error);
  }
}

// Reads a whole file through the text-mode stream, one character at a time until -1. Failures come
// back as marker text, so they show up in the caller's comparison instead of as an empty file.
std::string ReadAll(const std::string& path) {
  plat::TextFile file;
  std::string text;
  if (!file.Open(path, "r")) return "<not opened>";
  for (int c = file.GetChar(); c != -1; c = file.GetChar())
    text += static_cast<char>(c);
  // Past the end, and past a 0x1A, it stays at the end.
  if (file.GetChar() != -1) text += "<read past end>";
  return text;
}

TEST_F(StandinFiles, TextModeTranslatesLineEndsAndStopsAtCtrlZ) {
  // A carriage return is dropped only directly before a line feed, so "\r\r\n" keeps its first
  // one. A zero byte is data, while 0x1A ends the text. That literal is split in two because "c"
  // and "d" would otherwise be read as more hex digits of the escape.
  const struct {
    std::string onDisk;
    std::string read;
  } reads[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"lone\rcr", "lone\rcr"},
      {"end\r", "end\r"},
      {"\r\r\n", "\r\n"},
      {"\n\n", "\n\n"},
      {"ab\x1A"
       "cd\r\n",
       "ab"},
      {std::string("z\0y", 3), std::string("z\0y", 3)},
      {"", ""},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.onDisk);
    WriteBytes(root_ / "in.txt", r.onDisk);
    EXPECT_EQ(ReadAll("in.txt"), r.read);
  }

  plat::TextFile out;
  ASSERT_TRUE(out.Open("out.txt", "w"));
  // Writing puts a carriage return before each line feed without looking at what precedes it, so
  // "two\r\n" reaches the disk as "two\r\r\n".
  EXPECT_TRUE(out.Write("one\ntwo\r\n"));
  EXPECT_TRUE(out.Close());
  ASSERT_TRUE(out.Open("out.txt", "a"));
  // The length 7 covers five letters, the line feed and the final NUL, which must be written too.
  EXPECT_TRUE(out.Write(std::string("three\n\0", 7)));
  EXPECT_TRUE(out.Close());
  // 5 bytes for the first line, 6 for the second, 7 for the third and the NUL make 19. The first
  // two lines are still there, so "a" appended.
  EXPECT_EQ(ReadBytes(root_ / "out.txt"),
            std::string("one\r\ntwo\r\r\nthree\r\n\0", 19));
  // The stream is already closed, and closing it again reports failure.
  EXPECT_FALSE(out.Close());
}

// Opens `destination` to be replaced by a copy of `source`.
bool ReplaceFrom(const std::string& source, const std::string& destination) {
  plat::File from;
  plat::File to;
  // The source is open while the destination is opened and is passed along with it, which lets a
  // destination that is the source itself be refused. No bytes are copied here.
  return from.OpenToRead(source) && to.OpenToReplace(destination, 0, from, 0);
}

TEST_F(StandinFiles, FailuresGiveTheWin32Codes) {
  WriteBytes(root_ / "src.txt", "source");
  WriteBytes(root_ / "other.txt", "other");
  WriteBytes(root_ / "readonly.txt", "ro");
  ASSERT_TRUE(plat::SetAttributes("readonly.txt", plat::kAttrReadOnly));
  fs::create_directory(root_ / "dir");
  // Each action must fail and leave its code as the last error. None may change the files, because
  // later rows use them again.
  const struct {
    const char* what;
    std::function<bool()> action;
    uint32_t error;
  } cases[] = {
      {"read missing source",
       [] { return plat::File().OpenToRead("absent.txt"); },
       plat::kErrorFileNotFound},
      {"create in missing folder",
       [] {
         // CreateNew has more outcomes than success and failure, so only Created counts as true
         // here.
         return plat::File().CreateNew("nodir\\x.txt", 0) ==
                plat::CreateResult::Created;
       },
       plat::kErrorPathNotFound},
      {"create over a file",
       [] {
         return plat::File().CreateNew("src.txt", 0) ==
                plat::CreateResult::Created;
       },
       plat::kErrorFileExists},
      {"replace read-only",
       [] { return ReplaceFrom("src.txt", "readonly.txt"); },
       plat::kErrorAccessDenied},
      {"read a folder", [] { return plat::File().OpenToRead("dir"); },
       plat::kErrorAccessDenied},
      {"replace the source itself",
       [] { return ReplaceFrom("src.txt", ".\\src.txt"); }, 32},
      {"move onto existing",
       [] { return plat::MoveEntry("src.txt", "other.txt"); },
       plat::kErrorAlreadyExists},
      {"move missing", [] { return plat::MoveEntry("absent.txt", "x.txt"); },
       plat::kErrorFileNotFound},
      {"move into missing folder",
       [] { return plat::MoveEntry("src.txt", "nodir\\x.txt"); },
       plat::kErrorPathNotFound},
      {"open missing", [] { return plat::TextFile().Open("absent.txt", "r"); },
       plat::kErrorFileNotFound},
      {"open in missing folder",
       [] { return plat::TextFile().Open("nodir\\a.txt", "r"); },
       plat::kErrorPathNotFound},
      {"open below a file",
       [] { return plat::TextFile().Open("src.txt\\a.txt", "w"); },
       plat::kErrorPathNotFound},
      {"write read-only",
       [] { return plat::TextFile().Open("readonly.txt", "a"); },
       plat::kErrorAccessDenied},
      {"open a folder", [] { return plat::TextFile().Open("dir", "r"); },
       plat::kErrorAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that a code left by the previous row cannot satisfy the check.
    plat::SetLastError(0);
    EXPECT_FALSE(c.action());
    EXPECT_EQ(plat::GetLastError(), c.error);
  }
  // A refused replacement or move must leave both sides whole, including the file that was to
  // replace itself.
  EXPECT_EQ(ReadBytes(root_ / "src.txt"), "source");
  EXPECT_EQ(ReadBytes(root_ / "other.txt"), "other");
  EXPECT_EQ(ReadBytes(root_ / "readonly.txt"), "ro");

  // "DIR" finds the existing "dir" in another case. A plain file in the way gives the same result,
  // AlreadyExists, and only the error code tells it from a folder.
  const struct {
    const char* path;
    plat::MakeDirResult result;
    uint32_t error;
  } dirs[] = {
      {"new", plat::MakeDirResult::Made, 0},
      {"DIR", plat::MakeDirResult::AlreadyExists, plat::kErrorAlreadyExists},
      {"src.txt", plat::MakeDirResult::AlreadyExists, plat::kErrorFileExists},
      {"nodir\\new", plat::MakeDirResult::Failed, plat::kErrorPathNotFound}};
  for (const auto& d : dirs) {
    SCOPED_TRACE(d.path);
    // The row for "new" expects 0 afterwards, so a successful MakeDir must leave the last error
    // alone.
    plat::SetLastError(0);
    EXPECT_EQ(plat::MakeDir(d.path), d.result);
    EXPECT_EQ(plat::GetLastError(), d.error);
  }
  EXPECT_TRUE(fs::is_directory(root_ / "new"));
}

TEST_F(StandinFiles, CopyOverwritesWholeAndMoveRenames) {
  // 3 MiB of pseudo-random bytes. The fixed seed makes them the same on each run, and a copy in
  // text mode would be expected to spoil them.
  std::string big(3 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random());
  WriteBytes(root_ / "big.bin", big);
  WriteBytes(root_ / "dest.bin", "old contents that are longer than nothing");
  TestRun test;
  ASSERT_TRUE(CopyOneFile(test.run, "big.bin", WinPath(root_ / "dest.bin")));
  EXPECT_EQ(ReadBytes(root_ / "dest.bin"), big);

  // The source is made read-only to show that the copy does not inherit it; the search that
  // follows confirms the attribute was really set.
  ASSERT_TRUE(plat::SetAttributes("big.bin", plat::kAttrReadOnly));
  EXPECT_EQ(Search("big.bin"),
            (Found{{"big.bin", plat::kAttrArchive | plat::kAttrReadOnly}}));
  ASSERT_TRUE(CopyOneFile(test.run, "big.bin", "copy.bin"));
  // The copy ends with the normal attribute, as the program leaves it.
  EXPECT_EQ(Search("copy.bin"), (Found{{"copy.bin", plat::kAttrArchive}}));
  EXPECT_TRUE(CopyOneFile(test.run, "dest.bin", "copy.bin"));

  fs::create_directory(root_ / "folder");
  ASSERT_TRUE(plat::MoveEntry("folder", "Folder2"));
  EXPECT_TRUE(fs::is_directory(root_ / "Folder2"));
  // A change of case only succeeds, and the name stays as it is, as under
  // Wine.
  ASSERT_TRUE(plat::MoveEntry("folder2", "FOLDER2"));
  // The pattern matches in any case, while the returned name shows the spelling on disk.
  EXPECT_EQ(Search("folder2"), (Found{{"Folder2", plat::kAttrDirectory}}));
}

TEST_F(StandinFiles, CopyFindsNamesSpelledInAnotherCase) {
  fs::create_directory(root_ / "Target");
  WriteBytes(root_ / "Source.txt", "contents");
  TestRun test;
  // The source and the target's folder are both found in another case. The target file does not
  // exist yet, so its name is taken as written.
  ASSERT_TRUE(CopyOneFile(test.run, "SOURCE.TXT", "target\\Copy.txt"));
  // ReadBytes uses the exact Linux names, so a second folder called "target" would not pass.
  EXPECT_EQ(ReadBytes(root_ / "Target" / "Copy.txt"), "contents");
  // A written target keeps its last component as spelled.
  ASSERT_TRUE(plat::SetAttributes("TARGET\\Copy.txt", plat::kAttrReadOnly));
  EXPECT_EQ(Search("target\\copy.txt"),
            (Found{{"Copy.txt", plat::kAttrArchive | plat::kAttrReadOnly}}));
  plat::TextFile file;
  // For a file that exists, the last name is matched in any case as well.
  EXPECT_TRUE(file.Open("tArGeT\\COPY.txt", "r"));
}

// A search that needs only folders told from files takes the kinds from the
// listing; a link is still followed to what it leads to.
TEST_F(StandinFiles, SearchForKindsAloneTellsFoldersAsTheFullSearch) {
  const fs::path box = root_ / "box";
  fs::create_directories(box / "sub");
  fs::create_directory(box / "rosub");
  WriteBytes(box / "plain.txt", "x");
  WriteBytes(box / "ro.txt", "x");
  WriteBytes(box / ".hidden", "x");
  ASSERT_TRUE(
      plat::SetAttributes(WinPath(box / "ro.txt"), plat::kAttrReadOnly));
  fs::permissions(box / "rosub", fs::perms::owner_write,
                  fs::perm_options::remove);
  // One link to a folder, one to a file and one to nothing.
  fs::create_directory_symlink(box / "sub", box / "tofolder");
  fs::create_symlink(box / "plain.txt", box / "tofile");
  fs::create_symlink(box / "missing", box / "dangling");
  const std::string pattern = WinPath(box) + "\\*";
  Found kinds;
  plat::FileSearch search;
  plat::FindEntry entry;
  // The detail is given to First alone, and Next carries on with it.
  for (bool more = search.First(pattern, entry, plat::FindDetail::FolderOrFile);
       more; more = search.Next(entry))
    kinds.emplace_back(entry.name, entry.attributes);
  constexpr uint32_t kFile = plat::kAttrArchive;
  constexpr uint32_t kDir = plat::kAttrDirectory;
  // ro.txt and rosub lack the read-only attribute, which this kind of search does not report.
  // Hidden is still there, as it follows from the name. A link to nothing is listed as a file.
  const Found expected = {{".", kDir},
                          {"..", kDir},
                          {".hidden", kFile | plat::kAttrHidden},
                          {"dangling", kFile},
                          {"plain.txt", kFile},
                          {"ro.txt", kFile},
                          {"rosub", kDir},
                          {"sub", kDir},
                          {"tofile", kFile},
                          {"tofolder", kDir}};
  EXPECT_EQ(kinds, expected);
  // The full search gives the same names in the same order, with the same
  // folder and hidden attributes.
  const Found all = Search(pattern);
  // Must hold before the loop indexes both lists with one counter.
  ASSERT_EQ(all.size(), kinds.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].first);
    EXPECT_EQ(all[i].first, kinds[i].first);
    // Read-only is masked out because only the full search reports it; comparing whole values
    // would fail on ro.txt.
    constexpr uint32_t kTold = plat::kAttrDirectory | plat::kAttrHidden;
    EXPECT_EQ(all[i].second & kTold, kinds[i].second & kTold);
  }
  // A missing folder gives the same error as in the full search.
  EXPECT_FALSE(plat::FileSearch().First(WinPath(box / "missing") + "\\*", entry,
                                        plat::FindDetail::FolderOrFile));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
}

// A path whose folder is there as spelled has only its last name looked up
// in another case; one whose folder is spelled in another case has them all.
TEST_F(StandinFiles, NamesBelowAFolderAreFoundInAnyCase) {
  fs::create_directories(root_ / "Outer" / "Inner");
  const std::string top = WinPath(root_);
  // The order of the rows matters: the third makes "New", and the last reaches it as "new" and
  // puts "Deeper" inside it.
  const struct {
    std::string path;
    plat::MakeDirResult result;
    fs::path made;  // the folder that then exists
  } dirs[] = {
      {top + "\\Outer\\INNER", plat::MakeDirResult::AlreadyExists,
       root_ / "Outer" / "Inner"},
      {top + "\\outer\\inner", plat::MakeDirResult::AlreadyExists,
       root_ / "Outer" / "Inner"},
      {top + "\\Outer\\New", plat::MakeDirResult::Made,
       root_ / "Outer" / "New"},
      {top + "\\OUTER\\Other", plat::MakeDirResult::Made,
       root_ / "Outer" / "Other"},
      {top + "\\Outer\\new\\Deeper", plat::MakeDirResult::Made,
       root_ / "Outer" / "New" / "Deeper"},
  };
  for (const auto& d : dirs) {
    SCOPED_TRACE(d.path);
    EXPECT_EQ(plat::MakeDir(d.path), d.result);
    EXPECT_TRUE(fs::is_directory(d.made));
  }
  // Linux would allow OUTER beside Outer, so its absence shows that the existing folder was used.
  EXPECT_FALSE(fs::exists(root_ / "OUTER"));
  plat::FolderId spelled;
  plat::FolderId folded;
  ASSERT_TRUE(plat::GetFolderId(top + "\\Outer\\Inner", spelled));
  ASSERT_TRUE(plat::GetFolderId(top + "\\oUTER\\iNNER", folded));
  // Both spellings lead to one folder, so their identities must be equal.
  EXPECT_EQ(spelled, folded);
  // Of Inner, New and Other, only New starts with N; Deeper lies one level further down.
  EXPECT_EQ(Search(top + "\\OUTER\\N*"),
            (Found{{"New", plat::kAttrDirectory}}));
}

// A file made by CreateNew takes its name through its handle whether or not
// that name is taken; a name the system would not replace stays as it was.
TEST_F(StandinFiles, AFileTakesANewOrATakenNameThroughItsHandle) {
  WriteBytes(root_ / "taken.txt", "old");
  WriteBytes(root_ / "ro.txt", "kept");
  ASSERT_TRUE(plat::SetAttributes("ro.txt", plat::kAttrReadOnly));
  fs::create_directory(root_ / "folder");
  // The first two names can be taken, one free and one in use. A read-only file and a folder must
  // both refuse with access denied.
  const struct {
    const char* name;
    bool named;
    uint32_t error;
  } cases[] = {{"new.txt", true, 0},
               {"taken.txt", true, 0},
               {"ro.txt", false, plat::kErrorAccessDenied},
               {"folder", false, plat::kErrorAccessDenied}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::File file;
    // CreateNew refuses a name in use, so each round depends on made.tmp being gone after the one
    // before.
    ASSERT_EQ(file.CreateNew(WinPath(root_ / "made.tmp"), 0),
              plat::CreateResult::Created);
    const std::string bytes = "new";
    ASSERT_TRUE(file.Write(bytes));
    // Cleared after creating and writing, so the code checked below is not left over from those
    // calls.
    plat::SetLastError(0);
    // The file is renamed while still open, with its new bytes already written.
    EXPECT_EQ(file.MoveReplacing(WinPath(root_ / c.name)), c.named);
    file.Close();
    if (c.named) {
      EXPECT_EQ(ReadBytes(root_ / c.name), "new");
      // The temporary name is gone, so the file was moved and not copied.
      EXPECT_FALSE(fs::exists(root_ / "made.tmp"));
    } else {
      // Read after Close, so the check relies on Close leaving the last error as it was.
      EXPECT_EQ(plat::GetLastError(), c.error);
      // After a refusal the file keeps its temporary name, and the test has to remove it for the
      // next round.
      EXPECT_TRUE(fs::exists(root_ / "made.tmp"));
      fs::remove(root_ / "made.tmp");
    }
  }
  EXPECT_EQ(ReadBytes(root_ / "ro.txt"), "kept");
  EXPECT_TRUE(fs::is_directory(root_ / "folder"));
}

// The read-only attribute set through a handle, from a file made read-only
// or not, and back, each time as asked.
TEST_F(StandinFiles, AttributesSetThroughAHandleFollowEachOther) {
  // Looks at the owner's write bit on disk, so the result does not rest on the attribute functions
  // under test.
  auto writable = [&](const char* name) {
    return (fs::status(root_ / name).permissions() & fs::perms::owner_write) !=
           fs::perms::none;
  };
  const uint32_t made[] = {0, plat::kAttrReadOnly};
  for (const uint32_t attributes : made) {
    SCOPED_TRACE(attributes);
    // Does nothing in the first round; in the second it clears the name, which CreateNew would
    // otherwise refuse.
    fs::remove(root_ / "f.txt");
    plat::File file;
    ASSERT_EQ(file.CreateNew("f.txt", attributes), plat::CreateResult::Created);
    EXPECT_EQ(writable("f.txt"), attributes == 0);
    // From a writable start the first step changes nothing, from a read-only start it lifts the
    // attribute. The rest switch back and forth, so a state remembered wrongly from creation or
    // from an earlier step would show.
    const uint32_t steps[] = {plat::kAttrNormal, plat::kAttrReadOnly,
                              plat::kAttrNormal, plat::kAttrReadOnly};
    for (const uint32_t step : steps) {
      plat::FileStamp stamp;
      stamp.attributes = step;
      // The open handle must be able to lift read-only from a file that is read-only at that
      // moment.
      ASSERT_TRUE(file.SetStamp(stamp));
      EXPECT_EQ(writable("f.txt"), step == plat::kAttrNormal);
    }
    file.Close();
    // The steps end on read-only, so the attribute is taken off again, this time by path and with
    // the handle closed.
    ASSERT_TRUE(plat::SetAttributes("f.txt", plat::kAttrNormal));
  }
}

}  // namespace
