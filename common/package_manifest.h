// manifest.sha256: a package's list of its own files with their SHA-256, in
// sha256sum's format, so that a damaged package is known before anything is
// touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace manifest {

inline constexpr std::string_view kFileName = "manifest.sha256";

enum class Fault {
  Changed,     // its bytes are not those listed
  Missing,     // listed, not in the package
  Unlisted,    // in the package, not listed
  Unreadable,  // a file or folder that cannot be read, the manifest included
  BadLine,     // a line of the manifest that is no "<64 hex>  <path>"
  ListedTwice,
};

struct Problem {
  Fault fault = Fault::Changed;
  // Relative to the package, '/' between folders; the manifest's own name
  // for a bad line.
  std::string path;
  int line = 0;        // BadLine, ListedTwice: the manifest's line
  uint32_t error = 0;  // Unreadable: the system's code
};

// What is wrong, in words, after the path.
std::string Describe(const Problem& problem);

// A relative path of the manifest in the platform's form (backslashes).
std::string PlatformPath(std::string_view relative);

// Every file below the package folder but the manifest and instal.log at its
// top and the `ownFiles` (relative with '/': the run's own, as a log copy
// inside the package), relative with '/', in byte order. False with the
// folder that could not be searched.
bool ListFiles(const std::string& packageDir, std::vector<std::string>& files,
               Problem& failure, const std::vector<std::string>& ownFiles = {});

// Writes the manifest of every listed file, in that order; `listed` tells
// how many. False with the file that could not be read, or the manifest
// itself when it cannot be written.
bool Write(const std::string& packageDir, int& listed, Problem& failure);

// A file as a manifest lists it.
struct Listed {
  std::string path;  // relative, '/' between folders
  plat::Sha256Digest digest{};
};

// What a whole package's manifest lists: what the run checks each file it
// uses against, through the handle it uses it by. A package without a
// manifest has none, and the run checks nothing.
struct Table {
  bool present = false;
  std::vector<Listed> files;  // in the order of the paths
};
// The entry of `relative`, byte for byte, else the one entry that differs
// from it in case only (the system opened it by that spelling); null when
// none is listed.
const Listed* Find(const Table& table, std::string_view relative);
// `path` relative to the package folder with '/', once "." and ".." are
// taken; false when it lies outside the folder.
bool RelativeTo(const std::string& packageDir, const std::string& path,
                std::string& relative);

// Bytes the caller holds already, hashed as they were read, and the run's
// own files, which a package never lists.
struct Known {
  std::vector<Listed> held;
  std::vector<std::string> ownFiles;  // relative, '/' between folders
};

enum class State { Absent, Whole, Damaged };
struct Verdict {
  State state = State::Absent;
  std::vector<Problem> problems;  // in the order of the paths
  Table table;                    // present when whole
};
// A package without a manifest is Absent. `firstOnly` stops at the first
// problem, so that a damaged package costs no more than it must. A file of
// `known.held` is checked by its digest there, not read again.
Verdict Verify(const std::string& packageDir, bool firstOnly,
               const Known& known = {});

}  // namespace manifest
