#include "tree_walk.h"

#include "file_operations.h"
#include "windows_path.h"

std::string UpToNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

namespace {
// The folder `path` ("C:\a\b\" or "C:\a\b") and each folder above it, with
// "." and ".." resolved by name as the system does, never above the drive.
std::vector<std::string> FolderAndAbove(const std::string& path) {
  std::string place = winpath::ResolvedNames(path);
  const bool rooted = (!place.empty() && place[0] == '\\') ||
                      (place.size() >= 2 && place[1] == ':');
  std::vector<std::string> folders;
  if (!rooted) {
    if (place.empty()) return folders;
    folders.push_back(".");
  }
  if (place.size() > 1 && place.back() == '\\' &&
      !(place.size() == 3 && place[1] == ':'))
    place.pop_back();
  for (std::size_t i = 0; i <= place.size(); ++i) {
    if (i < place.size() && place[i] != '\\') continue;
    std::string folder = place.substr(0, i);
    // The drive's root keeps its backslash.
    if (rooted && (folder.empty() || folder.size() == 2)) folder += '\\';
    if (folders.empty() || folders.back() != folder) folders.push_back(folder);
  }
  return folders;
}

std::string SearchFailedLine(const std::string& pattern, uint32_t error) {
  return "failed find files " + pattern + " - system returns " +
         SystemErrorText(error);
}
}  // namespace

TreeWalk::TreeWalk(const std::string& sourcePattern,
                   const std::string& destinationPattern,
                   const std::string& package)
    : package_(package) {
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
      // Only folders are told from files here: the file itself is looked
      // at once it is open.
      if (!level.search.First(level.pattern, entry,
                              plat::FindDetail::FolderOrFile)) {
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
    // A link or junction out of the package is not followed; a folder that
    // cannot be resolved holds files that each fail on their own.
    std::string reached;
    if (!package_.empty() && plat::FinalPathOf(source, reached) &&
        !winpath::IsUnder(winpath::Key(reached), winpath::Key(package_))) {
      failure = "failed copy folder " + source + " to " + destination +
                " - source folder leads outside the package to " + reached;
      return Step::Failed;
    }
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
  TreeWalk walk(UpToNul(sourcePattern), UpToNul(destinationPattern),
                run.packageFolder());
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
