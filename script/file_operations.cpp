#include "file_operations.h"

#include "file_copy.h"
#include "platform.h"
#include "windows_path.h"

namespace {
constexpr std::size_t kSystemTextBuffer = 512;
constexpr char kTemporarySuffix[] = ".~vu";
}  // namespace

void LogMakeDirectoryFailed(Run& run, const std::string& path, uint32_t error) {
  run.Log("failed make directory ", path, " - system returns ",
          SystemErrorText(error));
}

std::string TemporaryName(const std::string& destination) {
  return destination + kTemporarySuffix;
}

std::string SystemErrorText(uint32_t code) {
  return plat::FormatSystemMessage(code, false, kSystemTextBuffer);
}

std::string DirectoryPart(const std::string& path) {
  const std::size_t last = path.rfind('\\');
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string FileNamePart(const std::string& path) {
  const std::size_t last = path.rfind('\\');
  return last == std::string::npos ? path : path.substr(last + 1);
}

void NoteCopiedFolder(Run& run, const std::string& path) {
  std::string folder = DirectoryPart(path);
  if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  if (!folder.empty()) run.copiedFolders().insert(folder);
}

bool MakeDirectory(Run& run, const std::string& path) {
  run.SetStatus(MessageId::CreatingDirectory, path);
  switch (plat::MakeDir(path)) {
    case plat::MakeDirResult::Made:
      run.Log("make directory ", path);
      NoteCopiedFolder(run, path);
      return true;
    case plat::MakeDirResult::AlreadyExists:
      // An existing file of that name counts as well (80 or 183).
      return true;
    case plat::MakeDirResult::Failed:
      break;
  }
  LogMakeDirectoryFailed(run, path, plat::GetLastError());
  return false;
}

bool FolderExists(const std::string& path) {
  uint32_t attributes = 0;
  uint64_t size = 0;
  return plat::GetFileInfo(winpath::WithoutTrailingSeparators(path), attributes,
                           size) &&
         (attributes & plat::kAttrDirectory) != 0;
}

bool FileExists(const std::string& path) {
  plat::File probe;
  return probe.OpenToRead(path);
}
