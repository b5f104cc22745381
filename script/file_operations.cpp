#include "file_operations.h"

#include <memory>
#include <vector>

#include "platform.h"

namespace {
constexpr std::size_t kSystemTextBuffer = 512;
}  // namespace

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

bool MakeDirectory(Run& run, const std::string& path) {
  run.SetStatus(MessageId::CreatingDirectory, path);
  switch (plat::MakeDir(path)) {
    case plat::MakeDirResult::Made:
      run.Log("make directory ", path);
      return true;
    case plat::MakeDirResult::AlreadyExists:
      // An existing file of that name counts as well (80 or 183).
      return true;
    case plat::MakeDirResult::Failed:
      break;
  }
  const uint32_t error = plat::GetLastError();
  run.Log("failed make directory ", path, " - system returns ",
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
bool CopyOpenFile(Run& run, plat::File& source,
                  const std::string& destination) {
  plat::FileStamp stamp;
  if (!source.GetStamp(stamp)) return false;
  plat::File target;
  switch (target.CreateNew(destination, stamp.attributes)) {
    case plat::CreateResult::Created:
      break;
    case plat::CreateResult::Exists:
      // A read-only destination would refuse to be overwritten.
      plat::SetAttributes(destination, plat::kAttrNormal);
      if (!target.OpenToReplace(destination, stamp.attributes, source))
        return false;
      break;
    case plat::CreateResult::Failed:
      return false;
  }
  // One buffer per copy: copies on several threads share nothing.
  const auto buffer =
      std::make_unique_for_overwrite<char[]>(plat::kCopyBufferSize);
  bool copied = true;
  for (std::size_t chunk = 1; chunk > 0;) {
    if (!target.CopyFrom(source, {buffer.get(), plat::kCopyBufferSize},
                         kCopyChunk, chunk)) {
      copied = false;
      break;
    }
    // A status held back for the repaint rate is shown while a large file
    // copies, not only once the copy is done.
    run.Repaint(Repaint::WhenDue);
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

bool CopyOneFile(Run& run, const std::string& source,
                 const std::string& destination) {
  plat::File from;
  if (!from.OpenToRead(source)) {
    const uint32_t error = plat::GetLastError();
    run.Log("failed copy file ", source, " to ", destination,
            " - source file does not exist - system returns : ",
            SystemErrorText(error));
    return false;
  }
  run.SetStatus(MessageId::CopyingFile, destination);
  if (!CopyOpenFile(run, from, destination)) {
    const uint32_t error = plat::GetLastError();
    run.Log("failed copy file ", source, " to ", destination,
            " - unknown error - system returns ", SystemErrorText(error));
    return false;
  }
  run.Log("copy file ", source, " to ", destination);
  run.CountFileCopied();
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

bool SearchFailed(Run& run, const std::string& pattern, uint32_t error) {
  run.Log("failed find files ", pattern, " - system returns ",
          SystemErrorText(error));
  return false;
}

// `copyRoot`: the destination folder of the whole copy, comparable. A source
// folder at or below it is the copy's own output, and copying it would
// never end.
bool WalkTreeInto(Run& run, const std::string& sourcePattern,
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
    return SearchFailed(run, sourcePattern, error);
  }
  do {
    bool ok = true;
    if ((entry.attributes & plat::kAttrDirectory) != 0) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string source = sourceDir + entry.name;
      const std::string destination = destinationDir + entry.name;
      if (!copyRoot.empty() && ComparablePath(source).starts_with(copyRoot)) {
        run.Log("failed copy folder ", source, " to ", destination,
                " - source folder is inside the destination");
        return false;
      }
      ok = visitor.Directory(destination) &&
           WalkTreeInto(run, source + "\\*", destination + "\\*", copyRoot,
                        visitor);
    } else {
      ok = visitor.File(sourceDir + entry.name, destinationDir + entry.name);
    }
    if (!ok) return false;
  } while (search.Next(entry));
  // A search can also break off part way (a network or removable drive).
  const uint32_t error = plat::GetLastError();
  return error == plat::kErrorNoMoreFiles ||
         SearchFailed(run, sourcePattern, error);
}

class Copier final : public TreeVisitor {
 public:
  explicit Copier(Run& run) : run_(run) {}
  bool Directory(const std::string& destination) override {
    return MakeDirectory(run_, destination);
  }
  bool File(const std::string& source,
            const std::string& destination) override {
    return CopyOneFile(run_, source, destination);
  }

 private:
  Run& run_;
};
}  // namespace

bool CopyTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern) {
  Copier copier(run);
  return WalkTree(run, sourcePattern, destinationPattern, copier);
}

bool WalkTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern, TreeVisitor& visitor) {
  const std::string source = UpToNul(sourcePattern);
  const std::string destination = UpToNul(destinationPattern);
  return WalkTreeInto(run, source, destination,
                      ComparablePath(DirectoryPart(destination)), visitor);
}
