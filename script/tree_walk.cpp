#include "tree_walk.h"

#include "file_operations.h"

std::string UpToNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

namespace {
// The folder `path` ("C:\a\b\" or "C:\a\b") and each folder above it, with
// "." and ".." resolved by name as the system does, never above the drive.
std::vector<std::string> FolderAndAbove(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  std::string root;
  const auto flush = [&] {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  std::size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') {
    root = path.substr(0, 2) + "\\";
    start = 2;
  } else if (!path.empty() && path[0] == '\\') {
    root = "\\";
  }
  for (std::size_t i = start; i < path.size(); ++i) {
    if (path[i] == '\\' || path[i] == '/')
      flush();
    else
      part.push_back(path[i]);
  }
  flush();
  std::vector<std::string> folders;
  if (root.empty() && parts.empty()) return folders;
  std::string joined = root;
  folders.push_back(root.empty() ? "." : root);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    joined += (i == 0 ? "" : "\\") + parts[i];
    folders.push_back(root.empty() && i == 0 ? parts[i] : joined);
  }
  return folders;
}

std::string SearchFailedLine(const std::string& pattern, uint32_t error) {
  return "failed find files " + pattern + " - system returns " +
         SystemErrorText(error);
}
}  // namespace

TreeWalk::TreeWalk(const std::string& sourcePattern,
                   const std::string& destinationPattern) {
  for (const std::string& folder :
       FolderAndAbove(DirectoryPart(destinationPattern))) {
    plat::FolderId id;
    if (!plat::GetFolderId(folder, id)) continue;
    destination_.push_back(id);
    deepestDestination_ = folder;
    deepestDestinationId_ = id;
  }
  Push(sourcePattern, destinationPattern);
  const std::vector<std::string> above =
      FolderAndAbove(DirectoryPart(sourcePattern));
  if (!above.empty())
    levels_.back()->known = plat::GetFolderId(above.back(), levels_.back()->id);
}

TreeWalk::Step TreeWalk::Next(std::string& source, std::string& destination,
                              std::string& failure) {
  while (!levels_.empty()) {
    Level& level = *levels_.back();
    plat::FindEntry entry;
    if (!level.started) {
      level.started = true;
      if (!level.search.First(level.pattern, entry)) {
        // Only these mean that nothing matched (a folder part that names
        // a file gives 123 under Wine, 267 on Windows); anything else (a
        // path too long, access denied, a device not ready) would leave
        // files uncopied.
        const uint32_t error = plat::GetLastError();
        if (error == plat::kErrorFileNotFound ||
            error == plat::kErrorPathNotFound ||
            error == plat::kErrorInvalidName ||
            error == plat::kErrorDirectory) {
          levels_.pop_back();
          continue;
        }
        failure = SearchFailedLine(level.pattern, error);
        return Step::Failed;
      }
    } else if (!level.search.Next(entry)) {
      // A search can also break off part way (a network or removable
      // drive).
      const uint32_t error = plat::GetLastError();
      if (error == plat::kErrorNoMoreFiles) {
        levels_.pop_back();
        continue;
      }
      failure = SearchFailedLine(level.pattern, error);
      return Step::Failed;
    }
    if ((entry.attributes & plat::kAttrDirectory) == 0) {
      source = level.sourceDir + entry.name;
      destination = level.destinationDir + entry.name;
      return Step::File;
    }
    if (entry.name == "." || entry.name == "..") continue;
    source = level.sourceDir + entry.name;
    destination = level.destinationDir + entry.name;
    plat::FolderId id;
    const bool known = plat::GetFolderId(source, id);
    if (known) {
      // Its copy would land inside it, and be copied again, for ever.
      for (const plat::FolderId& each : destination_) {
        if (each == id) {
          failure = "failed copy folder " + source + " to " + destination +
                    " - source folder is inside the destination";
          return Step::Failed;
        }
      }
      // A link back to a folder above it.
      for (const auto& each : levels_) {
        if (each->known && each->id == id) {
          failure = "failed copy folder " + source + " to " + destination +
                    " - source folder is inside itself";
          return Step::Failed;
        }
      }
    }
    enter_ = {source, destination, known, id};
    return Step::Folder;
  }
  return Step::End;
}

bool WalkTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern, TreeVisitor& visitor) {
  TreeWalk walk(UpToNul(sourcePattern), UpToNul(destinationPattern));
  std::string source;
  std::string destination;
  std::string failure;
  for (;;) {
    switch (walk.Next(source, destination, failure)) {
      case TreeWalk::Step::Folder:
        if (!visitor.Directory(destination)) return false;
        walk.Enter();
        break;
      case TreeWalk::Step::File:
        if (!visitor.File(source, destination)) return false;
        break;
      case TreeWalk::Step::Failed:
        run.Log(failure);
        return false;
      case TreeWalk::Step::End:
        return true;
    }
  }
}
