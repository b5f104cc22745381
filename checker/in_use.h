// What the upgrade would replace, move, rename or append to in the engine as
// it is, and which of it another program holds open: found before anything
// changes, from the dry run's operations.
#pragma once

#include <string>
#include <vector>

#include "checker.h"
#include "installation.h"
#include "messages.h"

// An entry on the disk now that the run would change, and the script line
// of the command that would.
struct PlannedTarget {
  std::string path;
  int line = 0;
  std::string keyword;
};

// The files and folders that exist now and that `operations` (a dry run's,
// in their order) would replace, move, rename or append to, each once.
// Entries that earlier operations would make are left out: nobody holds
// them yet.
std::vector<PlannedTarget> ExistingTargets(
    const std::vector<Operation>& operations);

struct FileInUse {
  std::string path;
  int line = 0;
  std::string keyword;
  // As the system names them; empty where it cannot tell (Wine).
  std::vector<std::string> programs;
};

// Each target that another program holds open; for a folder, the folder and
// every entry in it, since Windows moves no folder with anything open in
// it. Opens each with no sharing and closes it at once; changes nothing.
std::vector<FileInUse> FindFilesInUse(
    const std::vector<PlannedTarget>& targets);

// What a run of the script now would find in use, from a dry run over the
// engine that the start-up checks found, with the script read afresh: the
// run's own script stream stays where it is, and nothing is written.
std::vector<FileInUse> ProbeEngine(const MessageCatalogue& catalogue,
                                   const Installation& installation);

// The path, and the programs in brackets where known: "C:\a\b.wiz (Tavo)".
std::string Describe(const FileInUse& file);
