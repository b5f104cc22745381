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
// top, relative with '/', in byte order. False with the folder that could
// not be searched.
bool ListFiles(const std::string& packageDir, std::vector<std::string>& files,
               Problem& failure);

// Writes the manifest of every listed file, in that order; `listed` tells
// how many. False with the file that could not be read, or the manifest
// itself when it cannot be written.
bool Write(const std::string& packageDir, int& listed, Problem& failure);

enum class State { Absent, Whole, Damaged };
struct Verdict {
  State state = State::Absent;
  std::vector<Problem> problems;  // in the order of the paths
};
// A package without a manifest is Absent. `firstOnly` stops at the first
// problem, so that a damaged package costs no more than it must.
Verdict Verify(const std::string& packageDir, bool firstOnly);

}  // namespace manifest
