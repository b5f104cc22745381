// The least a copy needs to be as durable as ours, for a side by side
// figure: each file written under a temporary name, the batch's files
// brought to the disk by one flush of the volume, then renamed in order.
// One thread, no log, no checks.
//   durable_copy SOURCE_DIR DEST_DIR
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {
// CopyFile commits as soon as the 256th file is queued, so at most 255 wait between two files;
// main commits what is left at the end.
constexpr std::size_t kBatchFiles = 256;

std::vector<std::pair<std::string, std::string>> g_batch;  // temporary, name

// The flush must come before the first rename: a final name that reached the disk ahead of its
// data could leave a short file after a power cut. The renames themselves are not flushed here; a
// later syncfs carries them.
bool Commit(int volume) {
  if (g_batch.empty()) return true;
  if (::syncfs(volume) != 0) return false;
  for (const auto& [temporary, name] : g_batch)
    if (::rename(temporary.c_str(), name.c_str()) != 0) return false;
  g_batch.clear();
  return true;
}

bool CopyFile(const std::string& from, const std::string& to, int volume) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info {};
  const std::string temporary = to + ".~vu";
  // O_EXCL makes a temporary file left by an earlier run a failure. A failed fstat leaves out at
  // -1, so both errors take the same way out.
  const int out = ::fstat(in, &info) == 0
                      ? ::open(temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)
                      : -1;
  bool ok = out >= 0;
  while (ok) {
    // Null offsets let the descriptors' own positions advance, so each pass goes on where the last
    // one ended; 0 means the end, less than 0 an error.
    const ssize_t done =
        ::copy_file_range(in, nullptr, out, nullptr, std::size_t{8} << 20, 0);
    if (done <= 0) {
      ok = done == 0;
      break;
    }
  }
  // Set after the last write, which would change the modification time again.
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ok = ok && ::futimens(out, times) == 0;
  if (out >= 0) ::close(out);
  ::close(in);
  if (!ok) return false;
  g_batch.emplace_back(temporary, to);
  return g_batch.size() < kBatchFiles || Commit(volume);
}

bool CopyTree(const std::string& from, const std::string& to, int volume) {
  DIR* dir = ::opendir(from.c_str());
  if (dir == nullptr) return false;
  // The folder is read and closed before going deeper, so nesting holds no directory handles open.
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(name, item->d_type == DT_DIR);
  }
  ::closedir(dir);
  bool ok = true;
  for (const auto& [name, folder] : entries) {
    const std::string source = from + "/" + name;
    const std::string target = to + "/" + name;
    if (folder)
      ok = (::mkdir(target.c_str(), 0777) == 0 || errno == EEXIST) &&
           CopyTree(source, target, volume);
    else
      ok = CopyFile(source, target, volume);
    if (!ok) break;
  }
  return ok;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE_DIR DEST_DIR\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const int volume = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The second syncfs brings the last batch's renames to the disk, and belongs to the time
  // measured.
  const bool ok = volume >= 0 && CopyTree(argv[1], argv[2], volume) &&
                  Commit(volume) && ::syncfs(volume) == 0;
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", took.count());
  return ok ? 0 : 1;
}
