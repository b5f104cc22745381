// Writes the screen rectangle of a control of the program's main dialog as
// "W H X Y", so that a picture of the screen can be cut to it; it asks the
// window nothing, so it works while the program is inside a step.
//   control-rect.exe CAPTION ID OUTFILE
// Waits up to 30 s for a visible dialog (class #32770) with that caption.
// Exit code 0 when written, 1 when no such window or control, 2 on bad use.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Search {
  std::string caption;
  HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  char cls[64] = {};
  char text[512] = {};
  GetClassNameA(window, cls, sizeof cls);
  // Another process's caption comes from the system, not from a message.
  GetWindowTextA(window, text, sizeof text);
  if (std::string(cls) == "#32770" && IsWindowVisible(window) &&
      search->caption == text) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  Search search{argv[1]};
  for (int i = 0; i < 300 && search.found == nullptr; ++i) {
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(100);
  }
  if (search.found == nullptr) return 1;
  HWND control = GetDlgItem(search.found, std::atoi(argv[2]));
  RECT r;
  if (control == nullptr || !GetWindowRect(control, &r)) return 1;
  FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) return 2;
  std::fprintf(out, "%ld %ld %ld %ld\n", r.right - r.left, r.bottom - r.top,
               r.left, r.top);
  std::fclose(out);
  return 0;
}
