// Copies a tree through the program's own file operations, with the log
// written as in a real run, and prints the seconds it took.
//   copy_tree_bench SOURCE_PATTERN DESTINATION_PATTERN LOG [--no-flush]
// VELTRANA_COPY_THREADS sets the pool. --no-flush (host build only) shows
// what the copy costs without waiting for the disk. VELTRANA_BENCH_PACKAGE
// names the package folder (its final path), so that each source is checked
// for a link out of it as in a real run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_operations.h"
#include "messages.h"
#include "platform.h"
#include "run.h"
#ifndef _WIN32
#include "standin.h"
#endif

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr,
                 "usage: %s SOURCE_PATTERN DEST_PATTERN LOG [--no-flush]\n",
                 argv[0]);
    return 2;
  }
#ifndef _WIN32
  if (argc == 5 && std::string(argv[4]) == "--no-flush")
    standin::SetDiskFlushes(false);
#endif
  const MessageCatalogue catalogue(plat::ProgramInstance());
  RunReport nobody;
  Run run(catalogue, nobody);
  run.log().Open(argv[3]);
  if (const char* package = std::getenv("VELTRANA_BENCH_PACKAGE"))
    run.SetPackageFolder(package);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = CopyTree(run, argv[1], argv[2]);
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  run.log().Close();
  std::printf("%.6f %d\n", took.count(), run.filesCopied());
  return ok ? 0 : 1;
}
