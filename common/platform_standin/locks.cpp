// Process locks as abstract Unix sockets: bound while the process lives,
// released by the kernel however it ends, and no file is left behind.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "platform.h"
#include "standin_internal.h"

namespace {
std::map<std::string, int>& Held() {
  static std::map<std::string, int> held;
  return held;
}
}  // namespace

void standin::detail::ResetLocks() {
  for (const auto& [name, fd] : Held()) ::close(fd);
  Held().clear();
}

namespace plat {

LockResult TakeProcessLock(const std::string& name) {
  if (Held().count(name) != 0) return LockResult::Held;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    standin::detail::SetErrorFromErrno();
    return LockResult::Failed;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "veltrana-upgrade." + name;
  const std::size_t length = std::min(path.size(), sizeof address.sun_path - 1);
  // A leading NUL puts the name in the abstract namespace.
  std::memcpy(address.sun_path + 1, path.data(), length);
  const auto size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
    Held()[name] = fd;
    return LockResult::Held;
  }
  const int error = errno;
  ::close(fd);
  if (error == EADDRINUSE) return LockResult::HeldElsewhere;
  errno = error;
  standin::detail::SetErrorFromErrno();
  return LockResult::Failed;
}

// The stand-in's windows live in their own process: no other process can
// find them, nor raise them on a terminal.
void PublishWindow(WindowHandle /*window*/, const std::string& /*name*/,
                   bool /*publish*/) {}

bool BringPublishedWindowToFront(const std::string& /*name*/) { return false; }

}  // namespace plat
