// A run of the sample upgrade stopped at any step, by a fault or by killing
// the process, completes once the cause is gone and the program is started
// again: the engine folder then holds what a clean run leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "platform.h"
#include "resource_ids.h"
#include "standin.h"
#include "test_support.h"

namespace {

struct Sample {
  fs::path engine;   // Tavo
  fs::path package;  // Veltrana151
  fs::path wizard() const { return engine / "Partition" / "Dms" / "Wizard"; }
  fs::path status() const { return package.parent_path() / "status.txt"; }
};

Sample MakeSample(const fs::path& root) {
  const std::string command = "python3 '" VELTRANA_SOURCE_DIR
                              "/sample/make_sample.py' '" +
                              root.string() + "' --host";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  Sample sample{root / "Tavo", root / "Veltrana151"};
  RegisterEngine(root / "registry.txt", "tavo_file\\shell\\open\\command",
                 "\"" + WinPath(sample.engine / "tavo.exe") + "\" \"%1\"");
  return sample;
}

// True where the child is to die, after that operation.
using KillPoint =
    std::function<bool(const std::string& operation, const std::string& path)>;

struct Outcome {
  bool killed = false;
  std::string status;  // what the window showed when it waited last
};

// Starts the program in a child process, presses Proceed when it is
// enabled and Exit once the window waits with Proceed disabled.
Outcome StartProgram(const Sample& sample, const KillPoint& killHere) {
  std::error_code ignored;
  fs::remove(sample.status(), ignored);
  const pid_t child = ::fork();
  if (child == 0) {
    fs::current_path(sample.package);
    if (killHere)
      standin::SetOperationHook(
          [&](const std::string& operation, const std::string& path) {
            if (killHere(operation, path)) ::raise(SIGKILL);
          });
    bool pressed = false;
    standin::SetInputHook([&] {
      plat::WindowHandle main = standin::FindDialog(IDD_MAIN_DIALOG);
      if (main == nullptr || !standin::WaitingForInput()) return false;
      if (!pressed && standin::IsEnabled(main, IDC_PROCEED)) {
        pressed = true;
        standin::Click(main, IDC_PROCEED);
        return true;
      }
      WriteBytes(sample.status(), standin::GetText(main, IDC_STATUS_BOX));
      standin::Click(main, IDC_EXIT);
      return true;
    });
    int token = 0;
    ::_exit(AppMain(&token));
  }
  int wait = 0;
  EXPECT_EQ(::waitpid(child, &wait, 0), child);
  Outcome outcome;
  outcome.killed = WIFSIGNALED(wait) && WTERMSIG(wait) == SIGKILL;
  if (!outcome.killed) {
    EXPECT_TRUE(WIFEXITED(wait) && WEXITSTATUS(wait) == 0) << wait;
    outcome.status = ReadBytes(sample.status());
  }
  return outcome;
}

// The engine folder, file by file; the lines that the engine's installer
// adds to vorx.ini at each of its runs set aside.
std::map<std::string, std::string> EngineFiles(const Sample& sample) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(sample.engine)) {
    const std::string name =
        fs::relative(entry.path(), sample.engine).generic_string();
    std::string bytes = entry.is_regular_file() ? ReadBytes(entry.path())
                                                : std::string("<folder>");
    if (name == "vorx.ini") {
      const std::string added = "update 1.51\r\n";
      EXPECT_NE(bytes.find(added), std::string::npos) << bytes;
      for (std::size_t at; (at = bytes.find(added)) != std::string::npos;)
        bytes.erase(at, added.size());
    }
    files[name] = bytes;
  }
  return files;
}

int VersionEntries(const std::string& bytes, const std::string& number) {
  int count = 0;
  for (std::size_t at = 0;
       (at = bytes.find("version " + number + "\r\n", at)) != std::string::npos;
       ++at)
    ++count;
  return count;
}

// Counts the operations that match, and says yes at the n-th.
KillPoint After(std::string operation, std::string pathEnd, int n = 1) {
  auto seen = std::make_shared<int>(0);
  return [=](const std::string& op, const std::string& path) {
    return op == operation && path.ends_with(pathEnd) && ++*seen == n;
  };
}

KillPoint AfterCopyInto(std::string folder, int n) {
  auto seen = std::make_shared<int>(0);
  return [=](const std::string& op, const std::string& path) {
    return op == "Written" && path.find(folder) != std::string::npos &&
           ++*seen == n;
  };
}

struct Step {
  const char* name;  // the sample script's step
  // A fault that makes the step fail, and its removal; none for a step
  // that cannot fail.
  std::function<void(const Sample&)> fault;
  std::function<void(const Sample&)> remedy;
  std::string failure;  // the start of the status it gives
  std::function<KillPoint()> kill;
};

fs::path Dms(const Sample& s) { return s.engine / "Partition" / "Dms"; }

const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      {"CopyLibrary",
       // A file where a folder of the tree must be made.
       [](const Sample& s) { WriteBytes(Dms(s) / "Library" / "Forms", "x"); },
       [](const Sample& s) { fs::remove(Dms(s) / "Library" / "Forms"); },
       "Could not copy file Copy Dms\\Library",
       [] { return AfterCopyInto("\\Library\\", 60); }},
      {"CopyImages",
       // A folder where a file must go.
       [](const Sample& s) {
         fs::create_directories(Dms(s) / "Images" / "picture20.bmp" / "x");
       },
       [](const Sample& s) {
         fs::remove_all(Dms(s) / "Images" / "picture20.bmp");
       },
       "Could not copy file Copy Dms\\Images\\*",
       [] { return AfterCopyInto("\\Images\\", 20); }},
      {"CopyConfiguration",
       [](const Sample& s) {
         fs::create_directories(Dms(s) / "tavo.cfg" / "x");
       },
       [](const Sample& s) { fs::remove_all(Dms(s) / "tavo.cfg"); },
       "Could not copy file Copy Dms\\tavo.cfg",
       [] { return After("Written", "\\tavo.cfg"); }},
      {"CopyLangWiz",
       [](const Sample& s) {
         fs::create_directories(s.wizard() / "english" / "Options.wiz" / "x");
       },
       [](const Sample& s) {
         fs::remove_all(s.wizard() / "english" / "Options.wiz");
       },
       "Could not copy file CopyLang .wiz",
       [] { return After("Written", "\\english\\Options.wiz"); }},
      {"CopyLangHtm",
       [](const Sample& s) {
         fs::create_directories(s.wizard() / "english" / "Welcome.htm" / "x");
       },
       [](const Sample& s) {
         fs::remove_all(s.wizard() / "english" / "Welcome.htm");
       },
       "Could not copy file CopyLang .htm",
       [] { return After("Written", "\\english\\Options.htm"); }},
      {"TavoInstall",
       [](const Sample& s) {
         fs::rename(s.package / "Install" / "tavosetup.cmd",
                    s.package / "Install" / "tavosetup.off");
       },
       [](const Sample& s) {
         fs::rename(s.package / "Install" / "tavosetup.off",
                    s.package / "Install" / "tavosetup.cmd");
       },
       "Cannot execute external program  TavoInstall",
       [] { return After("RunProgram", "\\tavosetup.cmd"); }},
      {"MoveMenu",
       // A stray menu folder where the menu goes.
       [](const Sample& s) {
         fs::create_directories(s.wizard() / "english" / "Menu");
       },
       [](const Sample& s) { fs::remove(s.wizard() / "english" / "Menu"); },
       "Cannot move or rename file or folder MoveMenu",
       [] { return After("MoveFile", "\\english\\Menu"); }},
      {"RenameStart", nullptr, nullptr, "",
       [] { return After("MoveFile", "\\english\\Start.bak"); }},
      {"RenameHelp", nullptr, nullptr, "",
       [] { return After("MoveFile", "\\english\\Help.htm"); }},
      {"SetVer",
       // As root the permission bits stop nothing; the program checks them.
       [](const Sample& s) {
         fs::permissions(s.wizard() / "veltrana.ver", fs::perms::owner_write,
                         fs::perm_options::remove);
       },
       [](const Sample& s) {
         fs::permissions(s.wizard() / "veltrana.ver", fs::perms::owner_write,
                         fs::perm_options::add);
       },
       "Unable to set new version number SetVer",
       // Killed right after the entry's first write.
       [] {
         auto opened = std::make_shared<bool>(false);
         return KillPoint([=](const std::string& op, const std::string& path) {
           if (op == "Open a" && path.ends_with("\\veltrana.ver"))
             *opened = true;
           return op == "Write" && *opened;
         });
       }},
  };
  return steps;
}

struct StopCase {
  std::size_t step;
  bool kill;  // else the step's fault
};

class StoppedUpgrade : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedUpgrade, CompletesWhenStartedAgain) {
  const Step& step = Steps()[GetParam().step];
  TempDir root;
  const Sample clean = MakeSample(root.path() / "clean");
  ASSERT_EQ(StartProgram(clean, nullptr).status, "Done");

  const Sample sample = MakeSample(root.path() / "stopped");
  if (GetParam().kill) {
    EXPECT_TRUE(StartProgram(sample, step.kill()).killed);
  } else {
    step.fault(sample);
    EXPECT_TRUE(StartProgram(sample, nullptr).status.starts_with(step.failure))
        << ReadBytes(sample.status());
    step.remedy(sample);
  }
  const std::string again = StartProgram(sample, nullptr).status;
  // A run killed after the version was set had done everything.
  EXPECT_TRUE(again == "Done" ||
              (GetParam().kill && step.name == std::string("SetVer") &&
               again == "Installed version already ok"))
      << again;
  EXPECT_EQ(EngineFiles(sample), EngineFiles(clean));
  const std::string versions = ReadBytes(sample.wizard() / "veltrana.ver");
  EXPECT_EQ(VersionEntries(versions, "151"), 1) << versions;
}

std::vector<StopCase> StopCases() {
  std::vector<StopCase> cases;
  for (std::size_t i = 0; i < Steps().size(); ++i) {
    if (Steps()[i].fault) cases.push_back({i, false});
    cases.push_back({i, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, StoppedUpgrade,
                         ::testing::ValuesIn(StopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& p) {
                           return std::to_string(p.param.step + 1) +
                                  Steps()[p.param.step].name +
                                  (p.param.kill ? "Killed" : "Failed");
                         });

}  // namespace
