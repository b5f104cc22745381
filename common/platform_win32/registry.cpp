// The file associations under HKEY_CLASSES_ROOT.
#include <windows.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "platform.h"

namespace plat {

namespace {
struct KeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using OwnedKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;
}  // namespace

// ---- Registry --------------------------------------------------------------

bool QueryClassesRootDefault(const std::string& subkey, std::string& value) {
  char buffer[kMaxPath] = {};
  LONG size = static_cast<LONG>(sizeof buffer);
  if (::RegQueryValueA(HKEY_CLASSES_ROOT, subkey.c_str(), buffer, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  value.assign(buffer, ::strnlen(buffer, sizeof buffer));
  // RegQueryValueA hands a REG_EXPAND_SZ value over as stored; the shell
  // expands it before it runs the command.
  HKEY opened = nullptr;
  DWORD type = REG_SZ;
  if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_QUERY_VALUE,
                      &opened) == ERROR_SUCCESS) {
    const OwnedKey key(opened);
    if (::RegQueryValueExA(key.get(), nullptr, nullptr, &type, nullptr,
                           nullptr) != ERROR_SUCCESS)
      type = REG_SZ;
  }
  if (type != REG_EXPAND_SZ) return true;
  char expanded[kMaxPath] = {};
  const DWORD needed =
      ::ExpandEnvironmentStringsA(buffer, expanded, sizeof expanded);
  if (needed == 0 || needed > sizeof expanded) {
    ::SetLastError(ERROR_MORE_DATA);
    return false;
  }
  value.assign(expanded, ::strnlen(expanded, sizeof expanded));
  return true;
}

}  // namespace plat
