// The package manifest as the program reads it: any bytes as
// manifest.sha256 of a package holding one file. Whatever the lines, the
// verdict is a damaged or whole package, never an absent one; each bad line
// is named by a line number the manifest has; a whole package has no
// problem; stopping at the first problem finds no more than the full check.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "package_manifest.h"

namespace {
// A package folder of this process: one file, the manifest beside it.
const std::string& PackageDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr ? tmp : "/tmp") +
                       "/veltrana-fuzz-package-" + std::to_string(getpid());
    if (std::system(("mkdir -p '" + path + "'").c_str()) != 0) __builtin_trap();
    std::FILE* file = std::fopen((path + "/a.txt").c_str(), "wb");
    if (file == nullptr) __builtin_trap();
    std::fputs("a\n", file);
    std::fclose(file);
    return path;
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string& dir = PackageDir();
  std::FILE* out = std::fopen((dir + "/manifest.sha256").c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  int lines = 1;
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] == '\n') ++lines;
  std::size_t all = 0;
  for (const bool firstOnly : {false, true}) {
    const manifest::Verdict verdict = manifest::Verify("Z:" + dir, firstOnly);
    if (verdict.state == manifest::State::Absent) __builtin_trap();
    if ((verdict.state == manifest::State::Whole) != verdict.problems.empty())
      __builtin_trap();
    // Stopping at the first problem of the files: the manifest's own
    // problems all, then at most one more, and never more than in all.
    int ofFiles = 0;
    for (const manifest::Problem& problem : verdict.problems) {
      const bool numbered = problem.fault == manifest::Fault::BadLine ||
                            problem.fault == manifest::Fault::ListedTwice;
      if (!numbered) ++ofFiles;
      if (numbered && (problem.line < 1 || problem.line > lines))
        __builtin_trap();
      if (manifest::Describe(problem).empty()) __builtin_trap();
    }
    if (!firstOnly) all = verdict.problems.size();
    if (firstOnly && (ofFiles > 1 || verdict.problems.size() > all))
      __builtin_trap();
  }
  return 0;
}
