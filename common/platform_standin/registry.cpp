// HKEY_CLASSES_ROOT default values, read from the text file named by
// VELTRANA_REGISTRY_FILE. One key a line:
//
//   subkey<TAB>default value
//
// e.g. `tavo_file\shell\open\command<TAB>"Z:\opt\tavo\tavo.exe" "%1"`.
// Subkeys compare case-insensitively, the first matching line wins, the value
// is the rest of the line taken as it is. A line without a TAB is a key with
// an empty default value. Lines starting with '#' and empty lines are
// skipped; lines may end in LF or CR LF.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform.h"
#include "standin_internal.h"

namespace plat {

bool QueryClassesRootDefault(const std::string& subkey, std::string& value) {
  const char* fileName = std::getenv("VELTRANA_REGISTRY_FILE");
  std::FILE* file = fileName == nullptr ? nullptr : std::fopen(fileName, "rbe");
  if (file == nullptr) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  bool found = false;
  std::string line;
  for (int c = 0; !found && c != EOF;) {
    line.clear();
    while ((c = std::getc(file)) != EOF && c != '\n')
      line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    if (!standin::detail::EqualsNoCase(line.substr(0, tab), subkey)) continue;
    const std::string text =
        tab == std::string::npos ? std::string() : line.substr(tab + 1);
    // The caller's buffer holds kMaxPath bytes with the final zero.
    if (text.size() >= kMaxPath) {
      std::fclose(file);
      SetLastError(234);  // more data
      return false;
    }
    value = text;
    found = true;
  }
  std::fclose(file);
  if (!found) SetLastError(kErrorFileNotFound);
  return found;
}

}  // namespace plat
