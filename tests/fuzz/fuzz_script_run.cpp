// The upgrade script carried out against a scratch installation: drive Z:
// is a scratch folder, so no path a script builds can leave it, and the
// engine's installer is a stand-in that records the update.
//
// Input: setup.ini, optionally followed by a 0x1E byte and lang.ndx, then
// another 0x1E and veltrana.ver.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script_runner.h"
#include "standin.h"
#include "startup_checks.h"

namespace fs = std::filesystem;

namespace {

fs::path g_scratch;
fs::path g_startDirectory;  // the fuzzer's own paths are relative to it

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void SetUpOnce() {
  const char* tmp = std::getenv("TMPDIR");
  g_startDirectory = fs::current_path();
  g_scratch = fs::absolute(fs::path(tmp != nullptr ? tmp : "/tmp") /
                           ("veltrana-fuzz-run-" + std::to_string(getpid())));
  setenv("VELTRANA_DRIVES", ("Z=" + g_scratch.string()).c_str(), 1);
  const fs::path registry = g_scratch.string() + ".reg";
  Write(registry,
        "tavo_file\\shell\\open\\command\t\"Z:\\Tavo\\tavo.exe\" \"%1\"\n");
  setenv("VELTRANA_REGISTRY_FILE", registry.c_str(), 1);
  standin::SetProgramRunner([](const std::string& name) {
    if (!name.ends_with("\\tavosetup.cmd")) return -1;
    std::ofstream(g_scratch / "Tavo" / "vorx.ini",
                  std::ios::binary | std::ios::app)
        << "update 1.51\r\n";
    return 0;
  });
}

// A small installation and package, afresh: a script may move anything.
void MakeScratch(const std::string& script, const std::string& language,
                 const std::string& versions) {
  std::error_code ignored;
  fs::remove_all(g_scratch, ignored);
  const fs::path pkg = g_scratch / "pkg";
  Write(pkg / "setup.ini", script);
  Write(pkg / "Dms" / "Library" / "Core" / "a.dat", "a");
  Write(pkg / "Dms" / "Images" / "p.bmp", "p");
  Write(pkg / "Dms" / "tavo.cfg", "cfg");
  const fs::path lang = pkg / "Dms" / "Wizard" / "english";
  Write(lang / "Welcome.wiz", "w");
  Write(lang / "Pages.wiz" / "page1.htm", "p1");
  Write(lang / "Aide.htm", "h");
  Write(pkg / "Install" / "tavosetup.cmd", "");
  // Its lines go nowhere.
  fs::create_symlink("/dev/null", pkg / "instal.log", ignored);
  const fs::path engine = g_scratch / "Tavo";
  Write(engine / "tavo.exe", "engine");
  Write(engine / "vorx.ini", "update 1.40\r\n");
  const fs::path wizard = engine / "Partition" / "Dms" / "Wizard";
  fs::create_directories(engine / "Partition" / "Dms" / "Library" / "Core");
  fs::create_directories(engine / "Partition" / "Dms" / "Images");
  Write(wizard / "Models" / "lang.ndx", language);
  Write(wizard / "veltrana.ver", versions);
  Write(wizard / "english" / "Start.old", "s");
  Write(wizard / "Menu" / "english" / "main.mnu", "m");
  fs::current_path(pkg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (g_scratch.empty()) SetUpOnce();
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0x1E && parts.size() < 3)
      parts.emplace_back();
    else
      parts.back().push_back(static_cast<char>(data[i]));
  }
  if (parts.size() < 2) parts.push_back("english\r\n");
  if (parts.size() < 3) parts.push_back("version 140\r\n");
  MakeScratch(parts[0], parts[1], parts[2]);
  const MessageCatalogue catalogue(nullptr);
  RunReport nobody;
  Run run(catalogue, nobody);
  StartupResult checks = RunStartupChecks(run);
  const StepResult result = checks.ready()
                                ? ProcessScriptFile(run, checks.installation)
                                : StepResult::Continue;
  fs::current_path(g_startDirectory);
  // A run ends with Continue after "Done", or with a failure it can give.
  const bool known = result != StepResult::ScriptEnded &&
                     result != StepResult::CannotCreateDirectory;
  if (!known) __builtin_trap();
  return 0;
}
