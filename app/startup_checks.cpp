#include "startup_checks.h"

#include "install_log.h"
#include "messages.h"
#include "token_file.h"

namespace {
std::string g_engineDir;
std::string g_wizardDir;
std::string g_sourceDir;
std::string g_language;
int32_t g_installedVersion = 0;
plat::TextFile g_scriptStream;

bool ReadOpenCommand(std::string& command) {
  return plat::QueryClassesRootDefault("tavo_file\\shell\\open\\command",
                                       command) ||
         plat::QueryClassesRootDefault("tvm_auto_file\\shell\\open\\command",
                                       command);
}
}  // namespace

const std::string& EngineDir() { return g_engineDir; }
const std::string& WizardDir() { return g_wizardDir; }
const std::string& SourceDir() { return g_sourceDir; }
const std::string& Language() { return g_language; }
int32_t InstalledVersion() { return g_installedVersion; }
plat::TextFile& ScriptStream() { return g_scriptStream; }

std::string NormalizePath(std::string path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
    path.pop_back();
  if (!path.empty() && path.back() == '"') path.pop_back();
  if (!path.empty() && path.front() == '"') path.erase(0, 1);
  return path;
}

bool RunStartupChecks() {
  std::string command;
  if (!ReadOpenCommand(command)) {
    SetStatus(kMsgNoEnginePath);
    return false;
  }
  // Without a backslash no folder can be derived: as good as unregistered.
  const std::size_t lastBackslash = command.rfind('\\');
  if (lastBackslash == std::string::npos) {
    SetStatus(kMsgNoEnginePath);
    return false;
  }
  g_engineDir = NormalizePath(command.substr(0, lastBackslash));
  g_wizardDir = g_engineDir + "\\Partition\\Dms\\Wizard";
  g_sourceDir = NormalizePath(plat::GetCurrentDirectory());

  install_log::Open(g_sourceDir + "\\instal.log");
  LogLine("R\xE9pertoire d'installation de Tavo '", g_engineDir, "'");
  LogLine("R\xE9pertoire de source de l'update '", g_sourceDir, "'");

  {
    plat::TextFile index;
    if (!index.Open(g_wizardDir + "\\Models\\lang.ndx", "r")) {
      LogLine("lang.ndx not found");
      SetStatus(kMsgNotInstalled);
      return false;
    }
    std::string word;
    if (ReadToken(index, word) != kWordRead) {
      LogLine("Bad lang.ndx");
      SetStatus(kMsgNotInstalled);
      return false;
    }
    g_language = word;
  }
  LogLine("Language found in lang.ndx : ", g_language);

  if (!plat::SetCurrentDirectory(g_sourceDir + "\\Dms\\Wizard\\" +
                                 g_language)) {
    LogLine("Language ", g_language, " not available");
    SetStatus(kMsgLanguageNotAvailable);
    return false;
  }
  plat::SetCurrentDirectory(g_sourceDir);

  {
    plat::TextFile versions;
    if (!versions.Open(g_wizardDir + "\\veltrana.ver", "r")) {
      LogLine("veltrana.ver not found");
      SetStatus(kMsgNotInstalled);
      return false;
    }
    g_installedVersion = ScanHighestVersion(versions);
  }
  if (g_installedVersion == 0) {
    LogLine("Bad version number : ", g_installedVersion);
    SetStatus(kMsgNotInstalled);
    return false;
  }
  if (g_installedVersion >= kTargetVersion) {
    LogLine("Veltrana version already ok : version found : ",
            g_installedVersion);
    SetStatus(kMsgVersionAlreadyOk);
    return false;
  }
  LogLine("Veltrana version found : ", g_installedVersion);

  if (!g_scriptStream.Open("setup.ini", "r")) {
    LogLine("Script not found");
    SetStatus(kMsgNoScript);
    return false;
  }
  LogLine("Installation ready");
  SetStatus(kMsgReady);
  return true;
}
