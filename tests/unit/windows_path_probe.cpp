// Asks the system how it takes the names of windows_path_cases.inc. Without
// an option it exits 1 where an answer differs from the table's; with
// --print it writes the table with its own answers. Built for Windows only:
// the answers are the system's (under Wine, Wine's).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum Rule { Resolve, Device, Same };
struct Case {
  Rule rule;
  const char* rule_name;
  std::string first, second, expected;
};

// The table is an X-macro: each CASE line of the included file becomes one initializer here. #rule
// keeps the rule's spelling as text, so --print can write lines in the same CASE form.
const std::vector<Case> kCases = {
#define CASE(rule, first, second, expected) \
  {rule, #rule, first, second, expected},
#include "windows_path_cases.inc"
#undef CASE
};

// A fresh empty folder for one case.
std::string EmptyFolder(int number) {
  // The process id keeps two runs at once apart, and the case number keeps the cases of one run
  // apart.
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "windows_path_probe_" +
                             std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(number);
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// Removes the folder and the files in it.
void Remove(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    // RemoveDirectoryA takes only an empty folder, so the files go first; "." and ".." are listed
    // too and are passed over.
    do {
      if (std::strcmp(entry.cFileName, ".") &&
          std::strcmp(entry.cFileName, ".."))
        DeleteFileA((folder + "\\" + entry.cFileName).c_str());
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

bool HoldsAnything(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
  // An empty folder still lists "." and "..", so only another name counts as content.
  bool found = false;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      found |= std::strcmp(entry.cFileName, ".") != 0 &&
               std::strcmp(entry.cFileName, "..") != 0;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  return found;
}

std::string Answer(const Case& c, int number) {
  if (c.rule == Resolve) {
    char full[1024];
    const DWORD length =
        GetFullPathNameA(c.first.c_str(), sizeof full, full, nullptr);
    // GetFullPathNameA returns 0 on failure. When the buffer is too small it returns the size it
    // needs, so a length of 1024 or more means that full holds no usable answer.
    return length == 0 || length >= sizeof full ? "(fails)" : full;
  }
  const std::string folder = EmptyFolder(number);
  std::string answer;
  const std::string path = folder + "\\" + c.first;
  // OPEN_ALWAYS creates a missing file, while a device name opens the device and leaves the folder
  // empty. That difference is what the Device rule reads afterwards. The handle is closed at once,
  // since an open file would keep the folder from being removed.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (c.rule == Device) {
    answer = HoldsAnything(folder) ? "file" : "device";
  } else {
    // The folder started empty, so the second name can exist only if it leads to what the first
    // one created.
    const std::string other = folder + "\\" + c.second;
    answer = GetFileAttributesA(other.c_str()) != INVALID_FILE_ATTRIBUTES
                 ? "same"
                 : "different";
  }
  Remove(folder);
  return answer;
}

// As a C++ string literal; octal escapes, which never run on.
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and print as a long
    // sign-extended number; as unsigned it gives \351, and an escape takes five bytes with its
    // terminator.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const bool print = argc > 1 && std::strcmp(argv[1], "--print") == 0;
  int differences = 0;
  int number = 0;
  for (const Case& c : kCases) {
    const std::string answer = Answer(c, ++number);
    if (print) {
      std::printf("CASE(%s, %s, %s, %s)\n", c.rule_name,
                  Literal(c.first).c_str(), Literal(c.second).c_str(),
                  Literal(answer).c_str());
    } else if (answer != c.expected) {
      ++differences;
      std::printf("%s %s %s: the table says %s, the system %s\n", c.rule_name,
                  Literal(c.first).c_str(), Literal(c.second).c_str(),
                  Literal(c.expected).c_str(), Literal(answer).c_str());
    }
  }
  if (!print)
    std::printf("%d of %zu cases differ\n", differences, kCases.size());
  // With --print nothing is counted, so the exit code is then 0.
  return differences == 0 ? 0 : 1;
}
