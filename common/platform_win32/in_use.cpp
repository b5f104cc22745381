// Files in use: the probe that opens a file as its replacement would, and
// the Restart Manager, which names the programs holding it.
#include <string>
#include <vector>

// windows.h first: the Restart Manager's header takes its types from it.
#include "win32_internal.h"
// clang-format off
#include <restartmanager.h>
// clang-format on

namespace plat {

using win32::Own;

ProbeResult ProbeInUse(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ProbeResult::Failed;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A read-only file refuses writing, but not the DELETE that its rename
  // needs; any other handle on it still conflicts with no sharing.
  const DWORD first = folder ? DWORD{DELETE | FILE_READ_ATTRIBUTES}
                             : DWORD{GENERIC_WRITE | DELETE};
  DWORD error = ERROR_SUCCESS;
  for (const DWORD access : {first, DWORD{DELETE | FILE_READ_ATTRIBUTES}}) {
    const win32::OwnedHandle handle = Own(::CreateFileA(
        path.c_str(), access, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle) return ProbeResult::Free;
    error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0)
      break;
  }
  ::SetLastError(error);
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
             ? ProbeResult::InUse
             : ProbeResult::Failed;
}

namespace {

std::wstring Wide(const std::string& text) {
  const int size = ::MultiByteToWideChar(
      CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return wide;
}

std::string Narrow(const wchar_t* text) {
  const int size =
      ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), size, nullptr,
                        nullptr);
  narrow.pop_back();
  return narrow;
}

// The Restart Manager's calls, from System32 only: rstrtmgr.dll is no
// KnownDLL, so a copy beside the program would otherwise be loaded.
struct RestartManager {
  decltype(&::RmStartSession) start = nullptr;
  decltype(&::RmRegisterResources) add = nullptr;
  decltype(&::RmGetList) list = nullptr;
  decltype(&::RmEndSession) end = nullptr;
};

template <typename Function>
void Find(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

bool LoadRestartManager(RestartManager& rm) {
  const HMODULE module =
      ::LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return false;
  Find(module, "RmStartSession", rm.start);
  Find(module, "RmRegisterResources", rm.add);
  Find(module, "RmGetList", rm.list);
  Find(module, "RmEndSession", rm.end);
  return rm.start != nullptr && rm.add != nullptr && rm.list != nullptr &&
         rm.end != nullptr;
}

}  // namespace

std::vector<std::string> ProgramsHolding(const std::string& path) {
  std::vector<std::string> programs;
  RestartManager rm;
  if (!LoadRestartManager(rm)) return programs;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.start(&session, 0, key) != ERROR_SUCCESS) return programs;
  const std::wstring wide = Wide(path);
  LPCWSTR files[] = {wide.c_str()};
  if (rm.add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    std::vector<RM_PROCESS_INFO> found(4);
    for (int attempt = 0; attempt < 4; ++attempt) {
      UINT needed = 0;
      UINT count = static_cast<UINT>(found.size());
      DWORD reasons = 0;
      const DWORD result =
          rm.list(session, &needed, &count, found.data(), &reasons);
      if (result == ERROR_MORE_DATA) {
        found.resize(needed);
        continue;
      }
      if (result == ERROR_SUCCESS)
        for (UINT i = 0; i < count && i < found.size(); ++i) {
          const std::string name = Narrow(found[i].strAppName);
          if (!name.empty()) programs.push_back(name);
        }
      break;
    }
  }
  rm.end(session);
  return programs;
}

}  // namespace plat
