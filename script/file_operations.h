// Path splitting, directory making and file and tree copying beneath the
// script commands. Each shows what it is about to do and logs what it did.
#pragma once

#include <cstdint>
#include <string>

#include "run.h"

// The path up to and including its last backslash; empty without one.
std::string DirectoryPart(const std::string& path);
// What follows the last backslash; the whole path without one.
std::string FileNamePart(const std::string& path);

// One level; true when made or when the name exists already.
bool MakeDirectory(Run& run, const std::string& path);
// True when the file can be opened for reading.
bool FileExists(const std::string& path);
// Counted in the run's files copied.
bool CopyOneFile(Run& run, const std::string& source,
                 const std::string& destination);
// Copies the entries matching the source pattern into the directory of the
// destination pattern, subfolders whole; true also when nothing matched.
bool CopyTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern);

// What a tree copy does with each entry it finds. The copy and the checker's
// dry run walk the same tree the same way and differ only here; false stops
// the walk.
class TreeVisitor {
 public:
  virtual bool Directory(const std::string& destination) = 0;
  virtual bool File(const std::string& source,
                    const std::string& destination) = 0;

 protected:
  ~TreeVisitor() = default;
};
// The walk of CopyTree: a directory entry is made, then walked whole; a file
// entry is copied; depth first, in the order the search delivers them. A
// search that fails is logged in the run's log.
bool WalkTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern, TreeVisitor& visitor);

// The system's text for an error code as the log shows it (line end kept).
std::string SystemErrorText(uint32_t code);
