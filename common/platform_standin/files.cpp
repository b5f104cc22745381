// Files with Windows names and Windows rules on a Linux file system: drive
// letters, backslashes, case-insensitive names, the read-only attribute and
// text-mode streams.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "standin.h"
#include "standin_internal.h"
#include "windows_path.h"

using standin::detail::SetErrorFromErrno;

namespace {

constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorNotSameDevice = 17;
constexpr uint32_t kErrorInvalidParameter = 87;

bool g_realFlushes = true;
bool g_refuseVolumeFlushes = false;

int SyncFd(int fd) { return g_realFlushes ? ::fsync(fd) : 0; }

// The files this process holds open for reading, as Wine knows them: it
// refuses to rename another file over one.
std::mutex g_openMutex;
std::multiset<std::pair<dev_t, ino_t>> g_openFiles;

void NoteOpen(const struct stat& info, bool open) {
  const std::lock_guard<std::mutex> held(g_openMutex);
  const auto key = std::make_pair(info.st_dev, info.st_ino);
  if (open) {
    g_openFiles.insert(key);
  } else if (const auto at = g_openFiles.find(key); at != g_openFiles.end()) {
    g_openFiles.erase(at);
  }
}

bool HeldOpen(const struct stat& info) {
  const std::lock_guard<std::mutex> held(g_openMutex);
  return g_openFiles.count({info.st_dev, info.st_ino}) > 0;
}

struct DriveMapping {
  char letter;
  std::string folder;  // no trailing slash, "" for the root
};

// Every path is mapped through this: parsed again only when the variable
// changes (tests change it).
const std::vector<DriveMapping>& Drives() {
  static std::string parsedSetting;
  static std::vector<DriveMapping> drives;
  const char* value = std::getenv("VELTRANA_DRIVES");
  const std::string setting = value == nullptr ? "" : value;
  if (!drives.empty() && setting == parsedSetting) return drives;
  parsedSetting = setting;
  drives.clear();
  std::string rest = setting;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string item = rest.substr(0, end);
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
    if (item.size() < 3 || item[1] != '=' ||
        !std::isalpha(static_cast<unsigned char>(item[0])))
      continue;
    std::string folder = item.substr(2);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    drives.push_back(
        {static_cast<char>(std::toupper(static_cast<unsigned char>(item[0]))),
         folder});
  }
  drives.push_back({'Z', ""});  // an explicit Z= entry above wins
  return drives;
}

bool DriveFolder(char letter, std::string& folder) {
  const char upper =
      static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const DriveMapping& drive : Drives()) {
    if (drive.letter == upper) {
      folder = drive.folder;
      return true;
    }
  }
  return false;
}

std::string Join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

bool Exists(const std::string& hostPath) {
  struct stat info {};
  return ::lstat(hostPath.c_str(), &info) == 0;
}

// The first name in `folder` that is `name` in any case; empty when there
// is none.
std::string FoundInFolder(const std::string& folder, const std::string& name) {
  std::string found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* item = ::readdir(dir)) {
      if (winpath::SameName(item->d_name, name)) {
        found = item->d_name;
        break;
      }
    }
    ::closedir(dir);
  }
  return found;
}

// Whether the component after `slash` is a name, not "." or "..".
bool LastIsName(const std::string& path, std::size_t slash) {
  const std::string_view last = std::string_view(path).substr(slash + 1);
  return last != "." && last != "..";
}

// Wine finds a component of another case when the exact one is missing.
// Targets that are written (copy destinations, attributes, files opened to
// write) take their last component as spelled: folding it would list the
// folder again for every new file that a copy makes there.
std::string FixCase(const std::string& path, bool foldLast) {
  if (path.empty()) return path;
  const std::size_t slash = path.find_last_of('/');
  // The last component of a written target stays as spelled, so only its
  // folder decides.
  if (!foldLast && slash != std::string::npos && slash > 0) {
    if (Exists(path.substr(0, slash))) return path;
  } else if (Exists(path)) {
    return path;
  } else if (slash != std::string::npos && slash > 0 &&
             slash + 1 < path.size() && path.find("//") == std::string::npos &&
             LastIsName(path, slash) && Exists(path.substr(0, slash))) {
    // Its folder is there as spelled (a folder about to be made): only the
    // last component is looked up, as the walk below would.
    const std::string folder = path.substr(0, slash);
    const std::string found = FoundInFolder(folder, path.substr(slash + 1));
    return found.empty() ? path : Join(folder, found);
  }
  std::string out = path[0] == '/' ? "/" : "";
  bool missing = false;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    const std::string exact = Join(out, part);
    if (missing || (!foldLast && pos >= path.size()) || part == "." ||
        part == ".." || Exists(exact)) {
      out = exact;
      continue;
    }
    const std::string found = FoundInFolder(out.empty() ? "." : out, part);
    missing = found.empty();
    out = missing ? exact : Join(out, found);
  }
  return out;
}

std::string CurrentHostDirectory() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Two host paths whose last components lie in one folder, as spelled.
bool SameFolder(const std::string& a, const std::string& b) {
  const std::size_t slashA = a.find_last_of('/');
  const std::size_t slashB = b.find_last_of('/');
  return slashA != std::string::npos && slashA == slashB &&
         a.compare(0, slashA, b, 0, slashB) == 0 && slashA + 1 < b.size();
}

bool IsReadOnly(const struct stat& info) {
  return (info.st_mode & S_IWUSR) == 0;
}

// Whether the open `fd` is the plain file that the name `host` gives, with
// no other name: a link at the name, or a file linked from elsewhere, is
// not.
bool IsNamedFile(int fd, const std::string& host) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(host.c_str(), &named) == 0 &&
         S_ISREG(held.st_mode) && held.st_nlink == 1 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// What the kind of an entry and its name tell, before its mode bits.
uint32_t KindAttributes(bool folder, const std::string& name) {
  uint32_t attributes = folder ? plat::kAttrDirectory : plat::kAttrArchive;
  if (name.size() > 1 && name[0] == '.' && name != "..")
    attributes |= plat::kAttrHidden;
  return attributes;
}

// `folder` is an open descriptor of the entry's folder, or AT_FDCWD.
uint32_t AttributesOf(int folder, const std::string& path,
                      const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, path.c_str(), &info, 0) != 0 &&
      ::fstatat(folder, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return plat::kAttrArchive;
  uint32_t attributes = KindAttributes(S_ISDIR(info.st_mode), name);
  if (IsReadOnly(info)) attributes |= plat::kAttrReadOnly;
  return attributes;
}

// Writes everything from `in` to `out` with the kernel's copy, falling back
// to sendfile and then to plain reads only when the kernel refuses.
// `size` is the source's size when known (above 0): reaching it ends the
// copy without a last call that returns nothing.
bool CopyContents(int in, int out, off_t size) {
  enum class Way { CopyRange, SendFile, ReadWrite } way = Way::CopyRange;
  std::vector<char> buffer;
  bool copiedAny = false;
  off_t total = 0;
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  for (;;) {
    ssize_t done = 0;
    if (way == Way::CopyRange) {
      done = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    } else if (way == Way::SendFile) {
      done = ::sendfile(out, in, nullptr, kChunk);
    } else {
      if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
      done = ::read(in, buffer.data(), buffer.size());
      for (ssize_t written = 0; done > 0 && written < done;) {
        const ssize_t w = ::write(out, buffer.data() + written,
                                  static_cast<std::size_t>(done - written));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        written += w;
      }
    }
    if (done < 0) {
      if (errno == EINTR) continue;
      const bool refused = errno == EXDEV || errno == ENOSYS ||
                           errno == EINVAL || errno == EOPNOTSUPP ||
                           errno == EBADF || errno == EPERM;
      if (refused && !copiedAny && way != Way::ReadWrite) {
        way = way == Way::CopyRange ? Way::SendFile : Way::ReadWrite;
        continue;
      }
      return false;
    }
    if (done == 0) return true;
    copiedAny = true;
    total += done;
    if (size > 0 && total >= size) return true;
  }
}

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    // Read where the kernel tells it: setting it to learn it would change
    // it for a moment under files that other threads make.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned value = 0;
      bool found = false;
      while (!found && std::fgets(line, sizeof line, status) != nullptr)
        found = std::sscanf(line, "Umask: %o", &value) == 1;
      std::fclose(status);
      if (found) return static_cast<mode_t>(value);
    }
    const mode_t old = ::umask(0);
    ::umask(old);
    return old;
  }();
  return mask;
}

// Whether the folder of `hostPath` exists as spelled: then a missing target
// there needs no case lookup.
bool FolderExists(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat info {};
  return ::stat(hostPath.substr(0, slash).c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

// Opens `path` as spelled and only when it is missing looks up its case
// (`foldLast` as for FixCase); `open` returns a descriptor or -1 with errno.
template <typename Open>
int OpenLookingUpCase(std::string& path, bool lookUpCase, bool foldLast,
                      Open open) {
  int fd = open(path);
  if (fd >= 0 || !lookUpCase || (errno != ENOENT && errno != ENOTDIR))
    return fd;
  const int error = errno;
  std::string folded = FixCase(path, foldLast);
  if (folded == path) {
    errno = error;
    return -1;
  }
  path = std::move(folded);
  return open(path);
}

// `lookUpCase`: the paths are as the caller spelled them, and a missing
// component may exist in another case.
bool CopyHostFile(std::string source, std::string destination,
                  bool lookUpCase) {
  const int in =
      OpenLookingUpCase(source, lookUpCase, true, [](const std::string& p) {
        return ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      });
  if (in < 0) {
    SetErrorFromErrno(source);
    return false;
  }
  struct stat from {};
  ::fstat(in, &from);
  if (S_ISDIR(from.st_mode)) {
    ::close(in);
    plat::SetLastError(plat::kErrorAccessDenied);
    return false;
  }
  const mode_t wanted = from.st_mode & 07777;
  // A new file needs none of the checks below; most targets are new.
  int out = OpenLookingUpCase(
      destination, lookUpCase, false, [wanted](const std::string& p) {
        return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      wanted & 0777);
      });
  const bool created = out >= 0;
  if (!created && errno == EEXIST) {
    uint32_t refusal = 0;
    struct stat to {};
    if (::stat(destination.c_str(), &to) == 0) {
      // Checked by hand: as root the permission bits would not stop us.
      if (to.st_dev == from.st_dev && to.st_ino == from.st_ino)
        refusal = kErrorSharingViolation;
      else if (S_ISDIR(to.st_mode) || IsReadOnly(to))
        refusal = plat::kErrorAccessDenied;
    }
    if (refusal != 0) {
      ::close(in);
      plat::SetLastError(refusal);
      return false;
    }
    out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 0666);
  }
  if (out < 0) {
    SetErrorFromErrno(destination);
    ::close(in);
    return false;
  }
  bool ok = CopyContents(in, out, from.st_size);
  int error = errno;
  // The copy keeps the source's permissions, and so its read-only state; a
  // new file has them already unless the umask took some away.
  const bool hasWanted = created && (wanted & 0777 & ~ProcessUmask()) == wanted;
  if (ok && !hasWanted && ::fchmod(out, wanted) != 0) {
    ok = false;
    error = errno;
  }
  if (::close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  ::close(in);
  if (!ok) {
    ::unlink(destination.c_str());
    errno = error;
    SetErrorFromErrno(destination);
  }
  return ok;
}

// The host path as spelled, before any case lookup; on failure the error is
// set already.
bool MapAsSpelled(const std::string& windowsPath, std::string& hostPath) {
  if (standin::detail::ToHostPathAsSpelled(windowsPath, hostPath)) return true;
  plat::SetLastError(plat::kErrorPathNotFound);
  return false;
}

// Stats (following links) what `windowsPath` names as spelled: a path that
// is there so needs no case lookup. False when it is not there as spelled.
bool StatAsSpelled(const std::string& windowsPath, std::string& hostPath,
                   struct stat& info) {
  return standin::detail::ToHostPathAsSpelled(windowsPath, hostPath) &&
         ::stat(hostPath.c_str(), &info) == 0;
}

// Maps a path for the calls below; on failure the error is set already.
bool Map(const std::string& windowsPath, std::string& hostPath,
         bool foldLast = true) {
  if (standin::detail::ToHostPath(windowsPath, hostPath, foldLast)) return true;
  plat::SetLastError(plat::kErrorPathNotFound);
  return false;
}

}  // namespace

namespace standin {
void SetDiskFlushes(bool real) { g_realFlushes = real; }
void RefuseVolumeFlushes(bool refuse) { g_refuseVolumeFlushes = refuse; }
}  // namespace standin

namespace standin::detail {

bool ToHostPath(const std::string& windowsPath, std::string& hostPath,
                bool foldLast) {
  if (!ToHostPathAsSpelled(windowsPath, hostPath)) return false;
  hostPath = FixCase(hostPath, foldLast);
  return true;
}

bool ToHostPathAsSpelled(const std::string& windowsPath,
                         std::string& hostPath) {
  // Windows takes the path as a C string: it ends at a NUL byte.
  std::string path = windowsPath.substr(0, windowsPath.find('\0'));
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string root;
  if (path.size() >= 2 && path[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(path[0]))) {
    if (!DriveFolder(path[0], root)) return false;
    path = path.substr(2);
    // A drive-relative name ("C:x") counts from the drive's root.
    if (path.empty() || path[0] != '/') path.insert(0, "/");
  } else if (!path.empty() && path[0] == '/') {
    // Rooted without a drive: the drive of the current directory.
    const std::string current = ToWindowsPath(CurrentHostDirectory());
    if (!DriveFolder(current[0], root)) root.clear();
  }
  // The names of a rooted path as Windows takes them, so that no path
  // climbs above its drive's folder.
  if (!path.empty() && path[0] == '/') {
    path = winpath::ResolvedNames(path);
    std::replace(path.begin(), path.end(), '\\', '/');
  }
  hostPath = root + path;
  return true;
}

std::string ToWindowsPath(const std::string& hostPath) {
  char letter = 'Z';
  std::string rest = hostPath;
  std::size_t best = 0;
  for (const DriveMapping& drive : Drives()) {
    const std::string& folder = drive.folder;
    if (folder.empty() || folder.size() <= best) continue;
    if (hostPath.compare(0, folder.size(), folder) == 0 &&
        (hostPath.size() == folder.size() || hostPath[folder.size()] == '/')) {
      letter = drive.letter;
      rest = hostPath.substr(folder.size());
      best = folder.size();
    }
  }
  if (rest.empty()) rest = "/";
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return std::string(1, letter) + ":" + rest;
}

}  // namespace standin::detail

namespace plat {

std::string CurrentDirectory() {
  return standin::detail::ToWindowsPath(CurrentHostDirectory());
}

bool ChangeDirectory(const std::string& path) {
  std::string host;
  if (!Map(path, host)) return false;
  if (::chdir(host.c_str()) == 0) return true;
  SetErrorFromErrno(host);
  return false;
}

bool GetFileInfo(const std::string& path, uint32_t& attributes,
                 uint64_t& size) {
  std::string host;
  if (!Map(path, host)) return false;
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) {
    SetErrorFromErrno(host);
    return false;
  }
  attributes = AttributesOf(AT_FDCWD, host, LastComponent(host));
  size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
  return true;
}

bool FreeSpaceOf(const std::string& path, uint64_t& bytes) {
  std::string host;
  if (!Map(path, host)) return false;
  struct statvfs info {};
  if (::statvfs(host.c_str(), &info) != 0) {
    SetErrorFromErrno(host);
    return false;
  }
  bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return true;
}

bool AllocationUnitOf(const std::string& path, uint64_t& bytes) {
  std::string host;
  if (!Map(path, host)) return false;
  struct statvfs info {};
  if (::statvfs(host.c_str(), &info) != 0) {
    SetErrorFromErrno(host);
    return false;
  }
  bytes = info.f_frsize;
  return true;
}

bool FoldersTakeSpace(const std::string& path) {
  std::string host;
  if (!Map(path, host)) return true;
  struct statfs info {};
  if (::statfs(host.c_str(), &info) != 0) return true;
  return info.f_type != TMPFS_MAGIC && info.f_type != RAMFS_MAGIC;
}

// Linux's own limit: the stand-in takes long paths as Windows does with
// long paths enabled.
std::size_t LongestPath() { return PATH_MAX - 1; }

// A common soft limit is 1,024 descriptors under a much higher hard one.
std::size_t OpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY
             ? std::size_t{1} << 24
             : static_cast<std::size_t>(limit.rlim_cur);
}

bool MayWrite(const std::string& path) {
  std::string host;
  if (!Map(path, host)) return true;
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) return true;
  // Making an entry in a folder needs its search permission too.
  const int wanted = S_ISDIR(info.st_mode) ? W_OK | X_OK : W_OK;
  return ::access(host.c_str(), wanted) == 0;
}

bool MayOverwrite(const std::string& path) {
  std::string host;
  if (!Map(path, host)) return true;
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) return true;
  if (!IsReadOnly(info)) {
    if (::access(host.c_str(), W_OK) == 0) return true;
    // The copy is renamed over it where its folder takes a new entry.
    const std::size_t split = path.find_last_of("\\/");
    if (split == std::string::npos) return false;
    // "Z:" alone would be the drive's current folder.
    const bool root = split == 2 && path[1] == ':';
    return MayWrite(path.substr(0, root ? split + 1 : split));
  }
  // Clearing the attribute is a chmod: the owner's or root's alone, and
  // nobody's on a volume mounted read-only. The owner may then write it.
  struct statvfs volume {};
  if (::statvfs(host.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
    return false;
  const uid_t user = ::geteuid();
  return user == 0 || user == info.st_uid;
}

// A search's entries, listed at its start.
struct FileSearch::State {
  std::string pattern;
  std::vector<FindEntry> entries;
  std::size_t next = 0;
};

void FileSearch::StateCloser::operator()(State* state) const { delete state; }

bool FileSearch::First(const std::string& pattern, FindEntry& entry,
                       FindDetail detail) {
  Close();
  const std::size_t split = pattern.find_last_of("\\/");
  const std::string namePattern =
      split == std::string::npos ? pattern : pattern.substr(split + 1);
  // "dir\." and "dir\.." are taken by name before the system looks, as
  // Windows does: the entry found is the folder they name.
  if (split != std::string::npos &&
      (namePattern == "." || namePattern == "..")) {
    const std::string resolved = winpath::ResolvedNames(pattern);
    if (resolved != pattern) return First(resolved, entry, detail);
  }
  std::string folder = ".";
  std::string folderPart;
  if (split != std::string::npos) {
    folderPart = pattern.substr(0, split + 1);
    // "C:\" stays the root; "dir\" loses its separator.
    if (!(folderPart.size() == 3 && folderPart[1] == ':') &&
        folderPart.size() > 1)
      folderPart.pop_back();
  }
  auto state = std::unique_ptr<State, StateCloser>(new State);
  state->pattern = pattern;
  if (namePattern.find_first_of("*?") == std::string::npos) {
    struct stat info {};
    bool folderFound = false;
    if (split == std::string::npos) {
      folderFound = ::stat(folder.c_str(), &info) == 0;
    } else if (StatAsSpelled(folderPart, folder, info)) {
      folderFound = true;
    } else {
      if (!Map(folderPart, folder)) return false;
      folderFound = ::stat(folder.c_str(), &info) == 0;
    }
    if (!folderFound || !S_ISDIR(info.st_mode)) {
      // A missing folder is "path not found"; a name too long, a loop of
      // links or a refusal is a failure of its own.
      if (folderFound || errno == ENOENT || errno == ENOTDIR)
        SetLastError(kErrorPathNotFound);
      else
        SetErrorFromErrno(folder);
      return false;
    }
    const std::string found = FixCase(Join(folder, namePattern), true);
    struct stat item {};
    if (!namePattern.empty() && ::lstat(found.c_str(), &item) == 0) {
      const std::string name = namePattern == "." || namePattern == ".."
                                   ? namePattern
                                   : LastComponent(found);
      state->entries.push_back({name, AttributesOf(AT_FDCWD, found, name)});
    } else if (!namePattern.empty() && errno != ENOENT && errno != ENOTDIR) {
      SetErrorFromErrno(found);
      return false;
    }
  } else {
    // The listing itself tells whether the folder is there: opened as
    // spelled first, its case looked up only when that fails.
    DIR* dir = nullptr;
    if (split == std::string::npos) {
      dir = ::opendir(folder.c_str());
    } else {
      if (standin::detail::ToHostPathAsSpelled(folderPart, folder))
        dir = ::opendir(folder.c_str());
      if (dir == nullptr) {
        if (!Map(folderPart, folder)) return false;
        dir = ::opendir(folder.c_str());
      }
    }
    if (dir == nullptr) {
      // A missing folder, or a file, is "path not found"; a name too long,
      // a loop of links or a refusal is a failure of its own.
      if (errno == ENOENT || errno == ENOTDIR)
        SetLastError(kErrorPathNotFound);
      else
        SetErrorFromErrno(folder);
      return false;
    }
    // Each name with the kind the listing gives (DT_UNKNOWN where the file
    // system tells none).
    std::vector<std::pair<std::string, unsigned char>> names;
    while (const dirent* item = ::readdir(dir)) {
      if (winpath::MatchesPattern(namePattern, item->d_name))
        names.emplace_back(item->d_name, item->d_type);
    }
    // "." and ".." come first, the rest in Wine's case-blind order.
    auto rank = [](const std::string& name) {
      return name == "." ? 0 : name == ".." ? 1 : 2;
    };
    std::sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
      if (rank(a.first) != rank(b.first)) return rank(a.first) < rank(b.first);
      if (winpath::LessName(a.first, b.first)) return true;
      if (winpath::LessName(b.first, a.first)) return false;
      return a.first < b.first;
    });
    for (const auto& [name, kind] : names) {
      // A plain file or folder is what the listing says; a link is followed
      // to what it leads to.
      if (detail == FindDetail::FolderOrFile &&
          (kind == DT_REG || kind == DT_DIR)) {
        state->entries.push_back({name, KindAttributes(kind == DT_DIR, name)});
        continue;
      }
      // Looked up from the open folder: no walk of the whole path per entry.
      state->entries.push_back({name, AttributesOf(::dirfd(dir), name, name)});
    }
    ::closedir(dir);
  }
  if (state->entries.empty()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  state_ = std::move(state);
  return Next(entry);
}

bool FileSearch::Next(FindEntry& entry) {
  State* state = state_.get();
  if (state == nullptr || state->next >= state->entries.size()) {
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  if (state->next > 0) {
    if (const uint32_t error =
            standin::detail::SearchFailure(state->pattern, state->next)) {
      SetLastError(error);
      return false;
    }
  }
  entry = state->entries[state->next++];
  return true;
}

bool SetAttributes(const std::string& path, uint32_t attributes) {
  std::string host;
  if (!MapAsSpelled(path, host)) return false;
  struct stat info {};
  // As spelled first; the case is looked up only for a missing name.
  if (::stat(host.c_str(), &info) != 0) {
    if (errno == ENOENT && FolderExists(host)) {
      SetLastError(kErrorFileNotFound);
      return false;
    }
    if (!Map(path, host, false)) return false;
    if (::stat(host.c_str(), &info) != 0) {
      SetErrorFromErrno(host);
      return false;
    }
  }
  mode_t mode = info.st_mode & 07777;
  if ((attributes & kAttrReadOnly) != 0)
    mode &= static_cast<mode_t>(~0222);
  else
    mode |= S_IWUSR;
  if (mode == (info.st_mode & 07777)) return true;  // nothing to change
  if (::chmod(host.c_str(), mode) == 0) return true;
  SetErrorFromErrno(host);
  return false;
}

static bool MoveFileOnly(const std::string& from, const std::string& to) {
  std::string source;
  std::string target;
  if (!Map(from, source) || !Map(to, target)) return false;
  struct stat sourceInfo {};
  if (::lstat(source.c_str(), &sourceInfo) != 0) {
    SetErrorFromErrno(source);
    return false;
  }
  if (standin::detail::HeldWithin(source)) return false;
  struct stat targetInfo {};
  if (::lstat(target.c_str(), &targetInfo) == 0) {
    // Onto its own entry, in any case, Wine's MoveFileA succeeds and leaves
    // the name as it is on disk; onto any other entry it refuses.
    if (target == source) return true;
    SetLastError(kErrorAlreadyExists);
    return false;
  }
  // Never replaces, even when the target appears after our check.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                  RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EINVAL || errno == ENOSYS) {
    if (!Exists(target) && ::rename(source.c_str(), target.c_str()) == 0)
      return true;
    if (Exists(target)) errno = EEXIST;
  }
  if (errno == EXDEV) {
    // Windows moves files, not folders, to another volume.
    if (S_ISDIR(sourceInfo.st_mode)) {
      SetLastError(kErrorNotSameDevice);
      return false;
    }
    if (!CopyHostFile(source, target, false)) return false;
    ::unlink(source.c_str());
    return true;
  }
  if (errno == EEXIST) {
    SetLastError(kErrorAlreadyExists);
    return false;
  }
  SetErrorFromErrno(target);
  return false;
}

bool MoveEntry(const std::string& from, const std::string& to) {
  const bool result = MoveFileOnly(from, to);
  standin::detail::NotifyOperation("MoveFile", to);
  return result;
}

// Renames host `source` over host `target` by Wine's rules.
static bool ReplaceHostFile(const std::string& source,
                            const std::string& target) {
  // Most targets are new: the rename itself tells that none is there, and
  // then none of the rules below applies.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                  RENAME_NOREPLACE) == 0)
    return true;
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) {
    if (standin::detail::HeldByAnother(target)) return false;
    // Wine's rules: no folder, no read-only file and no file held open is
    // replaced (checked by hand: as root the bits would not stop us).
    if (S_ISDIR(info.st_mode) || IsReadOnly(info) || HeldOpen(info)) {
      SetLastError(kErrorAccessDenied);
      return false;
    }
  }
  if (::rename(source.c_str(), target.c_str()) == 0) return true;
  SetErrorFromErrno(target);
  return false;
}

static bool MoveReplacingOnly(const std::string& from, const std::string& to) {
  std::string source;
  std::string target;
  if (!Map(from, source) || !Map(to, target, false)) return false;
  return ReplaceHostFile(source, target);
}

bool MoveReplacing(const std::string& from, const std::string& to) {
  const bool result = MoveReplacingOnly(from, to);
  standin::detail::NotifyOperation("Replace", to);
  return result;
}

bool RemoveFile(const std::string& path) {
  std::string host;
  bool ok = MapAsSpelled(path, host);
  if (ok) {
    struct stat info {};
    if (::lstat(host.c_str(), &info) == 0 &&
        (S_ISDIR(info.st_mode) || IsReadOnly(info))) {
      SetLastError(kErrorAccessDenied);
      ok = false;
    } else if (::unlink(host.c_str()) != 0) {
      SetErrorFromErrno(host);
      ok = false;
    }
  }
  standin::detail::NotifyOperation("RemoveFile", path);
  return ok;
}

bool RemoveFolder(const std::string& path) {
  std::string host;
  bool ok = Map(path, host);
  if (ok && ::rmdir(host.c_str()) != 0) {
    SetErrorFromErrno(host);
    ok = false;
  }
  standin::detail::NotifyOperation("RemoveFolder", path);
  return ok;
}

bool FlushFolder(const std::string& path) {
  std::string host;
  if (!Map(path, host)) return false;
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Moved or renamed since (MoveMenu): nothing is left at that name.
  if (fd < 0) return true;
  const bool ok = SyncFd(fd) == 0;
  if (!ok) SetErrorFromErrno(host);
  ::close(fd);
  standin::detail::NotifyOperation("FlushFolder", path);
  return ok;
}

bool FlushVolume(const std::string& path) {
  if (g_refuseVolumeFlushes) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  std::string host;
  if (!Map(path, host)) return false;
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetErrorFromErrno(host);
    return false;
  }
  const bool ok = !g_realFlushes || ::syncfs(fd) == 0;
  if (!ok) SetErrorFromErrno(host);
  ::close(fd);
  standin::detail::NotifyOperation("FlushVolume", path);
  return ok;
}

bool GetFolderId(const std::string& path, FolderId& id) {
  std::string host;
  struct stat info {};
  if (!StatAsSpelled(path, host, info)) {
    if (!Map(path, host)) return false;
    if (::stat(host.c_str(), &info) != 0) {
      SetErrorFromErrno(host);
      return false;
    }
  }
  if (!S_ISDIR(info.st_mode)) {
    SetLastError(kErrorDirectory);
    return false;
  }
  id.volume = static_cast<uint64_t>(info.st_dev);
  id.index = static_cast<uint64_t>(info.st_ino);
  return true;
}

namespace {
// An existing file opened to be changed in place, refused as Windows
// refuses a read-only one; -1 with the last error set on failure.
int OpenToChangeInPlace(const std::string& path, std::string& host,
                        struct stat& info) {
  if (!Map(path, host)) return -1;
  if (::stat(host.c_str(), &info) != 0) {
    SetErrorFromErrno(host);
    return -1;
  }
  // Checked by hand: as root the permission bits would not stop us.
  if (S_ISDIR(info.st_mode) || IsReadOnly(info)) {
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  const int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) SetErrorFromErrno(host);
  return fd;
}
}  // namespace

bool TrimFileEnd(const std::string& path, unsigned char byte) {
  std::string host;
  struct stat info {};
  const int fd = OpenToChangeInPlace(path, host, info);
  if (fd < 0) return false;
  off_t size = info.st_size;
  unsigned char last = 0;
  while (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last == byte)
    --size;
  const bool ok = size == info.st_size || ::ftruncate(fd, size) == 0;
  if (!ok) SetErrorFromErrno(host);
  ::close(fd);
  return ok;
}

bool ReplaceByteInFile(const std::string& path, unsigned char byte,
                       unsigned char replacement) {
  std::string host;
  struct stat info {};
  const int fd = OpenToChangeInPlace(path, host, info);
  if (fd < 0) return false;
  std::vector<unsigned char> buffer(64 * 1024);
  off_t at = 0;
  bool ok = true;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    const auto end = buffer.begin() + got;
    if (std::find(buffer.begin(), end, byte) != end) {
      std::replace(buffer.begin(), end, byte, replacement);
      if (::pwrite(fd, buffer.data(), static_cast<std::size_t>(got), at) !=
          got) {
        ok = false;
        break;
      }
    }
    at += got;
  }
  if (!ok) SetErrorFromErrno(host);
  ::close(fd);
  return ok;
}

static MakeDirResult MakeDirOnly(const std::string& path) {
  std::string host;
  if (!Map(path, host)) return MakeDirResult::Failed;
  if (::mkdir(host.c_str(), 0777) == 0) return MakeDirResult::Made;
  if (errno == EEXIST) {
    struct stat info {};
    const bool isDir =
        ::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    SetLastError(isDir ? kErrorAlreadyExists : kErrorFileExists);
    return MakeDirResult::AlreadyExists;
  }
  SetErrorFromErrno(host);
  return MakeDirResult::Failed;
}

MakeDirResult MakeDir(const std::string& path) {
  const MakeDirResult result = MakeDirOnly(path);
  standin::detail::NotifyOperation("MakeDir", path);
  return result;
}

bool TextFile::Open(const std::string& path, const char* mode) {
  const bool ok = [&] {
    Close();
    const char kind = mode == nullptr ? '\0' : mode[0];
    if (kind != 'r' && kind != 'w' && kind != 'a') {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    std::string host;
    const char* hostMode = kind == 'r' ? "rbe" : kind == 'w' ? "wbe" : "abe";
    if (kind == 'r') {
      // Opened as spelled first; the case is looked up only for a missing name.
      if (!MapAsSpelled(path, host)) return false;
      std::FILE* file = nullptr;
      OpenLookingUpCase(host, true, true, [&file](const std::string& p) {
        file = std::fopen(p.c_str(), "rbe");
        return file == nullptr ? -1 : 0;
      });
      if (file == nullptr) {
        SetErrorFromErrno(host);
        return false;
      }
      struct stat info {};
      if (::fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        SetLastError(kErrorAccessDenied);
        return false;
      }
      file_ = file;
      writing_ = false;
      ended_ = false;
      binary_ = mode[1] == 'b';
      return true;
    }
    if (!Map(path, host, false)) return false;
    struct stat info {};
    const bool exists = ::stat(host.c_str(), &info) == 0;
    if (exists &&
        (S_ISDIR(info.st_mode) || (kind != 'r' && IsReadOnly(info)))) {
      SetLastError(kErrorAccessDenied);
      return false;
    }
    if (exists && standin::detail::HeldByAnother(host)) return false;
    file_ = std::fopen(host.c_str(), hostMode);
    if (file_ == nullptr) {
      SetErrorFromErrno(host);
      return false;
    }
    writing_ = kind != 'r';
    ended_ = false;
    binary_ = mode[1] == 'b';
    return true;
  }();
  standin::detail::NotifyOperation(
      std::string("Open ") + (mode == nullptr ? "" : mode), path);
  return ok;
}

int TextFile::GetChar() {
  if (file_ == nullptr || writing_ || ended_) return -1;
  const int c = getc_unlocked(file_);
  if (c == EOF) return -1;
  if (binary_) return c;
  if (c == 0x1A) {
    ended_ = true;
    return -1;
  }
  if (c == '\r') {
    const int next = getc_unlocked(file_);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file_);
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
  const bool ok = [&] {
    if (file_ == nullptr || !writing_) return false;
    if (binary_) return std::fwrite(data, 1, size, file_) == size;
    const char* end = data + size;
    while (data < end) {
      const void* found =
          std::memchr(data, '\n', static_cast<std::size_t>(end - data));
      const char* lineEnd =
          found == nullptr ? end : static_cast<const char*>(found);
      const auto length = static_cast<std::size_t>(lineEnd - data);
      if (length > 0 && std::fwrite(data, 1, length, file_) != length)
        return false;
      if (lineEnd == end) break;
      if (std::fwrite("\r\n", 1, 2, file_) != 2) return false;
      data = lineEnd + 1;
    }
    return std::ferror(file_) == 0;
  }();
  standin::detail::NotifyOperation("Write", {});
  return ok;
}

bool TextFile::Flush() { return file_ != nullptr && std::fflush(file_) == 0; }

bool TextFile::FlushToDisk() {
  const bool ok = Flush() && SyncFd(fileno(file_)) == 0;
  standin::detail::NotifyOperation("FlushToDisk", {});
  return ok;
}

namespace {
// The descriptor of the program's own log at `host`; -1 with the last error
// set. The last name is never followed.
int OpenOwnFile(const std::string& host, TextFile::Own how) {
  constexpr int kNoFollow = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
  if (how == TextFile::Own::Append) {
    const int fd = ::open(host.c_str(), kNoFollow | O_APPEND | O_CREAT, 0666);
    if (fd < 0) {
      if (errno == ELOOP)
        SetLastError(kErrorLinkRefused);
      else
        SetErrorFromErrno(host);
      return -1;
    }
    struct stat info {};
    if (!IsNamedFile(fd, host) || ::fstat(fd, &info) != 0 || IsReadOnly(info)) {
      SetLastError(IsNamedFile(fd, host) ? kErrorAccessDenied
                                         : kErrorLinkRefused);
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // A link goes once; a second one in its place is someone racing us.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int made = ::open(host.c_str(), kNoFollow | O_CREAT | O_EXCL, 0666);
    if (made >= 0) return made;
    if (errno != EEXIST) {
      SetErrorFromErrno(host);
      return -1;
    }
    struct stat named {};
    if (::lstat(host.c_str(), &named) != 0) continue;
    if (S_ISDIR(named.st_mode)) {
      SetLastError(kErrorAccessDenied);
      return -1;
    }
    const bool regular = S_ISREG(named.st_mode);
    if (!S_ISLNK(named.st_mode) && !(regular && named.st_nlink != 1)) {
      // Checked by hand: as root the permission bits would not stop us.
      if (IsReadOnly(named)) {
        SetLastError(kErrorAccessDenied);
        return -1;
      }
      const int fd = ::open(host.c_str(), kNoFollow);
      if (fd < 0) {
        SetErrorFromErrno(host);
        return -1;
      }
      // A device is written as it is, never emptied or removed.
      struct stat held {};
      const bool same = regular ? IsNamedFile(fd, host)
                                : ::fstat(fd, &held) == 0 &&
                                      held.st_dev == named.st_dev &&
                                      held.st_ino == named.st_ino;
      if (same && (!regular || ::ftruncate(fd, 0) == 0)) return fd;
      ::close(fd);
      SetLastError(kErrorLinkRefused);
      return -1;
    }
    // Only a link, or another name of a file, goes: the name, not its file.
    if (::unlink(host.c_str()) != 0 && errno != ENOENT) {
      SetErrorFromErrno(host);
      return -1;
    }
  }
  SetLastError(kErrorLinkRefused);
  return -1;
}
}  // namespace

bool TextFile::OpenOwn(const std::string& path, Own how) {
  const bool ok = [&] {
    Close();
    std::string host;
    if (!Map(path, host, false)) return false;
    const int fd = OpenOwnFile(host, how);
    if (fd < 0) return false;
    file_ = ::fdopen(fd, how == Own::Append ? "ab" : "wb");
    if (file_ == nullptr) {
      SetErrorFromErrno(host);
      ::close(fd);
      return false;
    }
    writing_ = true;
    ended_ = false;
    binary_ = false;
    return true;
  }();
  standin::detail::NotifyOperation(
      how == Own::Append ? "OpenOwn append" : "OpenOwn fresh", path);
  return ok;
}

bool FinalPathOf(const std::string& path, std::string& finalPath) {
  std::string host;
  if (!Map(path, host)) return false;
  char* resolved = ::realpath(host.c_str(), nullptr);
  if (resolved == nullptr) {
    SetErrorFromErrno(host);
    return false;
  }
  finalPath = standin::detail::ToWindowsPath(resolved);
  std::free(resolved);
  return true;
}

bool IsLinkName(const std::string& path) {
  std::string host;
  if (!Map(path, host)) return false;
  struct stat named {};
  if (::lstat(host.c_str(), &named) != 0) return false;
  return S_ISLNK(named.st_mode) ||
         (S_ISREG(named.st_mode) && named.st_nlink != 1);
}

bool TextFile::Close() {
  if (file_ == nullptr) return false;
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  writing_ = false;
  ended_ = false;
  return ok;
}

namespace {
struct OpenFile {
  int fd = -1;
  std::string hostPath;
  std::string writtenPath;  // the Windows path of a file open for writing
  std::pair<dev_t, ino_t> reading{0, 0};  // a file open for reading
  // What fstat gave at the open, until the first read: the first look at
  // the source's stamp costs no second call.
  struct stat opened {};
  bool openedFresh = false;
  // The mode of a file open for writing, where it is known without a look
  // (0: looked at when needed); kept up to date by SetStamp.
  mode_t mode = 0;
};

void Touched(void* handle) {
  if (handle != nullptr) static_cast<OpenFile*>(handle)->openedFresh = false;
}

int FdOf(void* handle) {
  return handle == nullptr ? -1 : static_cast<OpenFile*>(handle)->fd;
}

void* Hold(int fd, std::string hostPath, std::string writtenPath = {}) {
  return new OpenFile{fd, std::move(hostPath), std::move(writtenPath)};
}

const std::string& PathOf(void* handle) {
  return static_cast<OpenFile*>(handle)->hostPath;
}

// Windows counts in 100 ns from 1601.
constexpr int64_t kEpochDifference = 11644473600LL;

int64_t ToFileTime(const timespec& time) {
  return (static_cast<int64_t>(time.tv_sec) + kEpochDifference) * 10000000 +
         time.tv_nsec / 100;
}

timespec FromFileTime(int64_t value) {
  if (value == 0) return timespec{0, UTIME_OMIT};
  const int64_t units = value - kEpochDifference * 10000000;
  timespec time{};
  time.tv_sec = static_cast<time_t>(units / 10000000);
  time.tv_nsec = static_cast<long>((units % 10000000) * 100);
  if (time.tv_nsec < 0) {
    time.tv_nsec += 1000000000;
    --time.tv_sec;
  }
  return time;
}

mode_t ModeFor(uint32_t attributes) {
  return (attributes & plat::kAttrReadOnly) != 0 ? 0444 : 0666;
}
}  // namespace

bool File::OpenToRead(const std::string& path) {
  Close();
  std::string host;
  if (!MapAsSpelled(path, host)) return false;
  const int fd = OpenLookingUpCase(host, true, true, [](const std::string& p) {
    return ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  });
  if (fd < 0) {
    SetErrorFromErrno(host);
    return false;
  }
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    ::close(fd);
    SetLastError(kErrorAccessDenied);
    return false;
  }
  handle_ = Hold(fd, std::move(host));
  if (known) {
    auto* file = static_cast<OpenFile*>(handle_);
    file->reading = {info.st_dev, info.st_ino};
    file->opened = info;
    file->openedFresh = true;
    NoteOpen(info, true);
  }
  return true;
}

CreateResult File::CreateNew(const std::string& path, uint32_t attributes) {
  Close();
  std::string host;
  if (!MapAsSpelled(path, host)) return CreateResult::Failed;
  const mode_t mode = ModeFor(attributes);
  const int fd =
      OpenLookingUpCase(host, true, false, [mode](const std::string& p) {
        return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      });
  if (fd >= 0) {
    handle_ = Hold(fd, std::move(host), path);
    // Made just now: the mode asked for, less the umask (a folder's default
    // ACL is not looked at, as for CopyHostFile's copies).
    static_cast<OpenFile*>(handle_)->mode =
        S_IFREG | (mode & ~ProcessUmask() & 07777);
    return CreateResult::Created;
  }
  if (errno == EEXIST) {
    SetLastError(kErrorFileExists);
    return CreateResult::Exists;
  }
  SetErrorFromErrno(host);
  return CreateResult::Failed;
}

bool File::OpenToReplace(const std::string& path, uint32_t /*attributes*/,
                         const File& source, uint64_t room) {
  Close();
  std::string host;
  if (!MapAsSpelled(path, host)) return false;
  struct stat to {};
  if (::lstat(host.c_str(), &to) != 0) {
    if (!Map(path, host, true)) return false;
    if (::lstat(host.c_str(), &to) != 0) {
      SetErrorFromErrno(host);
      return false;
    }
  }
  // Never written through: a link, or a file linked from elsewhere.
  if (S_ISLNK(to.st_mode) || (S_ISREG(to.st_mode) && to.st_nlink != 1)) {
    SetLastError(kErrorLinkRefused);
    return false;
  }
  struct stat from {};
  if (::fstat(FdOf(source.handle_), &from) == 0 && to.st_dev == from.st_dev &&
      to.st_ino == from.st_ino) {
    SetLastError(kErrorSharingViolation);
    return false;
  }
  // Checked by hand: as root the permission bits would not stop us.
  if (S_ISDIR(to.st_mode) || IsReadOnly(to)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (standin::detail::HeldByAnother(host)) return false;
  const int fd = ::open(host.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP)
      SetLastError(kErrorLinkRefused);
    else
      SetErrorFromErrno(host);
    return false;
  }
  // Emptied only once it is known to be the file named.
  if (!IsNamedFile(fd, host)) {
    ::close(fd);
    SetLastError(kErrorLinkRefused);
    return false;
  }
  // Room for the copy first, the size and bytes kept; a file system that
  // cannot reserve is written unreserved.
  struct stat held {};
  if (::fstat(fd, &held) != 0) {
    SetErrorFromErrno(host);
    ::close(fd);
    return false;
  }
  if (room > static_cast<uint64_t>(held.st_size) &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(room)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    SetErrorFromErrno(host);
    ::close(fd);
    return false;
  }
  handle_ = Hold(fd, std::move(host), path);
  static_cast<OpenFile*>(handle_)->mode = held.st_mode;
  return true;
}

bool File::Reserve(uint64_t room) {
  const int fd = FdOf(handle_);
  if (room == 0) return true;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(room)) == 0 ||
      errno == EOPNOTSUPP || errno == ENOSYS)
    return true;
  SetErrorFromErrno();
  return false;
}

bool File::EndHere() {
  const int fd = FdOf(handle_);
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(fd, at) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

bool File::FinalPath(std::string& path) const {
  const int fd = FdOf(handle_);
  if (fd < 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
  if (size <= 0) {
    SetErrorFromErrno();
    return false;
  }
  path = standin::detail::ToWindowsPath(
      std::string(target, static_cast<std::size_t>(size)));
  return true;
}

bool File::CopyFrom(File& source, std::span<char> buffer, std::size_t limit,
                    std::size_t& copied) {
  copied = 0;
  Touched(source.handle_);
  const int in = FdOf(source.handle_);
  const int out = FdOf(handle_);
  if (in < 0 || out < 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  limit = standin::detail::ReadLimit(PathOf(source.handle_), limit);
  for (;;) {
    const ssize_t done = ::copy_file_range(in, nullptr, out, nullptr, limit, 0);
    if (done >= 0) {
      copied = static_cast<std::size_t>(done);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
        errno != EOPNOTSUPP && errno != EBADF && errno != EPERM) {
      SetErrorFromErrno();
      return false;
    }
    break;  // the kernel refuses: through a buffer
  }
  ssize_t got = 0;
  do {
    got = ::read(in, buffer.data(), std::min(limit, buffer.size()));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    SetErrorFromErrno();
    return false;
  }
  for (ssize_t written = 0; written < got;) {
    const ssize_t w = ::write(out, buffer.data() + written,
                              static_cast<std::size_t>(got - written));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      SetErrorFromErrno();
      return false;
    }
    written += w;
  }
  copied = static_cast<std::size_t>(got);
  return true;
}

// Linux has no sharing mode that keeps writers out: the file is read
// through the one descriptor that was checked, as Windows reads it through
// its handle.
bool File::OpenToReadDenyingWrites(const std::string& path) {
  return OpenToRead(path);
}

bool File::Read(std::span<char> buffer, std::size_t& got) {
  got = 0;
  Touched(handle_);
  const int in = FdOf(handle_);
  if (in < 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const std::size_t limit =
      standin::detail::ReadLimit(PathOf(handle_), buffer.size());
  ssize_t done = 0;
  do {
    done = ::read(in, buffer.data(), std::min(limit, buffer.size()));
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    SetErrorFromErrno();
    return false;
  }
  got = static_cast<std::size_t>(done);
  return true;
}

bool File::Write(std::span<const char> bytes) {
  Touched(handle_);
  const int out = FdOf(handle_);
  if (out < 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t w =
        ::write(out, bytes.data() + written, bytes.size() - written);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      SetErrorFromErrno();
      return false;
    }
    written += static_cast<std::size_t>(w);
  }
  return true;
}

bool File::Rewind() {
  Touched(handle_);
  const int fd = FdOf(handle_);
  if (fd < 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

bool File::GetStamp(FileStamp& stamp) {
  struct stat info {};
  if (handle_ != nullptr && static_cast<OpenFile*>(handle_)->openedFresh) {
    info = static_cast<OpenFile*>(handle_)->opened;
  } else if (::fstat(FdOf(handle_), &info) != 0) {
    SetErrorFromErrno();
    return false;
  }
  stamp.attributes = S_ISDIR(info.st_mode) ? kAttrDirectory : kAttrArchive;
  if (IsReadOnly(info)) stamp.attributes |= kAttrReadOnly;
  stamp.created = ToFileTime(info.st_mtim);
  stamp.accessed = ToFileTime(info.st_atim);
  stamp.written = ToFileTime(info.st_mtim);
  stamp.changed = ToFileTime(info.st_ctim);
  stamp.size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool File::SetStamp(const FileStamp& stamp) {
  Touched(handle_);
  const int fd = FdOf(handle_);
  if (stamp.accessed != 0 || stamp.written != 0) {
    const timespec times[2] = {FromFileTime(stamp.accessed),
                               FromFileTime(stamp.written)};
    if (::futimens(fd, times) != 0) {
      SetErrorFromErrno();
      return false;
    }
  }
  if (stamp.attributes == 0) return true;
  auto* file = static_cast<OpenFile*>(handle_);
  struct stat info {};
  if (file != nullptr && file->mode != 0) {
    info.st_mode = file->mode;
  } else if (::fstat(fd, &info) != 0) {
    SetErrorFromErrno();
    return false;
  }
  mode_t mode = info.st_mode & 07777;
  if ((stamp.attributes & kAttrReadOnly) != 0)
    mode &= static_cast<mode_t>(~0222);
  else
    mode |= S_IWUSR;
  if (mode == (info.st_mode & 07777)) return true;
  if (::fchmod(fd, mode) == 0) {
    if (file != nullptr) file->mode = (info.st_mode & S_IFMT) | mode;
    return true;
  }
  SetErrorFromErrno();
  return false;
}

bool File::Flush() {
  const bool ok = SyncFd(FdOf(handle_)) == 0;
  if (!ok) SetErrorFromErrno();
  standin::detail::NotifyOperation(
      "Flush", handle_ == nullptr
                   ? std::string()
                   : static_cast<OpenFile*>(handle_)->writtenPath);
  return ok;
}

bool File::MoveReplacing(const std::string& to) {
  auto* file = static_cast<OpenFile*>(handle_);
  if (file == nullptr || file->writtenPath.empty()) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // Into the folder the file is in (as a temporary name is): the host path
  // it was opened by, with no look-up of the names again.
  std::string spelledFrom;
  std::string spelledTo;
  bool moved = false;
  const std::size_t slash = file->hostPath.find_last_of('/');
  if (standin::detail::ToHostPathAsSpelled(file->writtenPath, spelledFrom) &&
      standin::detail::ToHostPathAsSpelled(to, spelledTo) &&
      slash != std::string::npos && SameFolder(spelledFrom, spelledTo)) {
    moved =
        ReplaceHostFile(file->hostPath, file->hostPath.substr(0, slash + 1) +
                                            LastComponent(spelledTo));
    standin::detail::NotifyOperation("Replace", to);
  } else {
    moved = plat::MoveReplacing(file->writtenPath, to);
  }
  if (!moved) return false;
  file->writtenPath = to;
  return true;
}

bool File::StartFlush() {
  if (g_realFlushes && handle_ != nullptr)
    ::sync_file_range(FdOf(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
  return true;
}

void File::Close() {
  if (handle_ == nullptr) return;
  auto* file = static_cast<OpenFile*>(handle_);
  if (file->reading.second != 0) {
    struct stat info {};
    info.st_dev = file->reading.first;
    info.st_ino = file->reading.second;
    NoteOpen(info, false);
  }
  ::close(file->fd);
  const std::string written = std::move(file->writtenPath);
  delete file;
  handle_ = nullptr;
  if (!written.empty()) standin::detail::NotifyOperation("Written", written);
}

}  // namespace plat
