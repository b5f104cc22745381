// What the start-up checks found: where the run works and the script it
// reads. Set once by them, read by the script's commands.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

struct FoundInstallation {
  std::string engineDir;
  std::string wizardDir;
  std::string sourceDir;
  std::string language;
  int32_t installedVersion = 0;
  plat::TextFile scriptStream;
};

// The one the start-up checks fill in.
FoundInstallation& Found();

const std::string& EngineDir();
const std::string& WizardDir();
const std::string& SourceDir();
const std::string& Language();
int32_t InstalledVersion();
plat::TextFile& ScriptStream();
