#include "token_file.h"

#include <limits>

bool IsWhiteSpace(int byte) {
  return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
}

void AdvancePosition(TokenPosition& position, int byte) {
  const bool pairEnds = byte == '\n' && position.afterCarriageReturn;
  position.afterCarriageReturn = byte == '\r';
  if (pairEnds) return;
  if (byte == '\n' || byte == '\r') {
    ++position.line;
    position.column = 1;
  } else {
    ++position.column;
  }
}

namespace {
template <typename Stream>
TokenRead ReadToken(Stream& stream, std::string& word,
                    TokenPosition* position) {
  word.clear();
  // Only the position's counts depend on it: the words read are the same.
  auto step = [position](int byte) {
    if (position != nullptr && byte >= 0) AdvancePosition(*position, byte);
  };
  int c = stream.GetChar();
  while (c >= 0 && IsWhiteSpace(c)) {
    step(c);
    c = stream.GetChar();
  }
  if (c < 0) return TokenRead::EndOfFile;
  if (position != nullptr) {
    position->wordLine = position->line;
    position->wordColumn = position->column;
  }
  // The delimiter is consumed with the word; the next call skips white
  // space first, so nothing can tell the difference. The word ends at a NUL
  // byte as a C string does, so what is compared, shown, logged and used as
  // a path is one string; the rest of the token is dropped.
  bool ended = false;
  while (c >= 0 && !IsWhiteSpace(c)) {
    if (c == 0) ended = true;
    if (!ended) word.push_back(static_cast<char>(c));
    step(c);
    c = stream.GetChar();
  }
  step(c);
  return TokenRead::Word;
}
}  // namespace

TokenRead ReadToken(plat::TextFile& stream, std::string& word) {
  return ReadToken(stream, word, nullptr);
}

TokenRead ReadToken(plat::TextFile& stream, std::string& word,
                    TokenPosition& position) {
  return ReadToken(stream, word, &position);
}

TokenRead ReadToken(HeldText& text, std::string& word) {
  return ReadToken(text, word, nullptr);
}

TokenRead ReadToken(HeldText& text, std::string& word,
                    TokenPosition& position) {
  return ReadToken(text, word, &position);
}

int HeldText::GetChar() {
  if (!open_ || ended_ || at_ >= bytes_.size()) return -1;
  const auto c = static_cast<unsigned char>(bytes_[at_++]);
  if (c == 0x1A) {
    ended_ = true;
    return -1;
  }
  if (c == '\r' && at_ < bytes_.size() && bytes_[at_] == '\n') {
    ++at_;
    return '\n';
  }
  return c;
}

bool HeldText::Rewind() {
  if (!open_) return false;
  at_ = 0;
  ended_ = false;
  return true;
}

bool OpenTokenFile(HeldText& text, const std::string& path) {
  text.Close();
  plat::File file;
  if (!file.OpenToRead(path)) return false;
  std::string bytes;
  std::string buffer(std::size_t{64} << 10, '\0');
  for (;;) {
    std::size_t got = 0;
    if (!file.Read(buffer, got)) return false;
    if (got == 0) break;
    bytes.append(buffer, 0, got);
  }
  text = HeldText(std::move(bytes));
  return ReadFromStart(text);
}

bool ReadFromStart(HeldText& text) {
  if (!text.Rewind()) return false;
  if (text.GetChar() == 0xEF && text.GetChar() == 0xBB &&
      text.GetChar() == 0xBF)
    return true;
  return text.Rewind();
}

bool OpenTokenFile(plat::TextFile& stream, const std::string& path) {
  if (!stream.Open(path, "r")) return false;
  // Many editors start a file with a UTF-8 byte-order mark; it is no part
  // of the first word.
  if (stream.GetChar() == 0xEF && stream.GetChar() == 0xBB &&
      stream.GetChar() == 0xBF)
    return true;
  return stream.Rewind();
}

int CompareWords(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int32_t NumberOfWord(std::string_view word) {
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
    negative = word[i] == '-';
    ++i;
  }
  // Accumulate up to just past the 32-bit range, then clamp.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t value = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    value = value * 10 + (word[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max())
    value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

int32_t ScanHighestVersion(plat::TextFile& stream, bool* numberDue) {
  int32_t highest = 0;
  std::string word;
  if (numberDue != nullptr) *numberDue = false;
  while (ReadToken(stream, word) == TokenRead::Word) {
    if (word != "version") continue;
    if (ReadToken(stream, word) != TokenRead::Word) {
      if (numberDue != nullptr) *numberDue = true;
      break;
    }
    const int32_t number = NumberOfWord(word);
    if (number > highest) highest = number;
  }
  return highest;
}

bool AppendVersionEntry(plat::TextFile& stream, bool breakLineFirst,
                        bool numberFirst) {
  // One write and one flush: a run stopped here leaves both lines or
  // neither, never a version without its name.
  std::string entry = breakLineFirst ? "\n" : "";
  if (numberFirst) entry += "0\n";
  entry += "version " + std::to_string(kTargetVersion) + "\n";
  entry += "name " + std::string(kVersionName) + "\n";
  const bool written = stream.Write(entry);
  return stream.Flush() && written;
}
