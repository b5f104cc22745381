// The string table, the interface language and message boxes.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "standin.h"
#include "standin_internal.h"
#include "windows_path.h"

namespace {
// The order of texts is tied to LanguageIndex, whose result LoadText uses directly as the index,
// so a new language needs a change in both places and in the MESSAGE macro.
struct CatalogueEntry {
  int id;
  const char* texts[3];  // English, French, Italian
};

// Each MESSAGE line of messages.def becomes one entry here. LoadText scans from the top and stops
// at the first matching id, so a second entry with the same id would never be shown.
constexpr CatalogueEntry kCatalogue[] = {
#define MESSAGE(name, id, en, fr, it) {id, {en, fr, it}},
#include "messages.def"
#undef MESSAGE
};

// Empty means no override: LanguageIndex then reads the environment, on every call.
std::string g_languageOverride;
std::vector<std::string> g_boxes;

// 0 English, 1 French, 2 Italian.
int LanguageIndex() {
  std::string code = g_languageOverride;
  if (code.empty()) {
    // The first variable that is set and not empty decides alone, even when its language is not in
    // the catalogue: LC_ALL=de with LANG=fr_FR gives English.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && *value != '\0') {
        code = value;
        break;
      }
    }
  }
  if (winpath::StartsWithName(code, "fr")) return 1;
  if (winpath::StartsWithName(code, "it")) return 2;
  return 0;
}

// Windows-1252 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
}  // namespace

namespace standin::detail {

// Bytes below 0x80 pass through; the others become two or three UTF-8 bytes. 0xE9 stays U+00E9 and
// gives C3 A9, while 0x80 is looked up as U+20AC and gives E2 82 AC. Bytes with no character in
// the table become U+FFFD.
std::string ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
      continue;
    }
    const unsigned code =
        byte < 0xA0 ? static_cast<unsigned>(kHighControls[byte - 0x80]) : byte;
    if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

}  // namespace standin::detail

namespace {
std::vector<std::string> g_programArguments;
}  // namespace

namespace standin {
void SetProgramArguments(std::vector<std::string> arguments) {
  g_programArguments = std::move(arguments);
}
void SetUiLanguage(const std::string& code) { g_languageOverride = code; }
// The reference is to the live list: later boxes appear in it, and ResetStrings empties it.
const std::vector<std::string>& ShownMessageBoxes() { return g_boxes; }
}  // namespace standin

void standin::detail::ResetStrings() {
  g_languageOverride.clear();
  g_boxes.clear();
  g_programArguments.clear();
}

namespace plat {

// bufferSize counts the final zero, as a Win32 buffer would: a size of 5 keeps at most four bytes.
// An unknown id gives an empty text and sets the last error.
std::string LoadText(InstanceHandle /*instance*/, int id,
                     std::size_t bufferSize) {
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.id != id) continue;
    std::string text = entry.texts[LanguageIndex()];
    // Must come before the subtraction below, which would wrap around for 0.
    if (bufferSize == 0) return {};
    if (text.size() > bufferSize - 1) text.resize(bufferSize - 1);
    return text;
  }
  SetLastError(1814);
  return {};
}

void ShowMessageBox(const std::string& text, const std::string& caption) {
  // Tests get the text in its original bytes; only the copy for stderr is converted.
  g_boxes.push_back(caption + "|" + text);
  const std::string shown = standin::detail::ToUtf8(caption + "|" + text);
  std::fprintf(stderr, "[message box] %s\n", shown.c_str());
  std::fflush(stderr);
}

std::vector<std::string> ProgramArguments() { return g_programArguments; }

RunCircumstances ReadRunCircumstances() {
  RunCircumstances run;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[40] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  run.localTime = stamp;
  // ISO 8601's extended form: +hh:mm.
  if (run.localTime.size() >= 5)
    run.localTime.insert(run.localTime.size() - 2, ":");
  char host[256] = {};
  // One byte less than the array is offered, so the name ends in a zero even if it was cut.
  if (gethostname(host, sizeof host - 1) == 0) run.computer = host;
  if (const passwd* user = getpwuid(geteuid())) run.user = user->pw_name;
  // The program's name is not known here; the words are what matters.
  run.commandLine = "veltrana-upgrade";
  // Words containing a space are put in quotes, so that "a b" stays recognisable as one argument.
  for (const std::string& word : g_programArguments)
    run.commandLine +=
        word.find(' ') == std::string::npos ? " " + word : " \"" + word + "\"";
  return run;
}

InstanceHandle ProgramInstance() {
  // Any non-null token will do: only the stand-in looks at it.
  static int token = 0;
  return &token;
}

std::string AnsiToUtf8(const std::string& text) {
  return standin::detail::ToUtf8(text);
}

std::string ConsoleText(const std::string& text) {
  return standin::detail::ToUtf8(text);
}

}  // namespace plat
