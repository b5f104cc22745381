// The platform layer over the real Win32 API and msvcrt, ANSI forms only:
// pieces shared by its files. Nothing outside platform_win32/ includes this.
#pragma once

#include <windows.h>

#include "platform.h"

namespace plat::win32 {

inline HWND ToHwnd(WindowHandle window) { return static_cast<HWND>(window); }
inline HANDLE ToHandle(void* handle) { return static_cast<HANDLE>(handle); }

}  // namespace plat::win32
