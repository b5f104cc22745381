// Path splitting, directory making and file and tree copying beneath the
// script commands. Each shows what it is about to do and logs what it did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run.h"

// The path up to and including its last backslash; empty without one.
std::string DirectoryPart(const std::string& path);
// What follows the last backslash; the whole path without one.
std::string FileNamePart(const std::string& path);

// One level; true when made or when the name exists already.
bool MakeDirectory(Run& run, const std::string& path);
// True when the file can be opened for reading.
bool FileExists(const std::string& path);
// True when `path` names a folder (or a drive's root).
bool FolderExists(const std::string& path);
// Counted in the run's files copied.
bool CopyOneFile(Run& run, const std::string& source,
                 const std::string& destination);
// Copies the entries matching the source pattern into the directory of the
// destination pattern, subfolders whole; true also when nothing matched.
// Several files at a time (the run's copy threads), shown, logged and
// counted one by one in the walk's order.
bool CopyTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern);
// The same from the package: with a manifest, each file is hashed as it is
// copied and checked against it; a file that is not listed, or not as
// listed, fails the copy before it takes its name, and the run notes the
// package damaged.
struct Installation;
bool CopyTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern, const Installation& from);
// Writes the entries of every folder that the run copied files into to the
// disk (the files themselves reach it before they take their names).
bool MakeCopiesDurable(Run& run);
// A file is written under a name of ours in its destination folder and
// takes its own name only once whole: "<name>.~vu-" and 8 hex digits of
// `token`, or where that would pass the longest path or the longest name,
// "~vu-" and as many of them as fit (at least one). A run that is stopped
// may leave one.
std::string TemporaryName(const std::string& destination, uint32_t token);
// A token no other run or thread is likely to draw.
uint32_t NewTemporaryToken();
// Whether the file name `name` has exactly a form that TemporaryName gives;
// with `of`, the long form for the file name `of`.
bool IsTemporaryName(const std::string& name);
bool IsTemporaryNameOf(const std::string& name, const std::string& of);
// The files in `folder` that a stopped run left, by exactly those names
// (for the file name `of` only, when given): never a folder or a link.
std::vector<std::string> LeftTemporaryFiles(const std::string& folder,
                                            const std::string& of = {});
// Removes them.
void RemoveLeftTemporaryFiles(const std::vector<std::string>& paths);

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
// search that fails is logged in the run's log. A folder is known by what it
// is, not by its spelling: one that is or holds the destination, or that is
// entered twice on one path, fails the walk.
bool WalkTree(Run& run, const std::string& sourcePattern,
              const std::string& destinationPattern, TreeVisitor& visitor);

// The system's text for an error code as the log shows it (line end kept).
std::string SystemErrorText(uint32_t code);
