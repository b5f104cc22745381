// Registry file, string table languages and system error texts of the
// stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform.h"
#include "standin.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The texts stand in the order English, French, Italian, and the language column of the cases
// further down is an index into them.
struct Texts {
  int id;
  const char* text[3];
};
// Each entry of messages.def becomes one row, so a message added there is checked in all three
// languages without a change here.
constexpr Texts kCatalogue[] = {
#define MESSAGE(name, id, en, fr, it) {id, {en, fr, it}},
#include "messages.def"
#undef MESSAGE
};

// A line holds a key, a tab and a value. The user's tavo_file line stands before the machine's, so
// the Machine view must tell them apart by the prefix and not by position. only_user is there
// twice, and its first line counts.
TEST(StandinRegistry, ReadsDefaultValuesFromTheRegistryFile) {
  const fs::path file = fs::temp_directory_path() /
                        ("standin-registry-" + std::to_string(::getpid()));
  // The longest value that can still be read. The too_long line has one "v" more and fails with
  // 234 in the Machine view, while Merged finds the user's "short" first.
  const std::string longest(plat::kMaxPath - 1, 'v');
  std::ofstream(file, std::ios::binary)
      << "# comment\ttavo_file\\shell\\open\\command\tcommented\n"
      << "\n"
      << "HKEY_CURRENT_USER\\Software\\Classes\\tavo_file\\shell\\open\\"
         "command\tthe user's\n"
      << "Tavo_File\\Shell\\Open\\Command\t\"Z:\\opt\\tavo\\tavo.exe\" "
         "\"%1\"\r\n"
      << "tvm_auto_file\\shell\\open\\command\tsecond\n"
      << "hkey_current_user\\software\\classes\\only_user\tmine\n"
      << "HKEY_CURRENT_USER\\Software\\Classes\\only_user\tnot the first\n"
      << "fits\t" << longest << "\n"
      << "too_long\t" << longest << "v\n"
      << "HKEY_CURRENT_USER\\Software\\Classes\\too_long\tshort\n"
      << "no_value\n"
      << "last\tno line end";
  ::setenv("VELTRANA_REGISTRY_FILE", file.c_str(), 1);
  using enum plat::ClassesView;
  // Keys match as a whole and in any letter case, so "tavo_file" alone finds nothing. A line
  // without a tab is a key with an empty value, and the CR before a line feed is not part of the
  // value.
  const struct {
    plat::ClassesView view;
    std::string subkey;
    bool found;
    std::string value;
  } cases[] = {
      // The user's classes win in HKEY_CLASSES_ROOT, never in the machine's.
      {Machine, "tavo_file\\shell\\open\\command", true,
       "\"Z:\\opt\\tavo\\tavo.exe\" \"%1\""},
      {Merged, "tavo_file\\shell\\open\\command", true, "the user's"},
      {Machine, "only_user", false, ""},
      {Merged, "only_user", true, "mine"},
      {Machine, "HKEY_CURRENT_USER\\Software\\Classes\\only_user", false, ""},
      {Machine, "too_long", false, ""},
      {Merged, "too_long", true, "short"},
      {Merged, "TVM_AUTO_FILE\\SHELL\\OPEN\\COMMAND", true, "second"},
      {Machine, "fits", true, longest},
      {Merged, "no_value", true, ""},
      {Machine, "last", true, "no line end"},
      {Merged, "tavo_file", false, ""},
      {Merged, "# comment", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subkey + (c.view == Machine ? " machine" : " merged"));
    // A failed query must leave the caller's string alone, so it starts with a text that no line
    // of the file holds.
    std::string value = "untouched";
    plat::SetLastError(0);
    EXPECT_EQ(plat::QueryClassesDefault(c.view, c.subkey, value), c.found);
    EXPECT_EQ(value, c.found ? c.value : "untouched");
    if (!c.found) {
      EXPECT_EQ(plat::GetLastError(),
                c.subkey == "too_long" ? 234u : plat::kErrorFileNotFound);
    }
  }
  ::setenv("VELTRANA_REGISTRY_FILE", (file.string() + ".missing").c_str(), 1);
  // A registry file that does not exist holds no keys: the query fails even for a key found above.
  std::string value;
  EXPECT_FALSE(plat::QueryClassesDefault(
      Merged, "tavo_file\\shell\\open\\command", value));
  fs::remove(file);
}

// The first of override, LC_ALL, LC_MESSAGES and LANG that is not empty decides alone. "de_DE" in
// LC_ALL gives English even with LANG "fr_FR", but an empty LC_ALL is passed over, so "it" in
// LC_MESSAGES gives Italian.
TEST(StandinStrings, LanguageComesFromOverrideThenLocaleVariables) {
  const SavedVariable lcAll("LC_ALL");
  const SavedVariable lcMessages("LC_MESSAGES");
  const SavedVariable lang("LANG");
  const struct {
    const char* override;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    int language;
  } cases[] = {
      {"", nullptr, nullptr, nullptr, 0},
      {"", nullptr, nullptr, "fr_FR.UTF-8", 1},
      {"", nullptr, "it_IT", "fr_FR", 2},
      {"", "fr_CA", "it_IT", "en_US", 1},
      {"", "", "it", "fr", 2},
      {"", "de_DE", nullptr, "fr_FR", 0},
      {"it", "fr_FR", nullptr, nullptr, 2},
      {"en", "fr_FR", nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.override << "/" << (c.lcAll ? c.lcAll : "-") << "/"
                 << (c.lcMessages ? c.lcMessages : "-") << "/"
                 << (c.lang ? c.lang : "-"));
    standin::SetUiLanguage(c.override);
    // Null removes the variable, which setenv cannot do, so the cases can tell an unset variable
    // from an empty one.
    const auto set = [](const char* name, const char* value) {
      if (value == nullptr)
        ::unsetenv(name);
      else
        ::setenv(name, value, 1);
    };
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    for (const Texts& entry : kCatalogue)
      EXPECT_EQ(plat::LoadText(nullptr, entry.id), entry.text[c.language])
          << entry.id;
  }
  // The size counts the closing zero: 5 leaves room for 4 characters and the rest is cut.
  const std::string full = kCatalogue[0].text[0];
  standin::SetUiLanguage("en");
  EXPECT_EQ(plat::LoadText(nullptr, kCatalogue[0].id, 5), full.substr(0, 4));
  EXPECT_EQ(plat::LoadText(nullptr, kCatalogue[0].id, full.size() + 1), full);
  EXPECT_EQ(plat::LoadText(nullptr, 99999), "");
}

TEST(StandinErrors, SystemTextsEndLikeWindowsAndRespectTheBuffer) {
  for (const uint32_t code :
       {plat::kErrorFileNotFound, plat::kErrorPathNotFound,
        plat::kErrorAccessDenied, plat::kErrorFileExists,
        plat::kErrorAlreadyExists, uint32_t{112}}) {
    SCOPED_TRACE(code);
    const std::string text = plat::FormatSystemMessage(code, false, 256);
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // With true the text is the same but for its closing CR LF, and no line break is left inside
    // it.
    const std::string line = plat::FormatSystemMessage(code, true, 256);
    EXPECT_EQ(line + "\r\n", text);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    // A text that does not fit is refused whole, where LoadText would cut it: a size of
    // text.size() has no room for the closing zero and gives an empty string.
    EXPECT_EQ(plat::FormatSystemMessage(code, false, text.size() + 1), text);
    EXPECT_EQ(plat::FormatSystemMessage(code, false, text.size()), "");
  }
  EXPECT_NE(plat::FormatSystemMessage(2, true, 256),
            plat::FormatSystemMessage(3, true, 256));
  EXPECT_EQ(plat::FormatSystemMessage(0xDEADu, false, 256), "");
  plat::SetLastError(1234);
  EXPECT_EQ(plat::GetLastError(), 1234u);
}

}  // namespace
