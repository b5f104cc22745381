// The tree walk of a copy as a sequence of entries, so that a copy can look
// ahead of what it reports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file_operations.h"
#include "platform.h"

// What the system sees of a path handed over as a C string.
std::string UpToNul(const std::string& text);

// The tree walk as a sequence of entries, so that a copy can look ahead.
class TreeWalk {
 public:
  enum class Step { Folder, File, Failed, End };

  // `package`: the package folder's final path; a folder that a link leads
  // out of it ends the walk (empty: anywhere).
  TreeWalk(const std::string& sourcePattern,
           const std::string& destinationPattern,
           const std::string& package = {});

  // The next entry: its source and destination, or the log line of the
  // failure that ends the walk.
  Step Next(std::string& source, std::string& destination,
            std::string& failure);

  // The deepest folder of the destination that exists, and its identity.
  const std::string& DeepestDestination() const { return deepestDestination_; }
  const plat::FolderId& DeepestDestinationId() const {
    return deepestDestinationId_;
  }

  // Walks the folder that Next gave last, before the entries after it.
  void Enter() {
    Push(enter_.source + "\\*", enter_.destination + "\\*");
    levels_.back()->known = enter_.known;
    levels_.back()->id = enter_.id;
  }

 private:
  struct Level {
    std::string pattern;
    std::string sourceDir;
    std::string destinationDir;
    plat::FileSearch search;
    bool started = false;
    bool known = false;
    plat::FolderId id;
  };

  void Push(const std::string& sourcePattern,
            const std::string& destinationPattern) {
    auto level = std::make_unique<Level>();
    level->pattern = sourcePattern;
    level->sourceDir = DirectoryPart(sourcePattern);
    level->destinationDir = DirectoryPart(destinationPattern);
    levels_.push_back(std::move(level));
  }

  struct Entered {
    std::string source;
    std::string destination;
    bool known = false;
    plat::FolderId id;
  };

  std::vector<plat::FolderId> destination_;  // the folder and those above
  std::string deepestDestination_;           // empty when none of them is there
  plat::FolderId deepestDestinationId_;
  std::vector<std::unique_ptr<Level>> levels_;
  Entered enter_;
  std::string package_;
};
