#include "startup_checks.h"

#include <cctype>
#include <string_view>
#include <vector>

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

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// Names Windows gives to devices in every folder, with any extension.
bool IsReservedDeviceName(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kDevices)
    if (EqualsNoCase(base, device)) return true;
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
    return EqualsNoCase(base.substr(0, 3), "COM") ||
           EqualsNoCase(base.substr(0, 3), "LPT");
  return false;
}
}  // namespace

bool IsPlainFolderName(std::string_view name) {
  constexpr std::size_t kMaxFolderName = 255;
  if (name.empty() || name.size() > kMaxFolderName) return false;
  if (name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '\\' || c == '/' || c == ':') return false;
  }
  return !IsReservedDeviceName(name);
}

bool FindEngineDir(std::string& engineDir) {
  std::string command;
  if (!ReadOpenCommand(command)) return false;
  // A quoted program path is the program, whatever its arguments hold.
  std::string_view program = command;
  if (program.size() > 1 && program.front() == '"') {
    const std::size_t closing = program.find('"', 1);
    if (closing != std::string_view::npos) program = program.substr(0, closing);
  }
  // Without a backslash no folder can be derived: as good as unregistered.
  const std::size_t lastBackslash = program.rfind('\\');
  if (lastBackslash == std::string_view::npos) return false;
  engineDir = NormalizePath(std::string(program.substr(0, lastBackslash)));
  return true;
}

namespace {
// The names of this upgrade's locks: its package folder and its engine.
std::vector<std::string> g_claimNames;

// A lock name for a folder: Windows tells folders apart without case.
std::string LockName(const char* kind, const std::string& folder) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char c : folder) {
    const auto byte = static_cast<unsigned char>(
        std::tolower(static_cast<unsigned char>(c == '/' ? '\\' : c)));
    hash = (hash ^ byte) * 1099511628211ULL;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = std::string(kind) + "-";
  for (int shift = 60; shift >= 0; shift -= 4)
    name.push_back(kDigits[(hash >> shift) & 0xF]);
  return name;
}
}  // namespace

UpgradeClaim ClaimUpgrade() {
  g_claimNames = {
      LockName("package", NormalizePath(plat::GetCurrentDirectory()))};
  std::string engineDir;
  if (FindEngineDir(engineDir))
    g_claimNames.push_back(LockName("engine", engineDir));
  UpgradeClaim claim = UpgradeClaim::Ours;
  for (const std::string& name : g_claimNames) {
    // A lock the system cannot give stops nobody.
    if (plat::TakeProcessLock(name) == plat::LockResult::HeldElsewhere)
      claim = UpgradeClaim::RunningElsewhere;
  }
  return claim;
}

void PublishUpgradeWindow(plat::WindowHandle window, bool publish) {
  for (const std::string& name : g_claimNames)
    plat::PublishWindow(window, name, publish);
}

bool ShowRunningUpgrade() {
  for (const std::string& name : g_claimNames)
    if (plat::BringPublishedWindowToFront(name)) return true;
  return false;
}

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

namespace {
// A package with a manifest must be as it was written: a damaged one is
// refused before anything is touched, naming its first bad file.
bool PackageIsWhole(manifest::Verdict* all) {
  manifest::Verdict first;
  manifest::Verdict& verdict = all != nullptr ? *all : first;
  verdict = manifest::Verify(g_sourceDir, all == nullptr);
  if (verdict.state != manifest::State::Damaged) return true;
  const manifest::Problem& bad = verdict.problems.front();
  const std::string path = manifest::PlatformPath(bad.path);
  LogLine("Damaged package : ", g_sourceDir + "\\" + path, " ",
          manifest::Describe(bad));
  SetStatus(kMsgPackageDamaged, path);
  return false;
}
}  // namespace

bool RunStartupChecks(const StartupOptions& options) {
  if (!options.engineDir.empty()) {
    g_engineDir = NormalizePath(options.engineDir);
  } else if (!FindEngineDir(g_engineDir)) {
    SetStatus(kMsgNoEnginePath);
    return false;
  }
  g_wizardDir = g_engineDir + "\\Partition\\Dms\\Wizard";
  g_sourceDir = NormalizePath(plat::GetCurrentDirectory());

  if (options.logInMemory)
    install_log::OpenInMemory();
  else
    install_log::Open(g_sourceDir + "\\instal.log");
  LogLine("R\xE9pertoire d'installation de Tavo '", g_engineDir, "'");
  LogLine("R\xE9pertoire de source de l'update '", g_sourceDir, "'");

  if (options.language.empty()) {
    plat::TextFile index;
    if (!OpenTokenFile(index, g_wizardDir + "\\Models\\lang.ndx")) {
      LogLine("lang.ndx not found");
      SetStatus(kMsgNotInstalled);
      return false;
    }
    std::string word;
    // The word names folders that are moved: it must name one folder, and
    // it is not logged before it is known to be one.
    if (ReadToken(index, word) != kWordRead || !IsPlainFolderName(word)) {
      LogLine("Bad lang.ndx");
      SetStatus(kMsgNotInstalled);
      return false;
    }
    g_language = word;
  } else {
    g_language = options.language;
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
    if (!OpenTokenFile(versions, g_wizardDir + "\\veltrana.ver")) {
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

  if (!OpenTokenFile(g_scriptStream, "setup.ini")) {
    LogLine("Script not found");
    SetStatus(kMsgNoScript);
    return false;
  }
  if (!PackageIsWhole(options.manifestVerdict)) {
    g_scriptStream.Close();
    return false;
  }
  LogLine("Installation ready");
  SetStatus(kMsgReady);
  return true;
}

void UsePackageAlone(const std::string& language) {
  g_sourceDir = NormalizePath(plat::GetCurrentDirectory());
  g_language = language;
}
