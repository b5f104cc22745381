// Copies a tree through the program's own file operations, with the log
// written as in a real run, and prints the seconds it took.
//   copy_tree_bench SOURCE_PATTERN DESTINATION_PATTERN LOG
#include <chrono>
#include <cstdio>

#include "file_operations.h"
#include "messages.h"
#include "platform.h"
#include "run.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SOURCE_PATTERN DEST_PATTERN LOG\n",
                 argv[0]);
    return 2;
  }
  const MessageCatalogue catalogue(plat::ProgramInstance());
  RunReport nobody;
  Run run(catalogue, nobody);
  run.log().Open(argv[3]);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = CopyTree(run, argv[1], argv[2]);
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  run.log().Close();
  std::printf("%.6f %d\n", took.count(), run.filesCopied());
  return ok ? 0 : 1;
}
