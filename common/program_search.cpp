#include "program_search.h"

#include "platform.h"

std::vector<std::string> PathFolders(const std::string& list, char separator) {
  std::vector<std::string> folders;
  std::string folder;
  bool quoted = false;
  for (const char c : list + separator) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      if (!folder.empty()) folders.push_back(folder);
      folder.clear();
    } else {
      folder.push_back(c);
    }
  }
  return folders;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  const std::size_t separator = name.find_last_of("\\/:");
  const std::string last =
      separator == std::string::npos ? name : name.substr(separator + 1);
  const bool hasExtension = last.find('.') != std::string::npos;
  std::vector<std::string> folders{""};
  if (separator == std::string::npos) {
    std::string path;
    plat::GetEnvironmentValue("PATH", path);
    for (std::string& folder :
         PathFolders(path, plat::PathListSeparator(path))) {
      if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
      folders.push_back(folder);
    }
  }
  static const char* const kExtensions[] = {".com", ".exe", ".bat", ".cmd"};
  for (const std::string& folder : folders) {
    const std::string base = folder + name;
    if (hasExtension) {
      if (std::string full = plat::FullPathOfFile(base); !full.empty())
        return full;
      continue;
    }
    for (const char* extension : kExtensions)
      if (std::string full = plat::FullPathOfFile(base + extension);
          !full.empty())
        return full;
  }
  return {};
}

int RunProgramAndWait(const std::string& name) {
  // One search decides, for the run and for the checker.
  const std::string program = FindProgram(name);
  if (program.empty()) {
    plat::SetLastError(plat::kErrorFileNotFound);
    return -1;
  }
  return plat::StartProgramAndWait(program);
}
