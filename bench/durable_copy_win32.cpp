// The least a Win32 copy needs to be as durable as ours, for a side by side
// figure: each file written under a temporary name in its folder, the
// batch's files brought to the disk by one flush of the volume where the
// system allows it (Wine refuses), else by a flush of each file one after
// another, then renamed in order; at the end each folder made is flushed.
// One thread, no log, no checks.
//   durable_copy_win32 SOURCE_DIR DEST_DIR
// Prints the seconds, how the batches were flushed (volume, each-file) and
// the seconds their flushes took.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {
constexpr std::size_t kBatchFiles = 256;
constexpr DWORD kChunk = 64 * 1024;

struct Written {
  HANDLE handle;
  std::string temporary;
  std::string name;
};

struct Copy {
  HANDLE volume = INVALID_HANDLE_VALUE;
  bool volumeFlushes = true;
  std::vector<Written> batch;
  std::vector<std::string> folders;
  std::vector<char> buffer = std::vector<char>(kChunk);
  std::chrono::steady_clock::duration flushing{};
};

bool Commit(Copy& copy) {
  if (copy.batch.empty()) return true;
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  if (copy.volumeFlushes)
    copy.volumeFlushes = copy.volume != INVALID_HANDLE_VALUE &&
                         ::FlushFileBuffers(copy.volume) != 0;
  if (!copy.volumeFlushes)
    for (const Written& each : copy.batch)
      ok = ::FlushFileBuffers(each.handle) != 0 && ok;
  copy.flushing += std::chrono::steady_clock::now() - start;
  for (const Written& each : copy.batch) ::CloseHandle(each.handle);
  for (const Written& each : copy.batch)
    ok = ok && ::MoveFileExA(each.temporary.c_str(), each.name.c_str(),
                             MOVEFILE_REPLACE_EXISTING) != 0;
  copy.batch.clear();
  return ok;
}

bool CopyOne(Copy& copy, const std::string& from, const std::string& to) {
  const HANDLE in =
      ::CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  const std::string temporary = to + ".~vu";
  const HANDLE out = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = out != INVALID_HANDLE_VALUE;
  while (ok) {
    DWORD got = 0;
    DWORD put = 0;
    ok = ::ReadFile(in, copy.buffer.data(), kChunk, &got, nullptr) != 0;
    if (!ok || got == 0) break;
    ok = ::WriteFile(out, copy.buffer.data(), got, &put, nullptr) != 0 &&
         put == got;
  }
  FILETIME made{}, read{}, written{};
  ok = ok && ::GetFileTime(in, &made, &read, &written) != 0 &&
       ::SetFileTime(out, &made, &read, &written) != 0;
  ::CloseHandle(in);
  if (!ok) {
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    return false;
  }
  copy.batch.push_back({out, temporary, to});
  return copy.batch.size() < kBatchFiles || Commit(copy);
}

bool CopyTree(Copy& copy, const std::string& from, const std::string& to) {
  WIN32_FIND_DATAA found{};
  const HANDLE search = ::FindFirstFileA((from + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  std::vector<std::pair<std::string, bool>> entries;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    entries.emplace_back(
        name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (::FindNextFileA(search, &found) != 0);
  ::FindClose(search);
  bool ok = true;
  for (const auto& [name, folder] : entries) {
    const std::string source = from + "\\" + name;
    const std::string target = to + "\\" + name;
    if (folder) {
      ok = ::CreateDirectoryA(target.c_str(), nullptr) != 0 ||
           ::GetLastError() == ERROR_ALREADY_EXISTS;
      if (ok) copy.folders.push_back(target);
      ok = ok && CopyTree(copy, source, target);
    } else {
      ok = CopyOne(copy, source, target);
    }
    if (!ok) break;
  }
  return ok;
}

// Each folder made, once its entries have their names; the volume's flush
// covers them where there is one.
bool FlushFolders(const Copy& copy) {
  if (copy.volumeFlushes) return ::FlushFileBuffers(copy.volume) != 0;
  for (const std::string& folder : copy.folders) {
    const HANDLE handle = ::CreateFileA(
        folder.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    ::FlushFileBuffers(handle);
    ::CloseHandle(handle);
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE_DIR DEST_DIR\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  Copy copy;
  // The destination's drive as a device, as ours asks for it.
  char root[MAX_PATH] = {};
  if (::GetVolumePathNameA(argv[2], root, MAX_PATH) != 0 && root[1] == ':') {
    const std::string device = std::string("\\\\.\\") + root[0] + ':';
    copy.volume = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  }
  copy.folders.push_back(argv[2]);
  const bool ok =
      CopyTree(copy, argv[1], argv[2]) && Commit(copy) && FlushFolders(copy);
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  if (copy.volume != INVALID_HANDLE_VALUE) ::CloseHandle(copy.volume);
  // The seconds, how the batches were flushed, and the seconds that took.
  const std::chrono::duration<double> flushing = copy.flushing;
  std::printf("%.6f %s %.6f\n", took.count(),
              copy.volumeFlushes ? "volume" : "each-file", flushing.count());
  return ok ? 0 : 1;
}
