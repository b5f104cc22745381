// Text in the system's ANSI code page.
#include <windows.h>

#include <vector>

#include "platform.h"

namespace plat {

// ---- Text ------------------------------------------------------------------

std::string AnsiToUtf8(const std::string& text) {
  if (text.empty()) return {};
  // The empty case has already left, since a conversion given length 0 fails. The explicit length
  // means no terminator is needed or counted.
  const int size = static_cast<int>(text.size());
  const int wide =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(wide));
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, buffer.data(), wide);
  // Each conversion runs twice, first without a buffer to learn the size: in Windows-1252 "é" is
  // one byte, one wide character, then two bytes of UTF-8.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide,
                                          nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, out.data(), bytes,
                        nullptr, nullptr);
  return out;
}

std::string ConsoleText(const std::string& text) { return text; }

}  // namespace plat
