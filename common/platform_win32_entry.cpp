// The Win32 process entry: everything after it is the application's.
#include "platform.h"

// After ours, whose names its macros would otherwise rename.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/,
                   LPSTR /*commandLine*/, int /*showCommand*/) {
  return AppMain(instance);
}
