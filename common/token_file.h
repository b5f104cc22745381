// Token files: the white-space separated words of the language index, the
// installed version file, the engine configuration and the upgrade script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform.h"

enum class TokenRead { Word, EndOfFile };

inline constexpr int32_t kTargetVersion = 151;
inline constexpr std::string_view kVersionName = "Veltrana\\ v.\\ 1.51";

bool IsWhiteSpace(int byte);

// The next word of the stream: Word with the word, or EndOfFile with an
// empty word once no word is left (and on every later call). The word ends
// at its first NUL byte, which may leave it empty.
TokenRead ReadToken(plat::TextFile& stream, std::string& word);

// Opens a token file for reading in text mode, past a UTF-8 byte-order mark
// at its start; on failure GetLastError tells why.
bool OpenTokenFile(plat::TextFile& stream, const std::string& path);

// A token file's bytes read once and held, read as a text stream of the C
// runtime reads the file: CR LF as "\n", a byte 0x1A ends it. What is
// checked of the bytes is then what is read, whatever the file becomes.
class HeldText {
 public:
  HeldText() = default;
  explicit HeldText(std::string bytes)
      : bytes_(std::move(bytes)), open_(true) {}
  bool IsOpen() const { return open_; }
  // The bytes as the file held them.
  const std::string& bytes() const { return bytes_; }
  // The next byte (0..255), or -1 at the end.
  int GetChar();
  bool Rewind();
  void Close() { *this = HeldText(); }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  bool open_ = false;
  bool ended_ = false;
};

// Reads the whole file, as it is, and holds it past a UTF-8 byte-order mark
// at its start; on failure GetLastError tells why.
bool OpenTokenFile(HeldText& text, const std::string& path);
// Sets `text` to be read from its first word again, past a byte-order mark.
bool ReadFromStart(HeldText& text);

// Where a reader stands in its file, for reports: lines count from 1, one
// per line feed read.
struct TokenPosition {
  int line = 1;      // the line of the next byte
  int wordLine = 0;  // the line on which the last word read began
  // Columns count bytes from 1, past a byte-order mark.
  int column = 1;      // the column of the next byte
  int wordColumn = 0;  // the column at which the last word read began
  bool afterCarriageReturn = false;
};
// Counts `byte` as an editor does: a line ends at a line feed, at a carriage
// return and line feed together, and at a carriage return alone.
void AdvancePosition(TokenPosition& position, int byte);
// ReadToken that also keeps `position` up to date.
TokenRead ReadToken(plat::TextFile& stream, std::string& word,
                    TokenPosition& position);
TokenRead ReadToken(HeldText& text, std::string& word);
TokenRead ReadToken(HeldText& text, std::string& word, TokenPosition& position);

// Order of text: unsigned bytes, a proper prefix is the lower word.
int CompareWords(std::string_view a, std::string_view b);

// Optional sign and leading decimal digits; 0 without digits. Values beyond
// 32 bits clamp to the nearest 32-bit value.
int32_t NumberOfWord(std::string_view word);

// The highest number of the "version <number>" entries, 0 when none is
// positive. `numberDue`, when given, tells whether the file ends with a
// "version" word still waiting for its number.
int32_t ScanHighestVersion(plat::TextFile& stream, bool* numberDue = nullptr);

// Calls onMatch for each "update <version>" entry whose version word is not
// lower than `required`; returns how many counted.
template <typename OnMatch>
int ScanEngineUpdates(plat::TextFile& stream, std::string_view required,
                      OnMatch onMatch) {
  int matched = 0;
  std::string word;
  while (ReadToken(stream, word) == TokenRead::Word) {
    if (word != "update") continue;
    if (ReadToken(stream, word) != TokenRead::Word) break;
    if (CompareWords(word, required) >= 0) {
      ++matched;
      onMatch();
    }
  }
  return matched;
}

// Appends the version entry of the target version and its name line.
// `breakLineFirst` starts a new line so the entry cannot run on from a last
// word without a line end; `numberFirst` gives a waiting "version" word the
// number 0 first, so that it cannot take the entry's own "version" word.
bool AppendVersionEntry(plat::TextFile& stream, bool breakLineFirst,
                        bool numberFirst = false);
