// Times a real upgrade run through the program's window under Wine: from the
// Proceed click to the status "Done". Writes the seconds to RESULT.
//   gui_bench APP PACKAGE_DIR ENGINE_OPEN_COMMAND RESULT
// The interface language must be English (LC_ALL=en_US.UTF-8).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "resource_ids.h"

namespace {

// The program's own ids.
constexpr int kStatusBox = IDC_STATUS_BOX;
constexpr int kProceed = IDC_PROCEED;
constexpr ULONGLONG kTimeoutMs = 600000;

// Global so that WaitFor can notice its exit and Fail can end it; hProcess stays null until
// CreateProcessA has succeeded, which Fail tests.
PROCESS_INFORMATION g_child{};

struct Search {
  DWORD pid = 0;
  HWND found = nullptr;
};

// #32770 is the system's class for dialogs, message boxes too, so the Proceed button is what tells
// the main window apart. FALSE ends the enumeration.
BOOL CALLBACK FindMain(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char cls[64] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (pid == search->pid && std::string(cls) == "#32770" &&
      IsWindowVisible(window) && GetDlgItem(window, kProceed) != nullptr) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The program answers only between two steps: never block on it for long.
bool ReadStatus(HWND main, std::string& text) {
  HWND box = GetDlgItem(main, kStatusBox);
  if (box == nullptr) return false;
  std::vector<char> buffer(4096, '\0');
  DWORD_PTR copied = 0;
  // The system carries WM_GETTEXT across processes. After 200 ms without an answer this gives up,
  // which the callers take as not there yet and ask again; copied leaves out the NUL.
  if (!SendMessageTimeoutA(box, WM_GETTEXT, buffer.size(),
                           reinterpret_cast<LPARAM>(buffer.data()), SMTO_BLOCK,
                           200, &copied))
    return false;
  text.assign(buffer.data(), copied);
  return true;
}

template <typename F>
bool WaitFor(F ready, DWORD pollMs) {
  // The condition is asked before the clock and the child's exit are looked at, so one that holds
  // already succeeds at once. A child that has ended cannot reach the state waited for, so the
  // wait ends early.
  const ULONGLONG end = GetTickCount64() + kTimeoutMs;
  while (!ready()) {
    if (GetTickCount64() >= end) return false;
    if (WaitForSingleObject(g_child.hProcess, 0) == WAIT_OBJECT_0) return false;
    Sleep(pollMs);
  }
  return true;
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

// Closes out, so a caller must return at once. The child is ended here so that a half-done run
// does not outlive the bench.
int Fail(FILE* out, const char* what) {
  std::fprintf(out, "FAIL %s\n", what);
  std::fclose(out);
  if (g_child.hProcess != nullptr) TerminateProcess(g_child.hProcess, 3);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) return 2;
  const std::string command = argv[3];
  // Written before the child starts, so that the command is there from its first lookup on.
  if (RegSetValueA(HKEY_CLASSES_ROOT, "tavo_file\\shell\\open\\command", REG_SZ,
                   command.c_str(),
                   static_cast<DWORD>(command.size())) != ERROR_SUCCESS)
    return Fail(out, "registry");
  // Quoted because the path may hold blanks; CreateProcessA wants a command line in memory it may
  // write to.
  std::string line = std::string("\"") + argv[1] + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessA(argv[1], line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      argv[2], &startup, &g_child))
    return Fail(out, "start");
  Search search{g_child.dwProcessId, nullptr};
  if (!WaitFor(
          [&] {
            EnumWindows(FindMain, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
          },
          20))
    return Fail(out, "no window");
  HWND main = search.found;
  std::string status;
  if (!WaitFor([&] { return ReadStatus(main, status) && status == "Ready"; },
               20))
    return Fail(out, ("not ready: " + status).c_str());
  HWND proceed = GetDlgItem(main, kProceed);
  LARGE_INTEGER clicked;
  QueryPerformanceCounter(&clicked);
  // Proceed is enabled here, so a posted click acts like a real one.
  PostMessageA(proceed, BM_CLICK, 0, 0);
  // Polled every 1 ms, against 20 ms above, because the pause between polls is part of the time
  // measured.
  if (!WaitFor([&] { return ReadStatus(main, status) && status == "Done"; }, 1))
    return Fail(out, ("not done: " + status).c_str());
  LARGE_INTEGER done;
  QueryPerformanceCounter(&done);
  // Posted after the second clock reading, so closing the window is not timed. The child must
  // still exit within 60 seconds for a figure to be written.
  PostMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  if (WaitForSingleObject(g_child.hProcess, 60000) != WAIT_OBJECT_0)
    return Fail(out, "no exit");
  std::fprintf(out, "%.6f\n", Seconds(clicked, done));
  std::fclose(out);
  CloseHandle(g_child.hProcess);
  CloseHandle(g_child.hThread);
  return 0;
}
