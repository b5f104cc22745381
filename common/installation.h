// What the start-up checks find: where the engine and the package are, the
// installed language and version, and the script ready to be read.
#pragma once

#include <cstdint>
#include <string>

#include "package_manifest.h"
#include "token_file.h"

struct Installation {
  // Directories carry no trailing separator and no surrounding quotes.
  std::string engineDir;
  std::string wizardDir;  // engineDir + "\Partition\Dms\Wizard"
  std::string sourceDir;  // the package
  std::string language;
  int32_t installedVersion = 0;
  // "setup.ini", read once every check passed: its bytes as verified.
  HeldText script;
  // What the package's manifest lists, when it has one: each file the run
  // uses from the package is checked against it as it is read.
  manifest::Table package;
};
