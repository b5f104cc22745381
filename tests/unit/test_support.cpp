#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform.h"
#include "resource_ids.h"
#include "standin.h"

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "veltrana-test-XXXXXX");
  char* made = mkdtemp(templ.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only folders made by a test must not survive it.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                    ignored);
  }
  fs::remove_all(path_, ignored);
}

SavedVariable::SavedVariable(std::string name) : name_(std::move(name)) {
  const char* value = std::getenv(name_.c_str());
  had_ = value != nullptr;
  if (had_) value_ = value;
}

SavedVariable::~SavedVariable() {
  if (had_)
    setenv(name_.c_str(), value_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string WinPath(const fs::path& path) {
  std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char& c : text)
    if (c == '/') c = '\\';
  while (text.size() > 3 && text.back() == '\\') text.pop_back();
  return text;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

void RegisterEngine(const fs::path& registryFile, const std::string& subkey,
                    const std::string& command) {
  std::string content = "# test registry\n";
  if (!command.empty()) content += subkey + "\t" + command + "\n";
  WriteBytes(registryFile, content);
  setenv("VELTRANA_REGISTRY_FILE", registryFile.c_str(), 1);
}

InstallationOnDisk MakeInstallation(const fs::path& root,
                                    const std::string& versions,
                                    const std::string& script,
                                    const std::string& language) {
  InstallationOnDisk inst;
  inst.root = root;
  inst.engine = root / "Tavo";
  inst.wizard = inst.engine / "Partition" / "Dms" / "Wizard";
  inst.package = root / "pkg";
  WriteBytes(inst.engine / "tavo.exe", "engine");
  WriteBytes(inst.wizard / "Models" / "lang.ndx", language + "\r\n");
  WriteBytes(inst.wizard / "veltrana.ver", versions);
  fs::create_directories(inst.wizard / language);
  fs::create_directories(inst.package / "Dms" / "Wizard" / language);
  WriteBytes(inst.package / "setup.ini", script);
  RegisterEngine(root / "registry.txt", "tavo_file\\shell\\open\\command",
                 "\"" + WinPath(inst.engine / "tavo.exe") + "\" \"%1\"");
  fs::current_path(inst.package);
  return inst;
}

std::string MainStatus() {
  plat::WindowHandle main = standin::FindDialog(IDD_MAIN_DIALOG);
  return main == nullptr ? std::string()
                         : standin::GetText(main, IDC_STATUS_BOX);
}

bool MainProceedEnabled() {
  plat::WindowHandle main = standin::FindDialog(IDD_MAIN_DIALOG);
  return main != nullptr && standin::IsEnabled(main, IDC_PROCEED);
}

UiStep ClickNow(int controlId) {
  return {[] { return standin::FindDialog(IDD_MAIN_DIALOG) != nullptr; },
          [controlId] {
            standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), controlId);
          }};
}

UiStep ClickWhenReady(int controlId) {
  UiStep step = ClickNow(controlId);
  step.ready = [] { return MainProceedEnabled(); };
  return step;
}

UiStep ClickWhenStatus(const std::string& prefix, int controlId) {
  UiStep step = ClickNow(controlId);
  step.ready = [prefix] { return MainStatus().rfind(prefix, 0) == 0; };
  return step;
}

int RunProgram(std::vector<UiStep> steps) {
  std::size_t next = 0;
  standin::SetInputHook([&steps, &next]() {
    if (next >= steps.size() || !steps[next].ready()) return false;
    steps[next++].act();
    return true;
  });
  int instanceToken = 0;
  const int code = AppMain(&instanceToken);
  standin::SetInputHook(nullptr);
  EXPECT_EQ(next, steps.size()) << "steps left when the program ended";
  return code;
}

bool RunFinished() {
  return !MainProceedEnabled() && standin::WaitingForInput();
}

std::string ProceedAndExit() {
  std::string shown;
  const int code = RunProgram({
      ClickWhenReady(IDC_PROCEED),
      {[] { return RunFinished(); },
       [&] {
         shown = MainStatus();
         standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), IDC_EXIT);
       }},
  });
  EXPECT_EQ(code, 0);
  return shown;
}
