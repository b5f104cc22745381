// The program's windows: modal dialogs, their controls, the message loop.
#include <windows.h>

#include <vector>

#include "platform.h"
#include "win32_internal.h"

namespace plat {

using win32::ToHwnd;

namespace {

// What one RunDialog call gave: on its stack, which outlives the dialog.
struct DialogBinding {
  DialogProc proc;
  void* user;
};

const DialogBinding* BindingOf(HWND dialog) {
  return reinterpret_cast<const DialogBinding*>(
      ::GetWindowLongPtrA(dialog, DWLP_USER));
}

// Our procedure and the caller's pointer travel as the init parameter and
// live in DWLP_USER, so the callers never see a Win32 type.
INT_PTR CALLBACK DialogThunk(HWND dialog, UINT message, WPARAM wParam,
                             LPARAM lParam) {
  if (message == WM_INITDIALOG) ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
  const DialogBinding* binding = BindingOf(dialog);
  // WM_SETFONT and others before init.
  if (binding == nullptr) return FALSE;
  if (message == WM_INITDIALOG)
    lParam = reinterpret_cast<LPARAM>(binding->user);
  return binding->proc(dialog, message, wParam, lParam);
}

Message FromMsg(const MSG& m) {
  Message msg;
  msg.window = m.hwnd;
  msg.message = m.message;
  msg.wParam = m.wParam;
  msg.lParam = m.lParam;
  msg.time = m.time;
  msg.x = m.pt.x;
  msg.y = m.pt.y;
  return msg;
}

MSG ToMsg(const Message& msg) {
  MSG m{};
  m.hwnd = ToHwnd(msg.window);
  m.message = msg.message;
  m.wParam = msg.wParam;
  m.lParam = msg.lParam;
  m.time = static_cast<DWORD>(msg.time);
  m.pt.x = msg.x;
  m.pt.y = msg.y;
  return m;
}

}  // namespace

// ---- User interface --------------------------------------------------------

intptr_t RunDialog(InstanceHandle instance, int templateId, WindowHandle owner,
                   DialogProc proc, void* user) {
  DialogBinding binding{proc, user};
  return ::DialogBoxParamA(static_cast<HINSTANCE>(instance),
                           MAKEINTRESOURCEA(templateId), ToHwnd(owner),
                           DialogThunk, reinterpret_cast<LPARAM>(&binding));
}

void* DialogUser(WindowHandle dialog) {
  const DialogBinding* binding = BindingOf(ToHwnd(dialog));
  return binding == nullptr ? nullptr : binding->user;
}

bool EndDialog(WindowHandle dialog, intptr_t result) {
  return ::EndDialog(ToHwnd(dialog), result) != 0;
}

WindowHandle GetDlgItem(WindowHandle dialog, int controlId) {
  return ::GetDlgItem(ToHwnd(dialog), controlId);
}

bool SetCaption(WindowHandle window, const std::string& text) {
  return ::SetWindowTextA(ToHwnd(window), text.c_str()) != 0;
}

bool SetControlText(WindowHandle dialog, int controlId,
                    const std::string& text) {
  return ::SetDlgItemTextA(ToHwnd(dialog), controlId, text.c_str()) != 0;
}

bool EnableWindow(WindowHandle window, bool enable) {
  // The API returns the previous disabled state, not success.
  ::EnableWindow(ToHwnd(window), enable ? TRUE : FALSE);
  return true;
}

bool UpdateWindow(WindowHandle window) {
  return ::UpdateWindow(ToHwnd(window)) != 0;
}

void FocusControl(WindowHandle dialog, int controlId) {
  // The dialog manager's own way, so the default button follows.
  HWND hwnd = ToHwnd(dialog);
  ::SendMessageA(hwnd, WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(::GetDlgItem(hwnd, controlId)), TRUE);
}

InstanceHandle ProgramInstance() { return ::GetModuleHandleA(nullptr); }

std::string LoadText(InstanceHandle instance, int id, std::size_t bufferSize) {
  if (bufferSize == 0) return std::string();
  std::vector<char> buffer(bufferSize, '\0');
  const int length =
      ::LoadStringA(static_cast<HINSTANCE>(instance), static_cast<UINT>(id),
                    buffer.data(), static_cast<int>(bufferSize));
  if (length <= 0) return std::string();
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

void ShowMessageBox(const std::string& text, const std::string& caption) {
  ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

bool GetNextMessage(Message& msg, int* quitCode) {
  MSG m{};
  const BOOL result = ::GetMessageA(&m, nullptr, 0, 0);
  if (result > 0) {
    msg = FromMsg(m);
    return true;
  }
  // -1 cannot happen without a window filter; end the loop as a failure.
  if (quitCode != nullptr) {
    *quitCode = result == 0 ? static_cast<int>(m.wParam) : 1;
  }
  return false;
}

bool PeekNextMessage(Message& msg) {
  MSG m{};
  if (!::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) return false;
  msg = FromMsg(m);
  return true;
}

void TranslateMessage(const Message& msg) {
  const MSG m = ToMsg(msg);
  ::TranslateMessage(&m);
}

void DispatchToWindow(const Message& msg) {
  const MSG m = ToMsg(msg);
  ::DispatchMessageA(&m);
}

void PostQuitMessage(int code) { ::PostQuitMessage(code); }

}  // namespace plat
