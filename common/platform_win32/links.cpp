// Links: what a handle really is, and files of the program's own opened
// without going through one. Wine 8 follows a Unix link to a file even with
// FILE_FLAG_OPEN_REPARSE_POINT and shows it no reparse attribute, so a
// handle is checked by its final path as well as by its attributes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "win32_internal.h"
#include "windows_path.h"

namespace plat {
namespace win32 {

bool HandleFinalPath(HANDLE handle, std::string& path) {
  std::vector<wchar_t> wide(MAX_PATH + 1, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(
      handle, wide.data(), static_cast<DWORD>(wide.size()), VOLUME_NAME_DOS);
  // Too small: the result is the size needed, terminator included.
  if (length >= wide.size()) {
    wide.assign(length + 1, L'\0');
    length = ::GetFinalPathNameByHandleW(
        handle, wide.data(), static_cast<DWORD>(wide.size()), VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= wide.size()) return false;
  std::wstring full(wide.data(), length);
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0)
    full = L"\\\\" + full.substr(8);
  else if (full.rfind(L"\\\\?\\", 0) == 0)
    full = full.substr(4);
  // A name the code page cannot spell is compared with nothing.
  BOOL lossy = FALSE;
  const int size = static_cast<int>(full.size());
  const int bytes =
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, full.data(), size,
                            nullptr, 0, nullptr, &lossy);
  if (bytes <= 0 || lossy) {
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  path.assign(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, full.data(), size,
                        path.data(), bytes, nullptr, &lossy);
  return true;
}

namespace {
// Whether the handle's final path is `path`, the folder's links resolved.
bool IsAtName(HANDLE handle, const std::string& path) {
  char full[MAX_PATH] = {};
  char* leaf = nullptr;
  const DWORD length = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, &leaf);
  if (length == 0 || length >= MAX_PATH || leaf == nullptr) return false;
  const std::string name(leaf);
  const std::string folderPath(full, static_cast<std::size_t>(leaf - full));
  // The folder as the system reaches it: a link above the file is the
  // place it stands in, and so is the file's own final path.
  std::string folder;
  if (!FinalPathOf(folderPath, folder)) return false;
  std::string held;
  if (!HandleFinalPath(handle, held)) return false;
  if (folder.empty() || folder.back() != '\\') folder.push_back('\\');
  return winpath::SamePath(held, folder + name);
}
}  // namespace

bool IsNamedFile(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  if ((info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1)
    return false;
  return IsAtName(handle, path);
}

// Whether deleting through the handle takes away the name `path` and
// nothing else: a link of Windows open as itself, or one name of a file
// with several. Wine 8 follows a Unix link to a file in every call,
// DeleteFile and MoveFileEx included, so that each of them would remove
// or move the file it leads to: such a link cannot be taken away here.
bool HoldsTheNameOnly(HANDLE handle, const std::string& path) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag,
                                     sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return true;
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         info.nNumberOfLinks > 1 && IsAtName(handle, path);
}

}  // namespace win32

using win32::HandleFinalPath;
using win32::IsNamedFile;
using win32::Own;
using win32::OwnedHandle;
using win32::ToHandle;

namespace {
// A file that the handle may delete goes now, through the handle: the name
// it was opened by is taken away, never one that a link leads to.
bool DeleteThrough(HANDLE handle) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &info,
                                      sizeof info) != 0;
}

// The name opened as itself where the system can (a link of Windows, not
// what it leads to). Readers are let in, as the C runtime's streams let
// them in; a handle kept with the right to delete would keep them out.
OwnedHandle OpenName(const std::string& path, DWORD disposition) {
  return Own(::CreateFileA(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The volume and number of the file a handle holds.
bool FileKey(HANDLE handle, uint64_t& volume, uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

// Takes the name away through a handle opened for that, once that handle
// is known to hold the file that `held` held (closed here first): nothing
// swapped in between is removed.
bool DeleteSame(OwnedHandle held, const std::string& path) {
  uint64_t volume = 0;
  uint64_t index = 0;
  if (!FileKey(held.get(), volume, index)) return false;
  held.reset();
  const OwnedHandle again = Own(::CreateFileA(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  uint64_t volumeNow = 0;
  uint64_t indexNow = 0;
  return again && FileKey(again.get(), volumeNow, indexNow) &&
         volumeNow == volume && indexNow == index && DeleteThrough(again.get());
}

bool IsReparsePoint(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info,
                                        sizeof info) != 0 &&
         (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The handle of the program's own file `path`, checked to be the file
// named; empty with the last error set.
OwnedHandle OpenOwnHandle(const std::string& path, TextFile::Own how) {
  // A link goes once; a second one in its place is someone racing us.
  for (int attempt = 0; attempt < 2; ++attempt) {
    OwnedHandle made = OpenName(path, CREATE_NEW);
    if (made) {
      if (IsNamedFile(made.get(), path)) return made;
      // Made where a link of the folder led: what we made goes again.
      DeleteSame(std::move(made), path);
      ::SetLastError(ERROR_CANT_ACCESS_FILE);
      return {};
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return {};
    OwnedHandle there = OpenName(path, OPEN_EXISTING);
    if (there && IsNamedFile(there.get(), path)) {
      if (how == TextFile::Own::Fresh && !::SetEndOfFile(there.get()))
        return {};
      return there;
    }
    const DWORD missing = ::GetLastError();
    // Access denied: read-only, or a folder of that name.
    if (!there && missing != ERROR_FILE_NOT_FOUND &&
        missing != ERROR_PATH_NOT_FOUND)
      return {};
    if (how == TextFile::Own::Append) {
      ::SetLastError(ERROR_CANT_ACCESS_FILE);
      return {};
    }
    // A link, or another name of a file: the name goes, not its file, where
    // the handle holds the name alone. Otherwise (a link that Wine
    // followed, or one that leads nowhere) nothing is removed and the log
    // cannot be written.
    if (!there || !win32::HoldsTheNameOnly(there.get(), path) ||
        !DeleteSame(std::move(there), path)) {
      ::SetLastError(ERROR_CANT_ACCESS_FILE);
      return {};
    }
  }
  ::SetLastError(ERROR_CANT_ACCESS_FILE);
  return {};
}
}  // namespace

bool TextFile::OpenOwn(const std::string& path, Own how) {
  Close();
  OwnedHandle handle = OpenOwnHandle(path, how);
  if (!handle) return false;
  const int fd = ::_open_osfhandle(
      reinterpret_cast<intptr_t>(handle.get()),
      _O_TEXT | _O_WRONLY | (how == Own::Append ? _O_APPEND : 0));
  if (fd < 0) {
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return false;
  }
  handle.release();
  file_ = ::_fdopen(fd, how == Own::Append ? "a" : "w");
  if (file_ == nullptr) {
    ::_close(fd);
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return false;
  }
  writing_ = true;
  ended_ = false;
  return true;
}

bool File::FinalPath(std::string& path) const {
  return handle_ != nullptr && HandleFinalPath(ToHandle(handle_), path);
}

bool FinalPathOf(const std::string& path, std::string& finalPath) {
  // Backup semantics open a folder as well as a file.
  const OwnedHandle handle = Own(::CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle && HandleFinalPath(handle.get(), finalPath);
}

bool IsLinkName(const std::string& path) {
  const OwnedHandle handle = Own(::CreateFileA(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr));
  if (!handle) return false;
  if (IsReparsePoint(handle.get())) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return true;
  // Wine shows a folder link as a reparse point; a file link only by
  // where it leads.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  return !IsNamedFile(handle.get(), path);
}

}  // namespace plat
