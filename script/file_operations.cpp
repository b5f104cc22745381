#include "file_operations.h"

#include "install_log.h"
#include "messages.h"
#include "platform.h"

namespace {
int32_t g_filesCopied = 0;
constexpr std::size_t kSystemTextBuffer = 512;
}  // namespace

int32_t FilesCopied() { return g_filesCopied; }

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

bool MakeDirectory(const std::string& path) {
  SetStatus(kMsgCreatingDirectory, path);
  switch (plat::MakeDir(path)) {
    case plat::MakeDirResult::Made:
      LogLine("make directory ", path);
      return true;
    case plat::MakeDirResult::AlreadyExists:
      // An existing file of that name counts as well (80 or 183).
      return true;
    case plat::MakeDirResult::Failed:
      break;
  }
  const uint32_t error = plat::GetLastError();
  LogLine("failed make directory ", path, " - system returns ",
          SystemErrorText(error));
  return false;
}

bool FileExists(const std::string& path) {
  plat::TextFile probe;
  return probe.Open(path, "r");
}

bool CopyOneFile(const std::string& source, const std::string& destination) {
  if (!FileExists(source)) {
    const uint32_t error = plat::GetLastError();
    LogLine("failed copy file ", source, " to ", destination,
            " - source file does not exist - system returns : ",
            SystemErrorText(error));
    return false;
  }
  SetStatus(kMsgCopyingFile, destination);
  // A read-only destination would refuse to be overwritten.
  plat::SetFileAttributes(destination, plat::kAttrNormal);
  if (!plat::CopyFile(source, destination)) {
    const uint32_t error = plat::GetLastError();
    LogLine("failed copy file ", source, " to ", destination,
            " - unknown error - system returns ", SystemErrorText(error));
    return false;
  }
  // The copy keeps the source's attributes; the installed file gets none.
  plat::SetFileAttributes(destination, plat::kAttrNormal);
  LogLine("copy file ", source, " to ", destination);
  ++g_filesCopied;
  return true;
}

bool CopyTree(const std::string& sourcePattern,
              const std::string& destinationPattern) {
  const std::string sourceDir = DirectoryPart(sourcePattern);
  const std::string destinationDir = DirectoryPart(destinationPattern);
  plat::FileSearch search;
  plat::FindEntry entry;
  if (!search.First(sourcePattern, entry)) return true;
  do {
    bool ok = true;
    if ((entry.attributes & plat::kAttrDirectory) != 0) {
      if (entry.name == "." || entry.name == "..") continue;
      ok = MakeDirectory(destinationDir + entry.name) &&
           CopyTree(sourceDir + entry.name + "\\*",
                    destinationDir + entry.name + "\\*");
    } else {
      ok = CopyOneFile(sourceDir + entry.name, destinationDir + entry.name);
    }
    if (!ok) return false;
  } while (search.Next(entry));
  return true;
}
