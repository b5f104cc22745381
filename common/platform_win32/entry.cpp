// The Win32 process entry: everything after it is the application's.
#include <windows.h>

#include <cstdlib>

#include "platform.h"

std::vector<std::string> plat::ProgramArguments() {
  // The C runtime splits the command line for GUI programs too.
  std::vector<std::string> arguments;
  for (int i = 1; i < __argc; ++i) arguments.emplace_back(__argv[i]);
  return arguments;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/,
                   LPSTR /*commandLine*/, int /*showCommand*/) {
  plat::LoadLibrariesFromSystemOnly();
  return AppMain(instance);
}
