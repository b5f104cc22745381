/*
 * Looks for a program in a given folder and then along PATH, and can run what it finds.
 * SearchProgram lists the folders through PathFolders, takes the first that holds the file and
 * passes over PATH folders that non-administrators may write. FindProgram keeps just the path of
 * that result, and RunProgramAndWait starts that full path rather than the bare name.
 */
#include "program_search.h"

#include "platform.h"
#include "windows_path.h"

std::vector<std::string> PathFolders(const std::string& list, char separator) {
  std::vector<std::string> folders;
  std::string folder;
  bool quoted = false;
  // The separator added at the end closes the last folder too: C:\a;"C:\b;c" gives C:\a and
  // C:\b;c.
  for (const char c : list + separator) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      // Dropping empty entries lets SearchProgram call back() on each folder.
      if (!folder.empty()) folders.push_back(folder);
      folder.clear();
    } else {
      folder.push_back(c);
    }
  }
  return folders;
}

namespace {
// The folder as the system's security calls take it: no separator at its
// end, but a drive's root keeps its own.
std::string FolderOf(const std::string& withSeparator) {
  std::string folder = winpath::WithoutTrailingSeparators(withSeparator);
  // "C:\" was cut to "C:", which would name the drive's current folder.
  if (folder.empty() || folder.back() == ':') folder += '\\';
  return folder;
}
}  // namespace

ProgramFound SearchProgram(const std::string& name, const std::string& folder) {
  ProgramFound found;
  if (name.empty()) return found;
  const std::size_t separator = name.find_last_of("\\/:");
  const std::string last =
      separator == std::string::npos ? name : name.substr(separator + 1);
  // Judged on the last component alone: "v1.2\tool" has no extension.
  const bool hasExtension = last.find('.') != std::string::npos;
  std::vector<std::string> folders{folder};
  if (separator == std::string::npos) {
    std::string path;
    plat::GetEnvironmentValue("PATH", path);
    for (std::string& listed :
         PathFolders(path, plat::PathListSeparator(path))) {
      if (listed.back() != '\\' && listed.back() != '/') listed += '\\';
      folders.push_back(listed);
    }
  }
  static const char* const kExtensions[] = {".com", ".exe", ".bat", ".cmd"};
  // The first entry is the caller's folder and is exempt from the permission check by its
  // position, so the same folder listed again in PATH is still checked.
  for (const std::string& each : folders) {
    const std::string base = each + name;
    std::string full;
    if (hasExtension) {
      full = plat::FullPathOfFile(base);
    } else {
      for (const char* extension : kExtensions)
        if (full = plat::FullPathOfFile(base + extension); !full.empty()) break;
    }
    if (full.empty()) continue;
    // Asked only where the program is: most folders of PATH never are.
    if (&each != &folders.front() &&
        plat::NonAdministratorsMayWrite(FolderOf(each))) {
      found.skipped.push_back(FolderOf(each));
      continue;
    }
    found.path = full;
    break;
  }
  return found;
}

std::string FindProgram(const std::string& name, const std::string& folder) {
  return SearchProgram(name, folder).path;
}

int RunProgramAndWait(const std::string& name) {
  // One search decides, for the run and for the checker.
  const std::string program = FindProgram(name, "");
  if (program.empty()) {
    plat::SetLastError(plat::kErrorFileNotFound);
    return -1;
  }
  return plat::StartProgramAndWait(program);
}
