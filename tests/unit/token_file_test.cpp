/*
 * Checks how text files are cut into words, how words compare and turn into numbers, and what the
 * scans of version and configuration files make of them. The file tests write each case's bytes to
 * a fresh folder, open the file by its Windows path and read it through plat::TextFile. The
 * comparison and number tests work on strings alone.
 */
#include "token_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace {

// Every word ReadToken delivers, and checks that the end stays the end.
std::vector<std::string> AllWords(const std::string& bytes) {
  // Declared before the stream, so it is destroyed after it and the folder goes last.
  TempDir dir;
  WriteBytes(dir.path() / "f.txt", bytes);
  plat::TextFile stream;
  EXPECT_TRUE(stream.Open(WinPath(dir.path() / "f.txt"), "r"));
  std::vector<std::string> words;
  std::string word;
  while (ReadToken(stream, word) == TokenRead::Word) words.push_back(word);
  // The end of the file must clear the word, not leave the last one in it.
  EXPECT_EQ(word, "");
  EXPECT_EQ(ReadToken(stream, word), TokenRead::EndOfFile);
  EXPECT_EQ(word, "");
  return words;
}

// The bytes are a std::string so that a case can hold NUL, given an explicit length; a plain
// literal would stop there.
struct WordsCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> words;
};

TEST(ReadToken, SplitsFilesIntoWords) {
  // Some literals are split in two because a hex escape takes every hex digit after it: "\x01b"
  // would be the single byte 0x1B. In the NUL case the b is dropped too, since the word runs on to
  // the next white space.
  const std::vector<WordsCase> cases = {
      {"no line break", "abc", {"abc"}},
      {"line feed", "abc\n", {"abc"}},
      {"empty", "", {}},
      {"white space only", " \t\r\n\v\f ", {}},
      {"every separator",
       "a\tb\vc\fd\r\ne   f\rg",
       {"a", "b", "c", "d", "e", "f", "g"}},
      {"0x1A ends the file", std::string("one two\x1Athree"), {"one", "two"}},
      {"0x1A after white space", std::string("one \x1A two"), {"one"}},
      {"high and control bytes are word bytes",
       "\xE9t\xE9 a\x01"
       "b \x80\xFF",
       {"\xE9t\xE9",
        "a\x01"
        "b",
        "\x80\xFF"}},
      // As a C string: the word is what comes before the NUL.
      {"NUL ends the word", std::string("a\0b c", 5), {"a", "c"}},
      {"NUL-padded record", "english" + std::string(25, '\0'), {"english"}},
      {"backslash and quotes are ordinary",
       "\"C:\\a b\\\"",
       {"\"C:\\a", "b\\\""}},
  };
  for (const WordsCase& c : cases) {
    EXPECT_EQ(AllWords(c.bytes), c.words) << c.name;
  }
}

TEST(ReadToken, DeliversAHugeWordWhole) {
  // Three million bytes in one word, so that a fixed-size buffer or a word cut into pieces would
  // show.
  const std::string huge(3'000'000, 'x');
  EXPECT_EQ(AllWords(" " + huge + "\r\n"), std::vector<std::string>{huge});
}

TEST(CompareWords, IsAnOrderOfTextByUnsignedBytes) {
  struct Case {
    std::string a, b;
    int expected;
  };
  // Versions compare as text, not as numbers: "10" comes before "9" because '1' is below '9', and
  // "3.1" before "3.10" because a prefix sorts first. "\xE9" is above "z" only as an unsigned
  // byte, 233 against 122; as a signed char it would be negative.
  const std::vector<Case> cases = {
      {"1.51", "1.6", -1}, {"10", "9", -1},     {"2.0", "2.0", 0},
      {"2.0a", "2.0", 1},  {"2.0", "2.01", -1}, {"3.1", "3.10", -1},
      {"\xE9", "z", 1},    {"", "", 0},         {"B", "a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareWords(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the words must flip the sign exactly, so the results are -1, 0 and 1 and not just
    // any negative or positive number.
    EXPECT_EQ(CompareWords(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(NumberOfWord, ReadsSignAndLeadingDigits) {
  struct Case {
    std::string word;
    int32_t expected;
  };
  // Reading stops at the first byte that is not a digit, so "1.50" gives 1, and no digits give 0.
  // Values out of range are held at the int32_t limits. The lowest is written as -2147483647 - 1
  // because 2147483648 does not fit in an int.
  const std::vector<Case> cases = {
      {"150", 150},
      {"0150", 150},
      {"151abc", 151},
      {"1.50", 1},
      {"-3", -3},
      {"+7", 7},
      {"abc", 0},
      {"-", 0},
      {"+x1", 0},
      {"", 0},
      {"2147483647", 2147483647},
      {"99999999999999999999", 2147483647},
      {"-99999999999999999999", -2147483647 - 1},
      {"-2147483648", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberOfWord(c.word), c.expected) << c.word;
  }
}

int32_t HighestVersionOf(const std::string& bytes) {
  TempDir dir;
  WriteBytes(dir.path() / "veltrana.ver", bytes);
  plat::TextFile stream;
  EXPECT_TRUE(stream.Open(WinPath(dir.path() / "veltrana.ver"), "r"));
  return ScanHighestVersion(stream);
}

TEST(VersionFile, TakesTheHighestVersionEntry) {
  struct Case {
    std::string bytes;
    int32_t expected;
  };
  // The word after "version" is always its value, even when it is "version" again: "version
  // version 120" reads the second word as 0 and never pairs 120 with a key. The key is
  // case-sensitive, a key at the end without a value adds nothing, and the result does not go
  // below 0.
  const std::vector<Case> cases = {
      {"version 120\r\nversion 150\r\nversion 90\r\n", 150},
      {"Version 150\r\n", 0},
      {"version 1.50\r\n", 1},
      {"version -3\r\n", 0},
      {"version 0150\r\n", 150},
      {"version 151abc\r\n", 151},
      {"version 140", 140},
      {"version version 120\r\n", 0},
      {"name Veltrana\\ v.\\ 1.40 version 140 version", 140},
      {"version 99999999999\r\n", 2147483647},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HighestVersionOf(c.bytes), c.expected) << c.bytes;
  }
}

TEST(EngineConfiguration, CountsUpdateEntriesNotLowerThanRequired) {
  struct Case {
    std::string bytes;
    std::string required;
    int matched;
  };
  // The comparison is textual, so 1.10 does not reach a required 1.9. In "update update 2.0" the
  // second word is the version, and it counts because 'u' sorts above '2'.
  const std::vector<Case> cases = {
      {"update 3.1\r\n", "3.1", 1},
      {"update 3.1\r\n", "3.10", 0},
      {"update 1.60\r\n", "1.51", 1},
      {"update 1.5\r\n", "1.51", 0},
      {"update 1.10\r\n", "1.9", 0},
      {"UPDATE 2.0\r\n", "2.0", 0},
      {"update 2.0 update 2.0a update 1.0 update 2.1", "2.0", 3},
      {"update update 2.0\r\n", "2.0", 1},  // "update" is the version word
      {"engine 1.0 update", "1.0", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteBytes(dir.path() / "vorx.ini", c.bytes);
    plat::TextFile stream;
    ASSERT_TRUE(stream.Open(WinPath(dir.path() / "vorx.ini"), "r"));
    int reported = 0;
    // The callback must run once for each counted entry, so its tally has to equal the returned
    // number.
    EXPECT_EQ(ScanEngineUpdates(stream, c.required, [&] { ++reported; }),
              c.matched)
        << c.bytes << " / " << c.required;
    EXPECT_EQ(reported, c.matched);
  }
}

TEST(VersionFile, AppendedEntryIsExactly38BytesAndReadsBack) {
  TempDir dir;
  const fs::path file = dir.path() / "veltrana.ver";
  {
    // The inner block destroys the stream before the file is read back below.
    plat::TextFile out;
    ASSERT_TRUE(out.Open(WinPath(file), "a"));
    EXPECT_TRUE(AppendVersionEntry(out, false));
  }
  const std::string expected = "version 151\r\nname Veltrana\\ v.\\ 1.51\r\n";
  // 13 bytes for the version line and 25 for the name line, each with its CR LF.
  EXPECT_EQ(expected.size(), 38u);
  EXPECT_EQ(ReadBytes(file), expected);
  EXPECT_EQ(HighestVersionOf(ReadBytes(file)), 151);
}

// Where each word begins, as editors count: lines from 1 at each line feed
// or carriage return (CR LF counts once), columns from 1 in bytes, past a
// byte-order mark.
TEST(TokenPosition, GivesEachWordsLineAndColumn) {
  struct Case {
    std::string bytes;
    std::vector<std::pair<int, int>> starts;
  };
  // A tab takes one column: after two spaces, Copy fills columns 3 to 6 and the tabs 7 and 8, so x
  // starts at 9. In "ab\0cd ef" the NUL, c, d and the space take columns 3 to 6, which puts ef at
  // 7.
  const std::vector<Case> cases = {
      {"Copy a\r\nSetVer\r\n", {{1, 1}, {1, 6}, {2, 1}}},
      {"  Copy\t\tx\r\n\r\n   SetVer", {{1, 3}, {1, 9}, {3, 4}}},
      {"\xEF\xBB\xBFSetVer MoveMenu", {{1, 1}, {1, 8}}},
      {"a\nb\n\nc", {{1, 1}, {2, 1}, {4, 1}}},
      // A word ends at NUL, but its bytes still take their columns.
      {std::string("ab\0cd ef", 8), {{1, 1}, {1, 7}}},
      {"\r\n\r\n", {}},
      // A CR alone ends a line too, as editors show such a file.
      {"Copy a\rSetVer\r\rMoveMenu", {{1, 1}, {1, 6}, {2, 1}, {4, 1}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteBytes(dir.path() / "setup.ini", c.bytes);
    plat::TextFile stream;
    ASSERT_TRUE(OpenTokenFile(stream, WinPath(dir.path() / "setup.ini")));
    // A new position for each file, passed to every call until the end, so that the lines count
    // from 1 again.
    TokenPosition position;
    std::string word;
    std::vector<std::pair<int, int>> starts;
    while (ReadToken(stream, word, position) == TokenRead::Word)
      starts.emplace_back(position.wordLine, position.wordColumn);
    EXPECT_EQ(starts, c.starts) << c.bytes;
  }
}

}  // namespace
