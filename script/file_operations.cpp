#include "file_operations.h"

#include <vector>

#include "install_log.h"
#include "messages.h"
#include "platform.h"
#include "run_report.h"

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
  plat::File probe;
  return probe.OpenToRead(path);
}

namespace {
// At most this much between two looks at the status box, so that it can be
// brought up to date while a large file copies (the platform may copy less
// at a time).
constexpr std::size_t kCopyChunk = std::size_t{8} << 20;

// The copy the system's CopyFileA makes, with the destination's attributes
// cleared before an overwrite and after the copy, from a source already open
// (the readability probe). The destination is opened once and gets the
// source's times and the normal attribute through its handle.
bool CopyOpenFile(plat::File& source, const std::string& destination) {
  plat::FileStamp stamp;
  if (!source.GetStamp(stamp)) return false;
  plat::File target;
  switch (target.CreateNew(destination, stamp.attributes)) {
    case plat::CreateResult::Created:
      break;
    case plat::CreateResult::Exists:
      // A read-only destination would refuse to be overwritten.
      plat::SetFileAttributes(destination, plat::kAttrNormal);
      if (!target.OpenToReplace(destination, stamp.attributes, source))
        return false;
      break;
    case plat::CreateResult::Failed:
      return false;
  }
  bool copied = true;
  for (std::size_t chunk = 1; chunk > 0;) {
    if (!target.CopyFrom(source, kCopyChunk, chunk)) {
      copied = false;
      break;
    }
    // A status held back for the repaint rate is shown while a large file
    // copies, not only once the copy is done.
    ReportRepaint(Repaint::WhenDue);
  }
  const uint32_t error = plat::GetLastError();
  // The times go on whatever part was written, as the system's copy does;
  // the normal attribute only on a whole copy.
  plat::FileStamp times = stamp;
  times.attributes = 0;
  target.SetStamp(times);
  if (copied) {
    plat::FileStamp normal;
    normal.attributes = plat::kAttrNormal;
    target.SetStamp(normal);
  }
  target.Close();
  plat::SetLastError(error);
  return copied;
}
}  // namespace

bool CopyOneFile(const std::string& source, const std::string& destination) {
  plat::File from;
  if (!from.OpenToRead(source)) {
    const uint32_t error = plat::GetLastError();
    LogLine("failed copy file ", source, " to ", destination,
            " - source file does not exist - system returns : ",
            SystemErrorText(error));
    return false;
  }
  SetStatus(kMsgCopyingFile, destination);
  if (!CopyOpenFile(from, destination)) {
    const uint32_t error = plat::GetLastError();
    LogLine("failed copy file ", source, " to ", destination,
            " - unknown error - system returns ", SystemErrorText(error));
    return false;
  }
  LogLine("copy file ", source, " to ", destination);
  ++g_filesCopied;
  return true;
}

namespace {
// A path as the system tells folders apart: case folded, either slash, and
// "." and ".." resolved without going above the drive.
std::string ComparablePath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  const auto flush = [&] {
    if (part == "..") {
      if (parts.size() > 1) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (const char c : path) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      part.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                          : c);
    }
  }
  flush();
  std::string joined;
  for (const std::string& each : parts) joined += each + "\\";
  return joined;
}

// What the system sees of a path handed over as a C string.
std::string UpToNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

bool SearchFailed(const std::string& pattern, uint32_t error) {
  LogLine("failed find files ", pattern, " - system returns ",
          SystemErrorText(error));
  return false;
}

// `copyRoot`: the destination folder of the whole copy, comparable. A source
// folder at or below it is the copy's own output, and copying it would
// never end.
bool WalkTreeInto(const std::string& sourcePattern,
                  const std::string& destinationPattern,
                  const std::string& copyRoot, TreeVisitor& visitor) {
  const std::string sourceDir = DirectoryPart(sourcePattern);
  const std::string destinationDir = DirectoryPart(destinationPattern);
  plat::FileSearch search;
  plat::FindEntry entry;
  if (!search.First(sourcePattern, entry)) {
    // Only these mean that nothing matched; anything else (a path too
    // long, access denied, a device not ready) would leave files uncopied.
    const uint32_t error = plat::GetLastError();
    if (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound)
      return true;
    return SearchFailed(sourcePattern, error);
  }
  do {
    bool ok = true;
    if ((entry.attributes & plat::kAttrDirectory) != 0) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string source = sourceDir + entry.name;
      const std::string destination = destinationDir + entry.name;
      if (!copyRoot.empty() && ComparablePath(source).starts_with(copyRoot)) {
        LogLine("failed copy folder ", source, " to ", destination,
                " - source folder is inside the destination");
        return false;
      }
      ok = visitor.Directory(destination) &&
           WalkTreeInto(source + "\\*", destination + "\\*", copyRoot, visitor);
    } else {
      ok = visitor.File(sourceDir + entry.name, destinationDir + entry.name);
    }
    if (!ok) return false;
  } while (search.Next(entry));
  // A search can also break off part way (a network or removable drive).
  const uint32_t error = plat::GetLastError();
  return error == plat::kErrorNoMoreFiles || SearchFailed(sourcePattern, error);
}

class Copier final : public TreeVisitor {
 public:
  bool Directory(const std::string& destination) override {
    return MakeDirectory(destination);
  }
  bool File(const std::string& source,
            const std::string& destination) override {
    return CopyOneFile(source, destination);
  }
};
}  // namespace

bool CopyTree(const std::string& sourcePattern,
              const std::string& destinationPattern) {
  Copier copier;
  return WalkTree(sourcePattern, destinationPattern, copier);
}

bool WalkTree(const std::string& sourcePattern,
              const std::string& destinationPattern, TreeVisitor& visitor) {
  const std::string source = UpToNul(sourcePattern);
  const std::string destination = UpToNul(destinationPattern);
  return WalkTreeInto(source, destination,
                      ComparablePath(DirectoryPart(destination)), visitor);
}
