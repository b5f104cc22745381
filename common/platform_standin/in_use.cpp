// Files in use on the stand-in: held only where a test's lock hook says so,
// since Linux has no sharing modes.
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "standin.h"
#include "standin_internal.h"

namespace {

// Decides whether a path counts as in use by asking one process-wide hook, which answers with an
// error code and a program name. A nonzero code becomes the last error, and the probe reads it
// back to choose its result.
standin::LockHook& Hook() {
  static standin::LockHook hook;
  return hook;
}

standin::Hold HoldOn(const std::string& hostPath) {
  return Hook() ? Hook()(hostPath) : standin::Hold{};
}

}  // namespace

void standin::SetLockHook(LockHook hook) { Hook() = std::move(hook); }

void standin::detail::ResetHolds() { Hook() = nullptr; }

bool standin::detail::HeldByAnother(const std::string& hostPath) {
  const uint32_t error = HoldOn(hostPath).error;
  if (error == 0) return false;
  plat::SetLastError(error);
  return true;
}

// Asks about the path itself, then walks its entries depth first and stops at the first held one,
// whose error stays as the last error.
bool standin::detail::HeldWithin(const std::string& hostPath) {
  if (HeldByAnother(hostPath)) return true;
  if (!Hook()) return false;
  DIR* folder = ::opendir(hostPath.c_str());
  if (folder == nullptr) return false;
  bool held = false;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = hostPath + "/" + name;
    struct stat info {};
    // lstat does not follow links, so a link to a folder is asked about as a single entry and
    // cannot lead the walk in circles.
    if (::lstat(path.c_str(), &info) != 0) continue;
    held = S_ISDIR(info.st_mode) ? HeldWithin(path) : HeldByAnother(path);
    if (held) break;
  }
  ::closedir(folder);
  return held;
}

namespace plat {

ProbeResult ProbeInUse(const std::string& path) {
  std::string host;
  if (!standin::detail::ToHostPath(path, host)) return ProbeResult::Failed;
  struct stat info {};
  if (::lstat(host.c_str(), &info) != 0) {
    standin::detail::SetErrorFromErrno(host);
    return ProbeResult::Failed;
  }
  if (!standin::detail::HeldByAnother(host)) return ProbeResult::Free;
  const uint32_t error = GetLastError();
  // Codes 32 and 33 count as in use; a hook answering 5, say, gives Failed with 5 as the last
  // error.
  return error == 32 || error == 33 ? ProbeResult::InUse : ProbeResult::Failed;
}

std::vector<std::string> ProgramsHolding(const std::string& path) {
  std::string host;
  if (!standin::detail::ToHostPath(path, host)) return {};
  std::string program = HoldOn(host).program;
  if (program.empty()) return {};
  return {std::move(program)};
}

}  // namespace plat
