// Folders that only administrators may write, as the mode bits say.
#include <sys/stat.h>

#include "platform.h"
#include "standin_internal.h"

namespace plat {

// Write for the group or for others: users other than the folder's owner.
bool NonAdministratorsMayWrite(const std::string& path) {
  std::string host;
  if (!standin::detail::ToHostPath(path, host, true)) return true;
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) return true;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace plat
