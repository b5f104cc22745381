// The platform layer over the real Win32 API and msvcrt, ANSI forms only:
// pieces shared by its files. Nothing outside platform_win32/ includes this.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace plat::win32 {

inline HWND ToHwnd(WindowHandle window) { return static_cast<HWND>(window); }
inline HANDLE ToHandle(void* handle) { return static_cast<HANDLE>(handle); }

// Closes a kernel handle when its owner goes, keeping the last error that
// the work before left for the caller.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    ::SetLastError(error);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;
// CreateFile's failure is INVALID_HANDLE_VALUE, others' null: either owns
// nothing.
inline OwnedHandle Own(HANDLE handle) {
  return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The path the system reaches the handle's file by, links resolved, as
// "C:\a\b" or "\\server\share\a"; false when it cannot be told.
bool HandleFinalPath(HANDLE handle, std::string& path);
// Whether the handle is the plain file that `path` names, with no other
// name: not a link, nor a file that a link at the name led to.
bool IsNamedFile(HANDLE handle, const std::string& path);

// The parts `wanted` of the security descriptor of the file or folder at
// `path`; false when the system gives none.
bool ReadFileSecurity(const std::string& path, SECURITY_INFORMATION wanted,
                      std::vector<char>& descriptor);

}  // namespace plat::win32
