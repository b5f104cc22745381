#include "startup_checks.h"

#include <string_view>
#include <vector>

#include "file_operations.h"
#include "token_file.h"
#include "windows_path.h"

namespace {
// The machine's registration first: HKEY_CLASSES_ROOT lays a user's own
// classes over the machine's, and what a plain user wrote must not pick the
// folder that an elevated run writes into.
bool ReadOpenCommand(std::string& command, bool& perUser) {
  static const char* const kKeys[] = {"tavo_file\\shell\\open\\command",
                                      "tvm_auto_file\\shell\\open\\command"};
  perUser = false;
  for (const char* key : kKeys) {
    if (plat::QueryClassesDefault(plat::ClassesView::Machine, key, command))
      return true;
    // The machine has one that cannot be read: no user's stands in for it.
    if (plat::GetLastError() != plat::kErrorFileNotFound) return false;
  }
  perUser = true;
  for (const char* key : kKeys)
    if (plat::QueryClassesDefault(plat::ClassesView::Merged, key, command))
      return true;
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
  return !winpath::IsDeviceName(name);
}

bool FindEngineDir(std::string& engineDir, bool* perUser) {
  std::string command;
  bool users = false;
  if (!ReadOpenCommand(command, users)) return false;
  if (perUser != nullptr) *perUser = users;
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
// A lock name for a folder: Windows tells folders apart without case.
std::string LockName(const char* kind, const std::string& folder) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char c : folder) {
    const auto byte =
        static_cast<unsigned char>(winpath::FoldChar(c == '/' ? '\\' : c));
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
  UpgradeClaim claim;
  claim.lockNames = {
      LockName("package", NormalizePath(plat::CurrentDirectory()))};
  std::string engineDir;
  if (FindEngineDir(engineDir))
    claim.lockNames.push_back(LockName("engine", engineDir));
  for (const std::string& name : claim.lockNames) {
    // A lock the system cannot give stops nobody.
    if (plat::TakeProcessLock(name) == plat::LockResult::HeldElsewhere)
      claim.ours = false;
  }
  return claim;
}

void PublishUpgradeWindow(const UpgradeClaim& claim, plat::WindowHandle window,
                          bool publish) {
  for (const std::string& name : claim.lockNames)
    plat::PublishWindow(window, name, publish);
}

bool ShowRunningUpgrade(const UpgradeClaim& claim) {
  for (const std::string& name : claim.lockNames)
    if (plat::BringPublishedWindowToFront(name)) return true;
  return false;
}

std::string NormalizePath(std::string path) {
  path = winpath::WithoutTrailingSeparators(std::move(path));
  if (!path.empty() && path.back() == '"') path.pop_back();
  if (!path.empty() && path.front() == '"') path.erase(0, 1);
  return path;
}

namespace {
// A package with a manifest must be as it was written: a damaged one is
// refused before anything is touched, naming its first bad file.
bool PackageIsWhole(Run& run, const StartupOptions& options,
                    StartupResult& result) {
  Installation& found = result.installation;
  const std::string& sourceDir = found.sourceDir;
  manifest::Known known;
  // The script is checked by the bytes the run will read.
  manifest::Listed script{"setup.ini", {}};
  // A hash that fails leaves no digest that could match: damaged.
  plat::Sha256 hash;
  hash.Add(found.script.bytes());
  if (!hash.Finish(script.digest)) script.digest = {};
  known.held.push_back(script);
  for (const std::string& own : options.ownFiles) {
    const bool rooted = (!own.empty() && winpath::IsSeparator(own[0])) ||
                        (own.size() >= 2 && own[1] == ':');
    std::string relative;
    if (manifest::RelativeTo(sourceDir, rooted ? own : sourceDir + "\\" + own,
                             relative))
      known.ownFiles.push_back(relative);
  }
  result.manifest =
      manifest::Verify(sourceDir, !options.allManifestProblems, known);
  result.manifestChecked = true;
  found.package = result.manifest.table;
  if (result.manifest.state != manifest::State::Damaged) return true;
  const manifest::Problem& bad = result.manifest.problems.front();
  result.detail = manifest::PlatformPath(bad.path);
  run.Log("Damaged package : ", sourceDir + "\\" + result.detail, " ",
          manifest::Describe(bad));
  return false;
}

// The checks in their order; each failure logs its line and gives its
// status.
MessageId CheckInstallation(Run& run, const StartupOptions& options,
                            StartupResult& result) {
  Installation& found = result.installation;
  bool perUser = false;
  if (!options.engineDir.empty()) {
    found.engineDir = NormalizePath(options.engineDir);
  } else if (!FindEngineDir(found.engineDir, &perUser)) {
    return MessageId::NoEnginePath;
  }
  found.wizardDir = found.engineDir + "\\Partition\\Dms\\Wizard";
  found.sourceDir = NormalizePath(plat::CurrentDirectory());

  run.log().Open(found.sourceDir + "\\instal.log");
  // A folder that cannot be resolved counts as spelled: a source below a
  // link then fails rather than passes.
  std::string package;
  run.SetPackageFolder(
      plat::FinalPathOf(found.sourceDir, package) ? package : found.sourceDir);
  run.Log("R\xE9pertoire d'installation de Tavo '", found.engineDir, "'");
  if (perUser)
    run.Log(
        "Engine registration read from HKEY_CLASSES_ROOT: none in "
        "HKEY_LOCAL_MACHINE\\Software\\Classes");
  run.Log("R\xE9pertoire de source de l'update '", found.sourceDir, "'");

  if (options.language.empty()) {
    plat::TextFile index;
    if (!OpenTokenFile(index, found.wizardDir + "\\Models\\lang.ndx")) {
      run.Log("lang.ndx not found");
      return MessageId::NotInstalled;
    }
    std::string word;
    // The word names folders that are moved: it must name one folder, and
    // it is not logged before it is known to be one.
    if (ReadToken(index, word) != TokenRead::Word || !IsPlainFolderName(word)) {
      run.Log("Bad lang.ndx");
      return MessageId::NotInstalled;
    }
    found.language = word;
  } else {
    found.language = options.language;
  }
  run.Log("Language found in lang.ndx : ", found.language);

  if (!FolderExists(found.sourceDir + "\\Dms\\Wizard\\" + found.language)) {
    run.Log("Language ", found.language, " not available");
    return MessageId::LanguageNotAvailable;
  }

  {
    plat::TextFile versions;
    if (!OpenTokenFile(versions, found.wizardDir + "\\veltrana.ver")) {
      run.Log("veltrana.ver not found");
      return MessageId::NotInstalled;
    }
    found.installedVersion = ScanHighestVersion(versions);
  }
  if (found.installedVersion == 0) {
    run.Log("Bad version number : ", found.installedVersion);
    return MessageId::NotInstalled;
  }
  if (found.installedVersion >= kTargetVersion) {
    run.Log("Veltrana version already ok : version found : ",
            found.installedVersion);
    return MessageId::VersionAlreadyOk;
  }
  run.Log("Veltrana version found : ", found.installedVersion);

  if (!OpenTokenFile(found.script, "setup.ini")) {
    run.Log("Script not found");
    return MessageId::NoScript;
  }
  if (!PackageIsWhole(run, options, result)) {
    found.script.Close();
    return MessageId::PackageDamaged;
  }
  run.Log("Installation ready");
  return MessageId::Ready;
}
}  // namespace

StartupResult RunStartupChecks(Run& run, const StartupOptions& options) {
  StartupResult result;
  result.status = CheckInstallation(run, options, result);
  if (result.detail.empty())
    run.SetStatus(result.status);
  else
    run.SetStatus(result.status, result.detail);
  return result;
}
