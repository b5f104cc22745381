/*
 * Checks the winpath functions on path text alone, without creating a file. The first test walks
 * the table of windows_path_cases.inc, where a case's rule picks the function to call and how the
 * expected text is read. The other tests hold their own short cases for relative paths, keys, and
 * the ordering and trimming of names. The tests share only the constant table, so they can run in
 * any order.
 */
#include "windows_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum Rule { Resolve, Device, Same };
struct Case {
  Rule rule;
  std::string first, second, expected;
};

// The answers are Wine's (windows_path_probe), on both builds.
const std::vector<Case> kCases = {
#define CASE(rule, first, second, expected) {rule, first, second, expected},
#include "windows_path_cases.inc"
#undef CASE
};

TEST(WindowsPath, TakesNamesAsWindowsDoes) {
  for (const Case& c : kCases) {
    switch (c.rule) {
      case Resolve:
        EXPECT_EQ(winpath::Resolved(c.first), c.expected) << c.first;
        break;
      case Device:
        EXPECT_EQ(winpath::IsDeviceName(c.first), c.expected == "device")
            << c.first;
        break;
      case Same:
        EXPECT_EQ(winpath::SameName(c.first, c.second), c.expected == "same")
            << c.first << " " << c.second;
        // The same verdict must hold for whole paths, with the drive's case and the separator
        // differing on purpose.
        EXPECT_EQ(winpath::SamePath("C:\\" + c.first, "c:/" + c.second),
                  c.expected == "same")
            << c.first << " " << c.second;
        break;
    }
  }
}

// In "a\..\..\b" the first ".." cancels "a" and the second has nothing left to remove, so it
// stays: "..\b". After a leading separator or a drive the surplus ".." is dropped instead.
TEST(WindowsPath, RelativePathsKeepWhatClimbsAboveTheirStart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Data", "Data"},
      {".\\Data", "Data"},
      {"Data\\..\\Data\\", "Data\\"},
      {"a\\..\\..\\b", "..\\b"},
      {"..\\..", "..\\.."},
      {"..\\", "..\\"},
      {".", ""},
      {"\\a\\..\\..\\b", "\\b"},
      {"C:a\\..\\..\\b", "C:b"},
      {"Dms\\x.", "Dms\\x"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(winpath::Resolved(in), out) << in;
}

// The keys the checker records the engine by: one for every spelling of a
// place, and a folder holds only what lies below it.
TEST(WindowsPath, KeysAgreeForEverySpellingOfAPlace) {
  const std::string key = winpath::Key("C:\\Engine\\Partition\\Data");
  for (const char* spelling :
       {"C:\\Engine\\Partition\\.\\Data", "c:/engine//partition/data/",
        "C:\\Engine\\Partition\\Data\\..\\Data", "C:\\Engine\\Partition\\DATA.",
        "C:\\Engine\\Partition.\\Data. ", "C:\\Engine\\x\\..\\Partition\\Data"})
    EXPECT_EQ(winpath::Key(spelling), key) << spelling;
  EXPECT_NE(winpath::Key("C:\\Engine\\Partition\\Data2"), key);

  EXPECT_TRUE(winpath::IsUnder(key, key));
  EXPECT_TRUE(winpath::IsUnder(key + "\\x", key));
  // A shared prefix is not enough: "Data" followed directly by "x" is a sibling, not something
  // inside the folder.
  EXPECT_FALSE(winpath::IsUnder(key + "x", key));
  EXPECT_FALSE(winpath::IsUnder(winpath::Key("C:\\Engine"), key));
  EXPECT_TRUE(winpath::IsUnder(key, winpath::Key("C:\\")));
  // Here the folder is given raw, in lower case and with its trailing separator, instead of as a
  // key.
  EXPECT_TRUE(winpath::IsUnder(winpath::Key("C:\\x"), "c:\\"));
}

TEST(WindowsPath, OrdersAndTrimsNames) {
  EXPECT_TRUE(winpath::LessName("abc", "ABD"));
  // Names that differ only in case are equal, so neither sorts before the other, as a strict
  // ordering needs.
  EXPECT_FALSE(winpath::LessName("ABC", "abc"));
  EXPECT_TRUE(winpath::LessName("ab", "AB0"));
  EXPECT_TRUE(winpath::StartsWithName("fr_FR", "FR"));
  EXPECT_FALSE(winpath::StartsWithName("f", "fr"));
  EXPECT_EQ(winpath::WithoutTrailingSeparators("C:\\a\\/\\"), "C:\\a");
  // A drive's root loses its separator too.
  EXPECT_EQ(winpath::WithoutTrailingSeparators("C:\\"), "C:");
}

}  // namespace
