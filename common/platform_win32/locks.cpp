// One upgrade at a time: a named mutex that a plain user cannot take first,
// and the window another run finds.
#include <windows.h>
// Need <windows.h> first.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform.h"
#include "win32_internal.h"

namespace plat {

using win32::Own;
using win32::OwnedHandle;
using win32::ToHwnd;

// ---- One process at a time -------------------------------------------------

namespace {
// Administrators and the system account may use a lock, and nobody else.
// Its owner is the Administrators group, which an elevated token and the
// system's may give a new object and a plain user's may not: an object of
// a lock's name owned by anyone else was put there to stop the upgrade.
constexpr const char* kLockSecurity = "O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";
// The private namespace's alias: its objects are "VeltranaUpgrade\<name>".
constexpr const wchar_t* kNamespace = L"VeltranaUpgrade";
constexpr const char* kNamespacePrefix = "VeltranaUpgrade\\";

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

LocalMemory LockSecurity() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(
          kLockSecurity, SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  return LocalMemory(descriptor);
}

template <typename Function>
Function Kernel32Function(const char* name) {
  // Through void: the address is of the type that the caller names.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
}

// A namespace that only a process holding the Administrators SID can make,
// so that no plain user can make a lock's name first. Taken at run time:
// Wine has none of it (and calling its AddSIDToBoundaryDescriptor ends the
// process), so there the locks keep their global names. Opened once and
// never closed: the namespace lives as long as a process holds it.
bool OpenLockNamespace() {
  static const bool opened = [] {
    using CreateBoundary = HANDLE(WINAPI*)(LPCWSTR, ULONG);
    using AddSid = BOOL(WINAPI*)(HANDLE*, PSID);
    using CreateNamespace =
        HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
    using OpenNamespace = HANDLE(WINAPI*)(LPVOID, LPCWSTR);
    const auto createBoundary =
        Kernel32Function<CreateBoundary>("CreateBoundaryDescriptorW");
    const auto addSid = Kernel32Function<AddSid>("AddSIDToBoundaryDescriptor");
    const auto createNamespace =
        Kernel32Function<CreateNamespace>("CreatePrivateNamespaceW");
    const auto openNamespace =
        Kernel32Function<OpenNamespace>("OpenPrivateNamespaceW");
    if (createBoundary == nullptr || addSid == nullptr ||
        createNamespace == nullptr || openNamespace == nullptr)
      return false;
    HANDLE boundary = createBoundary(kNamespace, 0);
    if (boundary == nullptr) return false;
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof sid;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid,
                              &sidSize) ||
        !addSid(&boundary, sid))
      return false;
    const LocalMemory security = LockSecurity();
    if (!security) return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.get(), FALSE};
    HANDLE space = createNamespace(&attributes, boundary, kNamespace);
    if (space == nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS)
      space = openNamespace(boundary, kNamespace);
    // The boundary descriptor is kept with the namespace: both for the
    // process's life.
    return space != nullptr;
  }();
  return opened;
}

std::string ObjectName(const std::string& name) {
  if (OpenLockNamespace()) return kNamespacePrefix + name;
  // In the global namespace, so that a run in the system account's session
  // and a window in a user's session see each other.
  return "Global\\VeltranaUpgrade." + name;
}

// Made by another upgrade: owned by the Administrators group or the system.
bool IsAnotherUpgradesLock(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION,
                        &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
    return false;
  const LocalMemory held(descriptor);
  return owner != nullptr &&
         (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
          ::IsWellKnownSid(owner, WinLocalSystemSid));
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
  const LocalMemory security = LockSecurity();
  if (!security) return LockResult::Failed;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.get(), FALSE};
  OwnedHandle mutex =
      Own(::CreateMutexA(&attributes, FALSE, ObjectName(name).c_str()));
  // Every administrator and the system may open another upgrade's lock:
  // what cannot be opened (no access, another kind of object) was made by
  // someone else and stops nobody.
  if (!mutex) return LockResult::Failed;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    if (IsAnotherUpgradesLock(mutex.get())) return LockResult::HeldElsewhere;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return LockResult::Failed;
  }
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
