// Writes the screen rectangle of a shown dialog, or of one of its controls,
// as "WxH+X+Y" (ImageMagick's crop geometry), so a picture of the screen can
// be cut to it. It asks the window nothing, so it works while the program is
// inside a step.
//
// Usage: winrect.exe CAPTION OUTFILE [CONTROL_ID]
//        winrect.exe CAPTION OUTFILE --layout FACE POINTS
// Waits up to 10 s for a visible dialog (class #32770) with that caption.
// --layout writes what a test needs to see whether anything is clipped at
// the system's DPI, in screen pixels, a line each:
//   screen W H
//   dpi N
//   window L T R B
//   client L T R B
//   control ID CLASS STYLE L T R B TEXT_W TEXT_H
// one control line per control in the dialog's child order, which is its
// template order; TEXT is the control's text in the dialog's font (FACE at
// POINTS, as the dialog manager makes it), 0 0 for an edit box or an icon.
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

// The size of a control's text as it is drawn, or 0 x 0 for a control that
// shows no text of its own in one line.
SIZE TextSize(HWND control, HDC dc) {
  char cls[64] = {};
  GetClassNameA(control, cls, sizeof cls);
  const LONG style = GetWindowLongA(control, GWL_STYLE);
  const bool picture =
      (style & SS_TYPEMASK) == SS_ICON || (style & SS_TYPEMASK) == SS_BITMAP;
  SIZE size{};
  if (lstrcmpiA(cls, "Button") != 0 &&
      (lstrcmpiA(cls, "Static") != 0 || picture))
    return size;
  char text[512] = {};
  const int length = GetWindowTextA(control, text, sizeof text);
  GetTextExtentPoint32A(dc, text, length, &size);
  return size;
}

bool WriteLayout(HWND dialog, const char* face, int points, FILE* out) {
  RECT window{};
  RECT client{};
  if (!GetWindowRect(dialog, &window) || !GetClientRect(dialog, &client))
    return false;
  POINT origin{0, 0};
  ClientToScreen(dialog, &origin);
  OffsetRect(&client, origin.x, origin.y);
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  HFONT font =
      CreateFontA(-MulDiv(points, dpi, 72), 0, 0, 0, FW_DONTCARE, FALSE, FALSE,
                  FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
  HGDIOBJ old = SelectObject(dc, font);
  std::fprintf(out, "screen %d %d\ndpi %d\n", GetSystemMetrics(SM_CXSCREEN),
               GetSystemMetrics(SM_CYSCREEN), dpi);
  std::fprintf(out, "window %ld %ld %ld %ld\n", window.left, window.top,
               window.right, window.bottom);
  std::fprintf(out, "client %ld %ld %ld %ld\n", client.left, client.top,
               client.right, client.bottom);
  bool ok = true;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr && ok;
       child = GetWindow(child, GW_HWNDNEXT)) {
    char cls[64] = {};
    GetClassNameA(child, cls, sizeof cls);
    RECT rect{};
    ok = GetWindowRect(child, &rect) != 0;
    const SIZE text = TextSize(child, dc);
    std::fprintf(out, "control %d %s 0x%lx %ld %ld %ld %ld %ld %ld\n",
                 GetDlgCtrlID(child), cls,
                 static_cast<unsigned long>(GetWindowLongA(child, GWL_STYLE)),
                 rect.left, rect.top, rect.right, rect.bottom, text.cx,
                 text.cy);
  }
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool layout = argc == 6 && std::string(argv[3]) == "--layout";
  if (argc != 3 && argc != 4 && !layout) {
    std::fprintf(stderr,
                 "usage: winrect CAPTION OUTFILE [CONTROL_ID]\n"
                 "       winrect CAPTION OUTFILE --layout FACE POINTS\n");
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
  if (layout) {
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 2;
    const bool written = WriteLayout(window, argv[4], std::atoi(argv[5]), out);
    if (std::fclose(out) != 0) return 2;
    return written ? 0 : 1;
  }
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
