// The string table as the program loads it: every MessageId has its text in
// English, French and Italian (messages_test.cpp holds the texts themselves).
// On the stand-in the test picks each language in turn. Under Wine the texts
// come from the program's own string table (app.rc) and the process's
// environment picks one language, which VELTRANA_TEST_LANGUAGE names
// (tests/unit/CMakeLists.txt runs one process per language).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "messages.h"
#include "platform.h"
#ifdef VELTRANA_STANDIN
#include "standin.h"
#endif

namespace {

struct Row {
  MessageId id;
  const char* texts[3];
};
constexpr Row kRows[] = {
#define MESSAGE(name, id, en, fr, it) {MessageId::name, {en, fr, it}},
#include "messages.def"
#undef MESSAGE
};
constexpr std::string_view kLanguages[] = {"en", "fr", "it"};

// A French or Italian table that is missing falls back to English; an id
// that is missing gives an empty text.
void ExpectEveryText(std::size_t language) {
  SCOPED_TRACE(kLanguages[language]);
  const MessageCatalogue catalogue(plat::ProgramInstance());
  for (const Row& row : kRows) {
    const std::string& text = catalogue.Text(row.id);
    EXPECT_FALSE(text.empty()) << NumberOf(row.id);
    EXPECT_EQ(text, row.texts[language]) << NumberOf(row.id);
  }
}

TEST(StringTable, EveryIdHasItsTextInEachLanguage) {
#ifdef VELTRANA_STANDIN
  for (std::size_t language = 0; language < std::size(kLanguages); ++language) {
    standin::SetUiLanguage(std::string(kLanguages[language]));
    ExpectEveryText(language);
  }
  standin::SetUiLanguage("");
#else
  const char* named = std::getenv("VELTRANA_TEST_LANGUAGE");
  if (named == nullptr) GTEST_SKIP() << "VELTRANA_TEST_LANGUAGE is not set";
  std::size_t language = 0;
  while (language < std::size(kLanguages) && kLanguages[language] != named)
    ++language;
  ASSERT_LT(language, std::size(kLanguages)) << named;
  ExpectEveryText(language);
#endif
}

}  // namespace
