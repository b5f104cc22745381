// The classes' default values, read from the text file named by
// VELTRANA_REGISTRY_FILE. One key a line:
//
//   subkey<TAB>default value
//   subkey<TAB>REG_EXPAND_SZ<TAB>default value
//
// e.g. `tavo_file\shell\open\command<TAB>"Z:\opt\tavo\tavo.exe" "%1"`.
// A subkey is the machine's (HKEY_LOCAL_MACHINE\Software\Classes); one
// written with the prefix HKEY_CURRENT_USER\Software\Classes\ is the user's,
// which HKEY_CLASSES_ROOT shows before the machine's.
// Subkeys compare case-insensitively, the first matching line wins, the value
// is the rest of the line taken as it is. The second form is an expandable
// value: its %NAME% parts are replaced by the environment's NAME (case-blind,
// as Windows looks names up); unknown names stay as written. A line without a
// TAB is a key with an empty default value. Lines starting with '#' and empty
// lines are skipped; lines may end in LF or CR LF.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform.h"
#include "standin_internal.h"
#include "windows_path.h"

extern char** environ;

namespace {

bool LookUpVariable(const std::string& name, std::string& value) {
  if (name.empty()) return false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item = *entry;
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) continue;
    if (!winpath::SameName(item.substr(0, equals), name)) continue;
    value = item.substr(equals + 1);
    return true;
  }
  return false;
}

std::string Expand(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('%', pos);
    const std::size_t close =
        open == std::string::npos ? open : text.find('%', open + 1);
    if (close == std::string::npos) {
      out.append(text, pos);
      break;
    }
    out.append(text, pos, open - pos);
    std::string value;
    if (LookUpVariable(text.substr(open + 1, close - open - 1), value)) {
      out += value;
      pos = close + 1;
    } else {
      // Not a variable: the percent sign stays and may open the next one.
      out += '%';
      pos = open + 1;
    }
  }
  return out;
}

}  // namespace

namespace plat {

bool QueryClassesDefault(ClassesView view, const std::string& subkey,
                         std::string& value) {
  const char* fileName = std::getenv("VELTRANA_REGISTRY_FILE");
  std::FILE* file = fileName == nullptr ? nullptr : std::fopen(fileName, "rbe");
  if (file == nullptr) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  constexpr std::string_view kUserClasses =
      "HKEY_CURRENT_USER\\Software\\Classes\\";
  // The machine's first matching line, and the user's.
  std::string machine;
  std::string user;
  bool inMachine = false;
  bool inUser = false;
  std::string line;
  for (int c = 0; c != EOF;) {
    line.clear();
    while ((c = std::getc(file)) != EOF && c != '\n')
      line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    std::string key = line.substr(0, tab);
    const bool users =
        key.size() > kUserClasses.size() &&
        winpath::SameName(key.substr(0, kUserClasses.size()), kUserClasses);
    if (users) key.erase(0, kUserClasses.size());
    if (!winpath::SameName(key, subkey) || (users ? inUser : inMachine))
      continue;
    (users ? user : machine) =
        tab == std::string::npos ? std::string() : line.substr(tab + 1);
    (users ? inUser : inMachine) = true;
  }
  std::fclose(file);
  const bool fromUser = view == ClassesView::Merged && inUser;
  if (!fromUser && !inMachine) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  std::string text = fromUser ? user : machine;
  constexpr std::string_view kExpandable = "REG_EXPAND_SZ\t";
  const bool expandable = text.compare(0, kExpandable.size(), kExpandable) == 0;
  if (expandable) text.erase(0, kExpandable.size());
  // The caller's buffer holds kMaxPath bytes with the final zero, before
  // and after the expansion.
  if (expandable && text.size() < kMaxPath) text = Expand(text);
  if (text.size() >= kMaxPath) {
    SetLastError(234);  // more data
    return false;
  }
  value = text;
  return true;
}

}  // namespace plat
