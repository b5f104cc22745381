// Files that are checked and used through one handle: held against writers,
// read and written piece by piece, and folders that only administrators may
// write.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform.h"
#include "win32_internal.h"

namespace plat {

using win32::ToHandle;

bool File::OpenToReadDenyingWrites(const std::string& path) {
  Close();
  // No write or delete sharing: nobody writes, renames or removes it while
  // it is open, and a handle that writes it already makes this fail.
  const HANDLE handle =
      ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(handle);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  handle_ = handle;
  return true;
}

bool File::Read(std::span<char> buffer, std::size_t& got) {
  got = 0;
  if (handle_ == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const DWORD want = static_cast<DWORD>(
      std::min<std::size_t>(buffer.size(), std::size_t{1} << 30));
  DWORD done = 0;
  if (!::ReadFile(ToHandle(handle_), buffer.data(), want, &done, nullptr))
    return false;
  got = done;
  return true;
}

bool File::Write(std::span<const char> bytes) {
  if (handle_ == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  for (std::size_t written = 0; written < bytes.size();) {
    const DWORD want = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size() - written, std::size_t{1} << 30));
    DWORD done = 0;
    if (!::WriteFile(ToHandle(handle_), bytes.data() + written, want, &done,
                     nullptr) ||
        done == 0)
      return false;
    written += done;
  }
  return true;
}

bool File::Rewind() {
  if (handle_ == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  LARGE_INTEGER start{};
  return ::SetFilePointerEx(ToHandle(handle_), start, nullptr, FILE_BEGIN) != 0;
}

namespace {
// The rights over a folder that let someone put a program into it, or give
// himself that right.
constexpr DWORD kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                               FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

bool MakeSid(WELL_KNOWN_SID_TYPE type, std::vector<char>& sid) {
  DWORD size = SECURITY_MAX_SID_SIZE;
  sid.assign(size, 0);
  return ::CreateWellKnownSid(type, nullptr, sid.data(), &size) != 0;
}
}  // namespace

// As AccessCheck decides for a token that holds only these groups: the
// ACEs in their order, a right denied before it is granted stays denied.
bool NonAdministratorsMayWrite(const std::string& path) {
  const SECURITY_INFORMATION wanted = DACL_SECURITY_INFORMATION;
  std::vector<char> descriptor;
  if (!win32::ReadFileSecurity(path, wanted, descriptor)) return true;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl,
                                   &defaulted))
    return true;
  // No DACL at all lets everyone do everything.
  if (!present || dacl == nullptr) return true;
  std::vector<std::vector<char>> groups(3);
  if (!MakeSid(WinBuiltinUsersSid, groups[0]) ||
      !MakeSid(WinAuthenticatedUserSid, groups[1]) ||
      !MakeSid(WinWorldSid, groups[2]))
    return true;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                          FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD granted = 0;
  DWORD denied = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const bool allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (!allow && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Both types share their layout: the mask, then the SID.
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&entry->SidStart);
    bool ours = false;
    for (auto& group : groups)
      if (::EqualSid(sid, group.data())) ours = true;
    if (!ours) continue;
    DWORD mask = entry->Mask;
    ::MapGenericMask(&mask, &mapping);
    if (allow)
      granted |= mask & ~denied;
    else
      denied |= mask & ~granted;
  }
  return (granted & kWriteRights) != 0;
}

}  // namespace plat
