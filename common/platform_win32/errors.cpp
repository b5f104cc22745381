// The thread's last error and the system's texts for error codes.
#include <windows.h>

#include <vector>

#include "platform.h"

namespace plat {

// ---- Errors ----------------------------------------------------------------

uint32_t GetLastError() { return ::GetLastError(); }

void SetLastError(uint32_t code) { ::SetLastError(code); }

std::string FormatSystemMessage(uint32_t code, bool oneLine,
                                std::size_t bufferSize) {
  if (bufferSize == 0) return std::string();
  std::vector<char> buffer(bufferSize, '\0');
  // Some system texts hold inserts such as %1; no arguments are passed to fill them, so they stay
  // as written.
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // Regular line breaks inside the text are dropped.
  if (oneLine) flags |= FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const DWORD length =
      ::FormatMessageA(flags, nullptr, code, 0, buffer.data(),
                       static_cast<DWORD>(bufferSize), nullptr);
  // An unknown code and a text too long for the buffer both end here: nothing is cut to fit.
  if (length == 0) return std::string();
  return std::string(buffer.data(), length);
}

}  // namespace plat
