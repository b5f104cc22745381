// Writes the screen rectangle of a shown dialog, or of one of its controls,
// as "WxH+X+Y" (ImageMagick's crop geometry), so a picture of the screen can
// be cut to it. It asks the window nothing, so it works while the program is
// inside a step.
//
// Usage: winrect.exe CAPTION OUTFILE [CONTROL_ID]
// Waits up to 10 s for a visible dialog (class #32770) with that caption.
// Exit code 0 when written, 1 when no such window or control appeared, 2 on
// bad use.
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
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: winrect CAPTION OUTFILE [CONTROL_ID]\n");
    return 2;
  }
  Search search;
  search.caption = argv[1];
  const ULONGLONG end = GetTickCount64() + 10000;
  while (EnumWindows(Visit, reinterpret_cast<LPARAM>(&search)),
         search.found == nullptr) {
    if (GetTickCount64() >= end) return 1;
    Sleep(20);
  }
  HWND window = search.found;
  if (argc == 4) {
    window = GetDlgItem(search.found, std::atoi(argv[3]));
    if (window == nullptr) return 1;
  }
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return 1;
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 2;
  std::fprintf(out, "%ldx%ld+%ld+%ld\n", rect.right - rect.left,
               rect.bottom - rect.top, rect.left, rect.top);
  return std::fclose(out) == 0 ? 0 : 2;
}
