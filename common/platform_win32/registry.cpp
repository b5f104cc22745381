// The file associations: the machine's, or HKEY_CLASSES_ROOT's view.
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

bool QueryClassesDefault(ClassesView view, const std::string& subkey,
                         std::string& value) {
  const bool machine = view == ClassesView::Machine;
  const HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT;
  // The machine view reads HKEY_LOCAL_MACHINE directly, so a subkey ".txt" becomes
  // "Software\Classes\.txt"; HKEY_CLASSES_ROOT also merges in the user's own associations and
  // takes the subkey as it is.
  const std::string path = machine ? "Software\\Classes\\" + subkey : subkey;
  char buffer[kMaxPath] = {};
  LONG size = static_cast<LONG>(sizeof buffer);
  const LONG status = ::RegQueryValueA(root, path.c_str(), buffer, &size);
  // Registry calls return their error instead of setting the last error, so it is copied there for
  // the caller.
  if (status != ERROR_SUCCESS) {
    ::SetLastError(static_cast<DWORD>(status));
    return false;
  }
  value.assign(buffer, ::strnlen(buffer, sizeof buffer));
  // RegQueryValueA hands a REG_EXPAND_SZ value over as stored; the shell
  // expands it before it runs the command.
  HKEY opened = nullptr;
  // Stays REG_SZ when the key cannot be opened or its type read: the stored text is then returned
  // unexpanded, as a success.
  DWORD type = REG_SZ;
  if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &opened) ==
      ERROR_SUCCESS) {
    const OwnedKey key(opened);
    if (::RegQueryValueExA(key.get(), nullptr, nullptr, &type, nullptr,
                           nullptr) != ERROR_SUCCESS)
      type = REG_SZ;
  }
  if (type != REG_EXPAND_SZ) return true;
  char expanded[kMaxPath] = {};
  const DWORD needed =
      ::ExpandEnvironmentStringsA(buffer, expanded, sizeof expanded);
  // The count includes the terminator, so a result of exactly the buffer's size still fits. On
  // failure `value` already holds the unexpanded text.
  if (needed == 0 || needed > sizeof expanded) {
    ::SetLastError(ERROR_MORE_DATA);
    return false;
  }
  value.assign(expanded, ::strnlen(expanded, sizeof expanded));
  return true;
}

}  // namespace plat
