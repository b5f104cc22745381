// A bcrypt.dll that a plain user could put beside a program: it proves that
// it was loaded by writing <its own path>.loaded, holding the program's
// path, as it is attached. It exports nothing, so a program that loads it
// in place of the system's finds none of its functions.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID /*reserved*/) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t own[MAX_PATH] = {};
  wchar_t program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(self, own, MAX_PATH - 8);
  if (length == 0 || length >= MAX_PATH - 8) return TRUE;
  lstrcatW(own, L".loaded");
  const DWORD programLength = GetModuleFileNameW(nullptr, program, MAX_PATH);
  const HANDLE marker =
      CreateFileW(own, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return TRUE;
  DWORD written = 0;
  WriteFile(marker, program, programLength * sizeof(wchar_t), &written,
            nullptr);
  WriteFile(marker, L"\n", sizeof(wchar_t), &written, nullptr);
  CloseHandle(marker);
  return TRUE;
}
