/*
 * Hands out the parts of one record for the whole process, made on the first call of Found; a
 * change through a returned reference shows in later calls.
 */
#include "installation.h"

FoundInstallation& Found() {
  static FoundInstallation found;
  return found;
}

const std::string& EngineDir() { return Found().engineDir; }
const std::string& WizardDir() { return Found().wizardDir; }
const std::string& SourceDir() { return Found().sourceDir; }
const std::string& Language() { return Found().language; }
int32_t InstalledVersion() { return Found().installedVersion; }
plat::TextFile& ScriptStream() { return Found().scriptStream; }
