// Win32 error codes on top of errno, and our own short texts for them.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform.h"
#include "standin_internal.h"

namespace {
// One per thread, as Win32 keeps it.
thread_local uint32_t g_lastError = 0;

// One row of the table that FormatSystemMessage searches from top to bottom; a code without a row
// gives an empty text.
struct ErrorText {
  uint32_t code;
  const char* text;
};

constexpr ErrorText kTexts[] = {
    {0, "Success."},
    {2, "File not found."},
    {3, "Path not found."},
    {4, "Too many open files."},
    {5, "Access denied."},
    {8, "Not enough memory."},
    {17, "Not the same device."},
    {18, "No more files."},
    {19, "Medium is write protected."},
    {31, "Device failure."},
    {32, "Sharing violation."},
    {80, "File exists."},
    {87, "Invalid parameter."},
    {112, "Disk full."},
    {145, "Directory not empty."},
    {183, "Already exists."},
    {206, "Name too long."},
    {234, "More data is available."},
    {1006, "The file changed while it was open."},
    {1400, "Invalid window handle."},
    {1421, "Control id not found."},
    {1813, "Resource type not found."},
    {1814, "Resource name not found."},
    {1920, "The file cannot be accessed by the system."},
};

bool ParentExists(const std::string& hostPath) {
  // Trailing slashes are dropped first, so that for "/a/b/" the parent tested is "/a" and not
  // "/a/b".
  std::string parent = hostPath;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return true;  // relative: the cwd
  // For "/x" the only slash is the root itself and has to be kept, or the path would become empty.
  parent.resize(slash == 0 ? 1 : slash);
  struct stat info {};
  return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

namespace standin::detail {

uint32_t Win32FromErrno(int error, const std::string& hostPath) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      // Windows tells a missing file from a missing folder, errno does not. For a missing "/a/b/c"
      // the result is 2 if "/a/b" is a folder and 3 if it is not.
      return hostPath.empty() || ParentExists(hostPath) ? 2 : 3;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    case EMFILE:
    case ENFILE:
      return 4;
    case ENOMEM:
      return 8;
    case EXDEV:
      return 17;
    case EROFS:
      return 19;
    case EBUSY:
    case ETXTBSY:
      return 32;
    case EEXIST:
      return 80;
    case EINVAL:
      return 87;
    case ENOSPC:
    case EDQUOT:
      return 112;
    case ENOTEMPTY:
      return 145;
    case ENAMETOOLONG:
      return 206;
    default:
      return 31;
  }
}

void SetErrorFromErrno(const std::string& hostPath) {
  // Reads errno, so it must come before any other call that could change it.
  g_lastError = Win32FromErrno(errno, hostPath);
}

}  // namespace standin::detail

namespace plat {

uint32_t GetLastError() { return g_lastError; }
void SetLastError(uint32_t code) { g_lastError = code; }

std::string FormatSystemMessage(uint32_t code, bool oneLine,
                                std::size_t bufferSize) {
  for (const ErrorText& entry : kTexts) {
    if (entry.code != code) continue;
    std::string text = entry.text;
    if (!oneLine) text += "\r\n";
    // The size counts the closing NUL, and a text that does not fit is dropped whole, not cut.
    // "Disk full." has 10 characters and needs 11, or 13 with the line end. Testing for 0 first
    // keeps the subtraction from wrapping.
    if (bufferSize == 0 || text.size() > bufferSize - 1) return {};
    return text;
  }
  return {};
}

}  // namespace plat
