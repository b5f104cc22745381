// What the start-up checks find: where the engine and the package are, the
// installed language and version, and the script ready to be read.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

struct Installation {
  // Directories carry no trailing separator and no surrounding quotes.
  std::string engineDir;
  std::string wizardDir;  // engineDir + "\Partition\Dms\Wizard"
  std::string sourceDir;  // the package
  std::string language;
  int32_t installedVersion = 0;
  // "setup.ini", open once every check passed.
  plat::TextFile script;
};
