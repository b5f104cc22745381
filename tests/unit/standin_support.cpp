// The fixtures that need the stand-in: a registered engine, and the program
// driven through its window.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "main_dialog.h"
#include "platform.h"
#include "resource_ids.h"
#include "standin.h"
#include "test_support.h"

// Two snapshots are equal when names, modes and file contents are; owners and times are not
// compared. lstat describes a link itself, so replacing a file by a link to an equal file still
// shows in the mode.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // The mode includes the file type: a regular file with 0644 starts with "33188 ", followed by
    // its bytes.
    std::string value = std::to_string(info.st_mode) + " ";
    if (entry.is_regular_file()) value += ReadBytes(entry.path());
    entries[fs::relative(entry.path(), root).string()] = value;
  }
  return entries;
}

// The body's result travels as an exit status, so it must lie in 0 to 255 and keep clear of 120
// and 121, which report a failed setup. -1 means that fork or waitpid failed or that a signal
// ended the child.
int AsUnprivileged(const fs::path& tree, const std::function<int()>& body) {
  constexpr uid_t kNobody = 65534;
  // Output still buffered here would be copied into the child and written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Root passes over permission bits, so a test of denied access needs another user. A caller
    // who is not root runs the body as it is.
    if (::geteuid() == 0) {
      std::error_code ignored;
      // lchown changes a link itself, so a link in the tree cannot hand over a file outside it.
      if (::lchown(tree.c_str(), kNobody, kNobody) != 0) ::_exit(120);
      // What a test gave to another user stays that user's.
      for (auto it = fs::recursive_directory_iterator(tree, ignored);
           it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) ::_exit(120);
        if (info.st_uid == 0 &&
            ::lchown(it->path().c_str(), kNobody, kNobody) != 0)
          ::_exit(120);
      }
      // The user id goes last: without root the process could no longer change its groups. Setting
      // real, effective and saved ids leaves no way back.
      if (::setgroups(0, nullptr) != 0 ||
          ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(121);
    }
    // _exit skips the exit handlers and static destructors inherited from the test process, and
    // with them the flushing of stdio, hence the flush by hand.
    const int result = body();
    std::fflush(nullptr);
    ::_exit(result);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The file is written anew, so an earlier registration is gone. An empty command leaves just the
// comment line: no engine is registered.
void RegisterEngine(const fs::path& registryFile, const std::string& subkey,
                    const std::string& command) {
  std::string content = "# test registry\n";
  if (!command.empty()) content += subkey + "\t" + command + "\n";
  WriteBytes(registryFile, content);
  setenv("VELTRANA_REGISTRY_FILE", registryFile.c_str(), 1);
}

// Besides the files this changes the process: the registry variable names root's registry.txt, and
// the package becomes the current folder, which a run logs as its source. The package offers just
// the given language.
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

// Empty while there is no main window, so a wait for a non-empty status prefix goes on until the
// window exists.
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

// Just the condition is replaced. Proceed can be enabled only in an existing window, so the click
// still finds one.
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

// The hook plays at most one step a call, in order, and answers false while the next one is not
// ready. It refers to locals of this function, so it is removed before the return.
int RunProgram(std::vector<UiStep> steps) {
  std::size_t next = 0;
  standin::SetInputHook([&steps, &next]() {
    if (next >= steps.size() || !steps[next].ready()) return false;
    // The index moves on before the step acts, so a hook call made during the act cannot play the
    // same step again.
    steps[next++].act();
    return true;
  });
  int instanceToken = 0;
  const int code = AppMain(&instanceToken);
  standin::SetInputHook(nullptr);
  EXPECT_EQ(next, steps.size()) << "steps left when the program ended";
  return code;
}

int RunWindowOnClock(std::vector<UiStep> steps, RunClock clock) {
  std::size_t next = 0;
  standin::SetInputHook([&steps, &next]() {
    if (next >= steps.size() || !steps[next].ready()) return false;
    steps[next++].act();
    return true;
  });
  // What the entry does for a window run, with the test's clock.
  int instanceToken = 0;
  const MessageCatalogue catalogue(&instanceToken);
  // The claim is a local of this function and so is held until the message loop has ended.
  const UpgradeClaim claim = ClaimUpgrade();
  EXPECT_TRUE(claim.ours);
  ShowMainDialog(catalogue, claim, nullptr, std::move(clock));
  plat::Message msg;
  int quitCode = 0;
  while (plat::GetNextMessage(msg, &quitCode)) {
    plat::TranslateMessage(msg);
    plat::DispatchToWindow(msg);
  }
  standin::SetInputHook(nullptr);
  EXPECT_EQ(next, steps.size()) << "steps left when the program ended";
  return quitCode;
}

// A disabled Proceed is not enough, as MainProceedEnabled is also false without a window; the
// program must be waiting for input too.
bool RunFinished() {
  return !MainProceedEnabled() && standin::WaitingForInput();
}

std::string ProceedAndExit() {
  std::string shown;
  const int code = RunProgram({
      ClickWhenReady(IDC_PROCEED),
      {[] { return RunFinished(); },
       [&] {
         // The status is read before the click on Exit, while the window it comes from is still
         // there.
         shown = MainStatus();
         standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), IDC_EXIT);
       }},
  });
  EXPECT_EQ(code, 0);
  return shown;
}
