// One upgrade at a time: a named mutex, and the window another run finds.
#include <windows.h>

#include <vector>

#include "platform.h"
#include "win32_internal.h"

namespace plat {

using win32::Own;
using win32::OwnedHandle;
using win32::ToHwnd;

// ---- One process at a time -------------------------------------------------

namespace {
// In the global namespace, so that a run in the system account's session and
// a window in a user's session see each other.
std::string ObjectName(const std::string& name) {
  return "Global\\VeltranaUpgrade." + name;
}
// Window properties are per desktop: no namespace there.
std::string PropertyName(const std::string& name) {
  return "VeltranaUpgrade." + name;
}

struct WindowSearch {
  std::string property;
  HWND found = nullptr;
};

BOOL CALLBACK FindPublished(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process == ::GetCurrentProcessId() ||
      ::GetPropA(window, search->property.c_str()) == nullptr)
    return TRUE;
  search->found = window;
  return FALSE;
}
}  // namespace

LockResult TakeProcessLock(const std::string& name) {
  static std::vector<std::string> held;
  for (const std::string& each : held)
    if (each == name) return LockResult::Held;
  OwnedHandle mutex =
      Own(::CreateMutexA(nullptr, FALSE, ObjectName(name).c_str()));
  // Made by another account (the system's, say), whose default security
  // lets us not open it: it exists, so another upgrade holds it.
  if (!mutex)
    return ::GetLastError() == ERROR_ACCESS_DENIED ? LockResult::HeldElsewhere
                                                   : LockResult::Failed;
  if (::GetLastError() == ERROR_ALREADY_EXISTS)
    return LockResult::HeldElsewhere;
  held.push_back(name);
  // Never closed: the system releases it when the process ends, however.
  static_cast<void>(mutex.release());
  return LockResult::Held;
}

void PublishWindow(WindowHandle window, const std::string& name, bool publish) {
  // A property must go before its window does.
  if (publish)
    ::SetPropA(ToHwnd(window), PropertyName(name).c_str(),
               reinterpret_cast<HANDLE>(1));
  else
    ::RemovePropA(ToHwnd(window), PropertyName(name).c_str());
}

bool BringPublishedWindowToFront(const std::string& name) {
  WindowSearch search{PropertyName(name)};
  ::EnumWindows(FindPublished, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return false;
  if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
  return ::SetForegroundWindow(search.found) != 0;
}

}  // namespace plat
