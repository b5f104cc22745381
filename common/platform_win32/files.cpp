// Files and folders over the ANSI file API and msvcrt's streams.
#include <direct.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform.h"
#include "win32_internal.h"

namespace plat {

using win32::Own;
using win32::OwnedHandle;
using win32::ToHandle;

// ---- Files -----------------------------------------------------------------

std::string CurrentDirectory() {
  std::vector<char> buffer(kMaxPath, '\0');
  DWORD length =
      ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  // Too small: the result is the size needed, terminator included.
  while (length >= buffer.size()) {
    buffer.assign(length, '\0');
    length = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()),
                                    buffer.data());
  }
  return std::string(buffer.data(), length);
}

bool ChangeDirectory(const std::string& path) {
  return ::SetCurrentDirectoryA(path.c_str()) != 0;
}

namespace {
FindEntry FromFindData(const WIN32_FIND_DATAA& data) {
  FindEntry entry;
  entry.name = data.cFileName;
  entry.attributes = data.dwFileAttributes;
  return entry;
}
}  // namespace

bool GetFileInfo(const std::string& path, uint32_t& attributes,
                 uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
    return false;
  attributes = data.dwFileAttributes;
  size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return true;
}

bool FreeSpaceOf(const std::string& path, uint64_t& bytes) {
  // The folder needs its trailing backslash.
  const std::string folder =
      !path.empty() && path.back() == '\\' ? path : path + "\\";
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr))
    return false;
  bytes = available.QuadPart;
  return true;
}

bool AllocationUnitOf(const std::string& path, uint64_t& bytes) {
  char root[kMaxPath] = {};
  if (!::GetVolumePathNameA(path.c_str(), root, sizeof root)) return false;
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  if (!::GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector,
                           &freeClusters, &clusters))
    return false;
  bytes = uint64_t{sectorsPerCluster} * bytesPerSector;
  return true;
}

// A folder's index may stay in its file record on NTFS; counting a cluster
// errs on the side of room.
bool FoldersTakeSpace(const std::string&) { return true; }

// CreateDirectoryA and CreateFileA as Wine applies them: past MAX_PATH they
// fail with 206.
std::size_t LongestPath() { return kMaxPath; }

// A process may hold millions of handles; Wine raises its own descriptor
// limit as far as it goes when it starts.
std::size_t OpenFileLimit() { return std::size_t{1} << 24; }

namespace {
// Whether this user's token is granted `access` to `path` by its security;
// true when it cannot be told.
bool Granted(const std::string& path, DWORD access) {
  const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION |
                                      GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION;
  std::vector<char> descriptor;
  if (!win32::ReadFileSecurity(path, wanted, descriptor)) return true;
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY,
                          &opened))
    return true;
  const OwnedHandle process = Own(opened);
  // AccessCheck takes an impersonation token only.
  HANDLE duplicate = nullptr;
  if (!::DuplicateToken(process.get(), SecurityImpersonation, &duplicate))
    return true;
  const OwnedHandle token = Own(duplicate);
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                          FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  ::MapGenericMask(&access, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof privileges;
  DWORD granted = 0;
  BOOL status = FALSE;
  const BOOL checked =
      ::AccessCheck(descriptor.data(), token.get(), access, &mapping,
                    &privileges, &privilegesSize, &granted, &status);
  return !checked || status != FALSE;
}
}  // namespace

bool MayWrite(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return Granted(
      path, folder ? FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY : FILE_WRITE_DATA);
}

bool MayOverwrite(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return Granted(path, FILE_WRITE_DATA);
  // The attribute is cleared first, then the file written as any other.
  if (Granted(path, FILE_WRITE_ATTRIBUTES | FILE_WRITE_DATA)) return true;
  // Wine makes a read-only file's security from its mode bits: no write
  // right for anyone, WRITE_DAC for its owner, who alone may clear the
  // attribute (a chmod). On Windows this lets an owner short of those
  // rights through, which owners seldom are.
  return Granted(path, WRITE_DAC);
}

// Windows refuses a start by the file's security, which Wine does not
// apply: the start itself tells.
bool MayExecute(const std::string&) { return true; }

// The state is the find handle itself, never a structure of its own.
void FileSearch::StateCloser::operator()(State* state) const {
  ::FindClose(static_cast<HANDLE>(state));
}

// The find data carries every attribute at no cost: `detail` changes nothing.
bool FileSearch::First(const std::string& pattern, FindEntry& entry,
                       FindDetail /*detail*/) {
  Close();
  WIN32_FIND_DATAA data{};
  const HANDLE handle = ::FindFirstFileA(pattern.c_str(), &data);
  if (handle == INVALID_HANDLE_VALUE) return false;
  state_.reset(static_cast<State*>(handle));
  entry = FromFindData(data);
  return true;
}

bool FileSearch::Next(FindEntry& entry) {
  if (!state_) return false;
  WIN32_FIND_DATAA data{};
  if (!::FindNextFileA(static_cast<HANDLE>(state_.get()), &data)) return false;
  entry = FromFindData(data);
  return true;
}

namespace {
void* FromCreated(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

int64_t FromLarge(const LARGE_INTEGER& value) { return value.QuadPart; }

LARGE_INTEGER ToLarge(int64_t value) {
  LARGE_INTEGER large;
  large.QuadPart = value;
  return large;
}

// Volume and file index; asked only where a sharing violation leaves it
// open whether a name is a file we hold (it costs a mount manager request
// under Wine).
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION two{};
  return ::GetFileInformationByHandle(a, &one) &&
         ::GetFileInformationByHandle(b, &two) &&
         one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
         one.nFileIndexHigh == two.nFileIndexHigh &&
         one.nFileIndexLow == two.nFileIndexLow;
}

// The old file's tail past `from` written with zeros up to `room`, so that
// the blocks are taken now; on a full volume it is cut back to `from`, with
// its times as they were.
bool ReserveByWriting(HANDLE handle, uint64_t from, uint64_t room) {
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &times,
                                      sizeof times))
    return false;
  static const char zeros[64 << 10] = {};
  bool written = ::SetFilePointerEx(handle, ToLarge(static_cast<int64_t>(from)),
                                    nullptr, FILE_BEGIN) != 0;
  for (uint64_t at = from; written && at < room;) {
    const DWORD want =
        static_cast<DWORD>(std::min<uint64_t>(room - at, sizeof zeros));
    DWORD done = 0;
    written = ::WriteFile(handle, zeros, want, &done, nullptr) && done > 0;
    at += done;
  }
  if (!written) {
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(handle, ToLarge(static_cast<int64_t>(from)), nullptr,
                       FILE_BEGIN);
    ::SetEndOfFile(handle);
    times.FileAttributes = 0;
    ::SetFileInformationByHandle(handle, FileBasicInfo, &times, sizeof times);
    ::SetLastError(error);
    return false;
  }
  // The copy starts at the beginning.
  return ::SetFilePointerEx(handle, ToLarge(0), nullptr, FILE_BEGIN) != 0;
}

// Room for `room` bytes on the open file, its size and bytes kept: a larger
// allocation takes the clusters now, or fails on a full volume. Where the
// system takes no allocation size (Wine 8 answers 120), an old file that
// must not be lost (`byWriting`) has its tail written instead: it then ends
// in zeros until the copy overwrites them; a new file is written unreserved.
bool ReserveRoom(HANDLE handle, uint64_t room, bool byWriting) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return false;
  const auto from = static_cast<uint64_t>(size.QuadPart);
  if (room <= from) return true;
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize = ToLarge(static_cast<int64_t>(room));
  if (::SetFileInformationByHandle(handle, FileAllocationInfo, &info,
                                   sizeof info))
    return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return false;
  return !byWriting || ReserveByWriting(handle, from, room);
}
}  // namespace

bool File::OpenToRead(const std::string& path) {
  Close();
  // The sharing and disposition of msvcrt's fopen(path, "r").
  handle_ = FromCreated(::CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return handle_ != nullptr;
}

CreateResult File::CreateNew(const std::string& path, uint32_t attributes) {
  Close();
  // Sharing as CopyFileA opens its destination; DELETE so that it can be
  // renamed through this handle, where the folder's rights give it.
  for (const DWORD access :
       {DWORD{GENERIC_WRITE | DELETE}, DWORD{GENERIC_WRITE}}) {
    handle_ = FromCreated(
        ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, CREATE_NEW, attributes, nullptr));
    if (handle_ != nullptr || ::GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (handle_ != nullptr) return CreateResult::Created;
  return ::GetLastError() == ERROR_FILE_EXISTS ? CreateResult::Exists
                                               : CreateResult::Failed;
}

bool File::OpenToReplace(const std::string& path, uint32_t attributes,
                         const File& source, uint64_t room) {
  Close();
  // Keeping readers out makes this fail on the source itself, which is held
  // open for reading, so the common case needs no file ids.
  // Emptied only once it is known to be the file named: never through a
  // link.
  OwnedHandle handle = Own(::CreateFileA(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, attributes | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr));
  // Taken only as the file named, with the room for the copy reserved.
  const auto take = [&](OwnedHandle opened) {
    if (!win32::IsNamedFile(opened.get(), path)) {
      ::SetLastError(kErrorLinkRefused);
      return false;
    }
    if (!ReserveRoom(opened.get(), room, true)) return false;
    handle_ = opened.release();
    return true;
  };
  if (handle) return take(std::move(handle));
  if (::GetLastError() == ERROR_SHARING_VIOLATION) {
    const OwnedHandle probe = Own(::CreateFileA(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr));
    if (probe && SameFile(probe.get(), ToHandle(source.handle_))) {
      ::SetLastError(ERROR_SHARING_VIOLATION);
      return false;
    }
  }
  // Someone else holds it, or it cannot be written: the open with the
  // sharing of the system's copy gives the answer (and the error) it would.
  handle = Own(::CreateFileA(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return false;
  return take(std::move(handle));
}

bool File::Reserve(uint64_t room) {
  return room == 0 || ReserveRoom(ToHandle(handle_), room, false);
}

bool File::EndHere() { return ::SetEndOfFile(ToHandle(handle_)) != 0; }

bool File::CopyFrom(File& source, std::span<char> buffer, std::size_t limit,
                    std::size_t& copied) {
  copied = 0;
  if (handle_ == nullptr || source.handle_ == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const DWORD want = static_cast<DWORD>(std::min(limit, buffer.size()));
  DWORD got = 0;
  if (!::ReadFile(ToHandle(source.handle_), buffer.data(), want, &got, nullptr))
    return false;
  for (DWORD written = 0; written < got;) {
    DWORD done = 0;
    if (!::WriteFile(ToHandle(handle_), buffer.data() + written, got - written,
                     &done, nullptr) ||
        done == 0)
      return false;
    written += done;
  }
  copied = got;
  return true;
}

bool File::GetStamp(FileStamp& stamp) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(ToHandle(handle_), FileBasicInfo, &info,
                                      sizeof info))
    return false;
  stamp.attributes = info.FileAttributes;
  stamp.created = FromLarge(info.CreationTime);
  stamp.accessed = FromLarge(info.LastAccessTime);
  stamp.written = FromLarge(info.LastWriteTime);
  stamp.changed = FromLarge(info.ChangeTime);
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(ToHandle(handle_), FileStandardInfo,
                                      &standard, sizeof standard))
    return false;
  stamp.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  return true;
}

bool File::SetStamp(const FileStamp& stamp) {
  FILE_BASIC_INFO info{};
  info.FileAttributes = stamp.attributes;
  info.CreationTime = ToLarge(stamp.created);
  info.LastAccessTime = ToLarge(stamp.accessed);
  info.LastWriteTime = ToLarge(stamp.written);
  info.ChangeTime = ToLarge(stamp.changed);
  return ::SetFileInformationByHandle(ToHandle(handle_), FileBasicInfo, &info,
                                      sizeof info) != 0;
}

bool File::Flush() { return ::FlushFileBuffers(ToHandle(handle_)) != 0; }

bool File::MoveReplacing(const std::string& to) {
  const int size = static_cast<int>(to.size());
  const int wide =
      ::MultiByteToWideChar(CP_ACP, 0, to.data(), size, nullptr, 0);
  if (wide <= 0) return false;
  const std::size_t bytes =
      offsetof(FILE_RENAME_INFO, FileName) +
      (static_cast<std::size_t>(wide) + 1) * sizeof(WCHAR);
  // Aligned for the structure's handle field.
  std::vector<uint64_t> buffer((bytes + sizeof(uint64_t) - 1) /
                               sizeof(uint64_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(wide) * sizeof(WCHAR);
  ::MultiByteToWideChar(CP_ACP, 0, to.data(), size, info->FileName, wide);
  info->FileName[wide] = L'\0';
  return ::SetFileInformationByHandle(ToHandle(handle_), FileRenameInfo, info,
                                      static_cast<DWORD>(bytes)) != 0;
}

// Win32 has no call that starts a flush without waiting for it.
bool File::StartFlush() { return false; }

void File::Close() {
  if (handle_ == nullptr) return;
  ::CloseHandle(ToHandle(handle_));
  handle_ = nullptr;
}

bool MoveReplacing(const std::string& from, const std::string& to) {
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) !=
         0;
}

bool RemoveFile(const std::string& path) {
  return ::DeleteFileA(path.c_str()) != 0;
}

bool RemoveFolder(const std::string& path) {
  return ::RemoveDirectoryA(path.c_str()) != 0;
}

bool FlushFolder(const std::string& path) {
  // A folder opens only with backup semantics; one that cannot be flushed
  // this way has its entries written with the volume's journal.
  const OwnedHandle folder = Own(::CreateFileA(
      path.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder) ::FlushFileBuffers(folder.get());
  return true;
}

bool FlushVolume(const std::string& path) {
  char root[MAX_PATH] = {};
  if (::GetVolumePathNameA(path.c_str(), root, MAX_PATH) == 0) return false;
  // A volume mounted in a folder is opened by its GUID name, a drive by its
  // letter; either without the trailing backslash, or it is the root folder.
  char guid[MAX_PATH] = {};
  std::string device;
  if (::GetVolumeNameForVolumeMountPointA(root, guid, MAX_PATH) != 0)
    device = guid;
  else if (root[0] != '\0' && root[1] == ':')
    device = std::string("\\\\.\\") + root[0] + ':';
  else
    return false;
  if (!device.empty() && device.back() == '\\') device.pop_back();
  const OwnedHandle volume = Own(::CreateFileA(
      device.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume) return false;
  return ::FlushFileBuffers(volume.get()) != 0;
}

bool GetFolderId(const std::string& path, FolderId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  {
    const OwnedHandle folder = Own(::CreateFileA(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Asks the mount manager for the volume serial under Wine: once a
    // folder.
    if (!folder || !::GetFileInformationByHandle(folder.get(), &info))
      return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::SetLastError(ERROR_DIRECTORY);
    return false;
  }
  id.volume = info.dwVolumeSerialNumber;
  id.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool SetAttributes(const std::string& path, uint32_t attributes) {
  return ::SetFileAttributesA(path.c_str(), attributes) != 0;
}

bool MoveEntry(const std::string& from, const std::string& to) {
  return ::MoveFileA(from.c_str(), to.c_str()) != 0;
}

bool TrimFileEnd(const std::string& path, unsigned char byte) {
  const OwnedHandle owned =
      Own(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!owned) return false;
  const HANDLE file = owned.get();
  LARGE_INTEGER size{};
  bool ok = ::GetFileSizeEx(file, &size) != 0;
  const LONGLONG original = size.QuadPart;
  while (ok && size.QuadPart > 0) {
    LARGE_INTEGER at{};
    at.QuadPart = size.QuadPart - 1;
    unsigned char last = 0;
    DWORD read = 0;
    ok = ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 &&
         ::ReadFile(file, &last, 1, &read, nullptr) != 0 && read == 1;
    if (!ok || last != byte) break;
    size = at;
  }
  if (ok && size.QuadPart != original) {
    ok = ::SetFilePointerEx(file, size, nullptr, FILE_BEGIN) != 0 &&
         ::SetEndOfFile(file) != 0;
  }
  return ok;
}

bool ReplaceByteInFile(const std::string& path, unsigned char byte,
                       unsigned char replacement) {
  const OwnedHandle owned =
      Own(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!owned) return false;
  const HANDLE file = owned.get();
  std::vector<unsigned char> buffer(64 * 1024);
  LARGE_INTEGER at{};
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    ok = ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 &&
         ::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                    &read, nullptr) != 0;
    if (!ok || read == 0) break;
    const auto end = buffer.begin() + read;
    if (std::find(buffer.begin(), end, byte) != end) {
      std::replace(buffer.begin(), end, byte, replacement);
      DWORD written = 0;
      ok = ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 &&
           ::WriteFile(file, buffer.data(), read, &written, nullptr) != 0 &&
           written == read;
      if (!ok) break;
    }
    at.QuadPart += read;
  }
  return ok;
}

MakeDirResult MakeDir(const std::string& path) {
  if (::_mkdir(path.c_str()) == 0) return MakeDirResult::Made;
  const DWORD error = ::GetLastError();
  if (error == kErrorAlreadyExists || error == kErrorFileExists) {
    return MakeDirResult::AlreadyExists;
  }
  return MakeDirResult::Failed;
}

bool TextFile::Open(const std::string& path, const char* mode) {
  Close();
  ::SetLastError(0);
  _doserrno = 0;
  file_ = std::fopen(path.c_str(), mode);
  if (file_ == nullptr) {
    // msvcrt keeps the system's code in _doserrno; a failure before any
    // system call (bad mode, no free stream) leaves both at 0.
    if (::GetLastError() == 0) {
      DWORD code = static_cast<DWORD>(_doserrno);
      if (code == 0) {
        code = errno == EMFILE ? ERROR_TOO_MANY_OPEN_FILES
                               : ERROR_INVALID_PARAMETER;
      }
      ::SetLastError(code);
    }
    return false;
  }
  writing_ = mode[0] != 'r';
  ended_ = false;
  return true;
}

int TextFile::GetChar() {
  if (file_ == nullptr || ended_) return -1;
  const int c = std::getc(file_);
  if (c == EOF) {
    ended_ = true;
    return -1;
  }
  return c;
}

bool TextFile::Rewind() {
  if (file_ == nullptr || writing_) return false;
  std::rewind(file_);
  ended_ = false;
  return true;
}

bool TextFile::Write(const char* data, std::size_t size) {
  if (file_ == nullptr) return false;
  return std::fwrite(data, 1, size, file_) == size;
}

bool TextFile::Flush() {
  if (file_ == nullptr) return false;
  return std::fflush(file_) == 0;
}

bool TextFile::FlushToDisk() {
  if (file_ == nullptr || std::fflush(file_) != 0) return false;
  // msvcrt's _commit is FlushFileBuffers on the stream's handle.
  return ::_commit(::_fileno(file_)) == 0;
}

bool TextFile::Close() {
  if (file_ == nullptr) return false;
  const int result = std::fclose(file_);
  file_ = nullptr;
  writing_ = false;
  ended_ = false;
  return result == 0;
}

}  // namespace plat

namespace plat::win32 {

bool ReadFileSecurity(const std::string& path, SECURITY_INFORMATION wanted,
                      std::vector<char>& descriptor) {
  DWORD size = 0;
  ::GetFileSecurityA(path.c_str(), wanted, nullptr, 0, &size);
  if (size == 0) return false;
  descriptor.assign(size, 0);
  return ::GetFileSecurityA(path.c_str(), wanted, descriptor.data(), size,
                            &size) != 0;
}

}  // namespace plat::win32
