/*
 * Checks what a program start finds out before the user can proceed: the engine's folder from the
 * registry, the language, the installed version and the script, in that order, where the first
 * failure ends the checks. Most tests build a sound installation in a temporary folder, change one
 * thing, run the program through a scripted click on Exit, and compare status text, Proceed button
 * and log. The registry variable and the current folder are shared by the whole process, so
 * MakeInstallation comes before a test's own changes. The last test forks, since it needs two
 * starts at the same time.
 */
#include "startup_checks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "resource_ids.h"
#include "standin.h"
#include "test_support.h"

namespace {

// Trailing separators go before the quotes are looked at, so a closing quote shields the backslash
// in front of it. A quote on one side is enough to be dropped, and a lone quote leaves an empty
// string. A drive's root loses its backslash as well: "C:\" becomes "C:".
TEST(NormalizePath, DropsTrailingSeparatorsAndSurroundingQuotes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"D:\\pkg\\/\\", "D:\\pkg"},
      {"C:\\", "C:"},
      {"\"C:\\Program Files\\Tavo", "C:\\Program Files\\Tavo"},
      {"\"C:\\Tavo\\\"", "C:\\Tavo\\"},  // the separator before a quote stays
      {"\"\"", ""},
      {"\"", ""},
      {"", ""},
      {"C:\\Tavo", "C:\\Tavo"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizePath(in), out) << in;
}

// One way to change a sound installation and what a start then shows. The log lines are those
// between the two folder lines at the top and the two closing lines, which the test adds itself.
struct Outcome {
  const char* name;
  std::function<void(InstallationOnDisk&)> arrange;
  std::string status;
  bool proceed;
  std::vector<std::string> logAfterDirectories;  // empty: no log at all
};

std::string Subkey(const char* name) {
  return std::string(name) + "\\shell\\open\\command";
}

// Built at the first call and kept, so the reference stays valid. Each name becomes part of a test
// name and must therefore be unique and made of letters, digits or underscores.
const std::vector<Outcome>& Outcomes() {
  static const std::vector<Outcome> outcomes = {
      {"Ready",
       [](InstallationOnDisk&) {},
       "Ready",
       true,
       {"Language found in lang.ndx : english", "Veltrana version found : 150",
        "Installation ready"}},
      {"NotRegistered",
       [](InstallationOnDisk& i) {
         // An empty command takes away the registration that MakeInstallation wrote. The log is
         // not opened before the engine is found, so no line is expected.
         RegisterEngine(i.root / "registry.txt", Subkey("tavo_file"), "");
       },
       "Initialisation Failed. Unable to find Tavo path",
       false,
       {}},
      {"CommandWithoutBackslash",
       [](InstallationOnDisk& i) {
         // Without a backslash the command names no folder, and the engine counts as not found.
         RegisterEngine(i.root / "registry.txt", Subkey("tavo_file"),
                        "tavo.exe %1");
       },
       "Initialisation Failed. Unable to find Tavo path",
       false,
       {}},
      {"CommandTooLong",
       [](InstallationOnDisk& i) {
         // 303 characters: the value has a backslash and would give a folder, but it is too long
         // to be read.
         RegisterEngine(i.root / "registry.txt", Subkey("tavo_file"),
                        "C:\\" + std::string(300, 'x'));
       },
       "Initialisation Failed. Unable to find Tavo path",
       false,
       {}},
      {"RegisteredOnlyAsAutoFile",
       [](InstallationOnDisk& i) {
         // tvm_auto_file is the second key to be tried. The command is unquoted, which works here
         // because its last backslash is the one before tavo.exe.
         RegisterEngine(i.root / "registry.txt", Subkey("tvm_auto_file"),
                        WinPath(i.engine / "tavo.exe") + " %1");
       },
       "Ready",
       true,
       {"Language found in lang.ndx : english", "Veltrana version found : 150",
        "Installation ready"}},
      {"NoLanguageIndex",
       [](InstallationOnDisk& i) {
         // The engine's folder is known by now, so the log is open and names the reason, while the
         // window shows just the general text.
         fs::remove(i.wizard / "Models" / "lang.ndx");
       },
       "Initialisation Failed. Veltrana not properly installed",
       false,
       {"lang.ndx not found"}},
      {"EmptyLanguageIndex",
       [](InstallationOnDisk& i) {
         // The file exists but holds no word, which the log tells apart from a missing file.
         WriteBytes(i.wizard / "Models" / "lang.ndx", " \r\n\t");
       },
       "Initialisation Failed. Veltrana not properly installed",
       false,
       {"Bad lang.ndx"}},
      {"LanguageNotInPackage",
       [](InstallationOnDisk& i) {
         // The first word alone is the language. The package has a folder for english only, so
         // french is found in the index but not on offer.
         WriteBytes(i.wizard / "Models" / "lang.ndx", "french italian");
       },
       "Language not available in this upgrade",
       false,
       {"Language found in lang.ndx : french",
        "Language french not available"}},
      {"NoVersionFile",
       [](InstallationOnDisk& i) { fs::remove(i.wizard / "veltrana.ver"); },
       "Initialisation Failed. Veltrana not properly installed",
       false,
       {"Language found in lang.ndx : english", "veltrana.ver not found"}},
      {"NoPositiveVersion",
       [](InstallationOnDisk& i) {
         // Neither entry counts: -4 is not positive, and with the capitalised "Version 150" the
         // start would have been Ready. The log shows 0 for no version at all.
         WriteBytes(i.wizard / "veltrana.ver", "version -4 Version 150");
       },
       "Initialisation Failed. Veltrana not properly installed",
       false,
       {"Language found in lang.ndx : english", "Bad version number : 0"}},
      {"AlreadyUpgraded",
       [](InstallationOnDisk& i) {
         // The version reported is 151, not the 120 that stands first, and it is already past the
         // 150 that this upgrade starts from.
         WriteBytes(i.wizard / "veltrana.ver", "version 120 version 151 ");
       },
       "Installed version already ok",
       false,
       {"Language found in lang.ndx : english",
        "Veltrana version already ok : version found : 151"}},
      {"NulPaddedLanguageIndex",
       [](InstallationOnDisk& i) {
         // The word ends at the first zero byte, so padding to 32 bytes does no harm. A zero byte
         // in front of the word is a bad index, as the last word of BadLanguageWord shows.
         WriteBytes(i.wizard / "Models" / "lang.ndx",
                    "english" + std::string(25, '\0'));
       },
       "Ready",
       true,
       {"Language found in lang.ndx : english", "Veltrana version found : 150",
        "Installation ready"}},
      {"FilesWithByteOrderMarks",
       [](InstallationOnDisk& i) {
         // The literal is split because the "e" of english is a hex digit and would be read as
         // part of the escape before it.
         WriteBytes(i.wizard / "Models" / "lang.ndx",
                    "\xEF\xBB\xBF"
                    "english\r\n");
         WriteBytes(i.wizard / "veltrana.ver",
                    "\xEF\xBB\xBF"
                    "version 150\r\n");
       },
       "Ready",
       true,
       {"Language found in lang.ndx : english", "Veltrana version found : 150",
        "Installation ready"}},
      {"ExpandableOpenCommand",
       [](InstallationOnDisk& i) {
         // The registry value spells the variable in another letter case, so the expansion has to
         // ignore case. The type name and a tab in front of the command mark it as expandable.
         setenv("VELTRANA_TEST_ENGINE", WinPath(i.engine).c_str(), 1);
         RegisterEngine(i.root / "registry.txt", Subkey("tavo_file"),
                        "REG_EXPAND_SZ\t\"%Veltrana_Test_Engine%\\tavo.exe\" "
                        "\"%1\"");
       },
       "Ready",
       true,
       {"Language found in lang.ndx : english", "Veltrana version found : 150",
        "Installation ready"}},
      {"QuotedProgramWithBackslashInArguments",
       [](InstallationOnDisk& i) {
         // The last backslash of the whole command lies in the /log argument. For a quoted program
         // the folder must come from the quoted part alone, or it would end in C:\temp.
         RegisterEngine(i.root / "registry.txt", Subkey("tavo_file"),
                        "\"" + WinPath(i.engine / "tavo.exe") +
                            "\" \"%1\" /log=C:\\temp\\x.log");
       },
       "Ready",
       true,
       {"Language found in lang.ndx : english", "Veltrana version found : 150",
        "Installation ready"}},
      {"NoScript",
       [](InstallationOnDisk& i) { fs::remove(i.package / "setup.ini"); },
       "Could not find Setup script file (setup.ini)",
       false,
       {"Language found in lang.ndx : english", "Veltrana version found : 150",
        "Script not found"}},
  };
  return outcomes;
}

class StartupOutcome : public ::testing::TestWithParam<Outcome> {};

TEST_P(StartupOutcome, ShowsItsStatusAndLogsItsLines) {
  const Outcome& outcome = GetParam();
  standin::SetUiLanguage("en");
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  // Shows whether the run opened the log: opening it replaces this line, and a start that never
  // gets that far leaves it as it is.
  WriteBytes(inst.log(), "earlier run\r\n");
  outcome.arrange(inst);

  std::string status;
  bool proceed = true;
  // The step is ready at once and so acts at the first call of the hook. The status it reads must
  // already be the final one of the checks.
  const int code = RunProgram(
      {{[] { return true; },
        [&] {
          status = MainStatus();
          proceed = MainProceedEnabled();
          standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), IDC_EXIT);
        }}});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(status, outcome.status);
  EXPECT_EQ(proceed, outcome.proceed);
  if (outcome.logAfterDirectories.empty()) {
    // The log was never opened: the earlier one is untouched.
    EXPECT_EQ(ReadBytes(inst.log()), "earlier run\r\n");
    return;
  }
  // The log is not UTF-8: E9 is the single byte for é in Windows-1252. These two lines come first
  // in every log that was opened.
  std::vector<std::string> expected = {
      "R\xE9pertoire d'installation de Tavo '" + WinPath(inst.engine) + "'",
      "R\xE9pertoire de source de l'update '" + WinPath(inst.package) + "'"};
  expected.insert(expected.end(), outcome.logAfterDirectories.begin(),
                  outcome.logAfterDirectories.end());
  // Nothing was copied, as Proceed was never clicked, and Exit closes the log with its own line
  // after a failed check too.
  expected.push_back("Files copied : 0");
  expected.push_back("Exit Requested");
  EXPECT_EQ(Lines(ReadBytes(inst.log())), expected);
  EXPECT_EQ(ReadBytes(inst.log()).substr(ReadBytes(inst.log()).size() - 2),
            "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Table, StartupOutcome, ::testing::ValuesIn(Outcomes()),
                         [](const ::testing::TestParamInfo<Outcome>& p) {
                           return std::string(p.param.name);
                         });

TEST(StartupChecks,
     EngineDirIsTheQuotedProgramsFolderElseUpToTheLastBackslash) {
  struct Case {
    const char* name;
    std::string command;  // ENGINE stands for the engine's folder
    std::string engineDir;
  };
  // The first command gives ENGINE although its arguments hold a later backslash. Without quotes
  // the same text is cut at that later one, and the arguments become part of the folder.
  const std::vector<Case> cases = {
      {"quoted", "\"ENGINE\\tavo.exe\" /dir:ENGINE\\x", "ENGINE"},
      {"quoted, no closing quote", "\"ENGINE\\tavo.exe %1", "ENGINE"},
      // Unquoted: the folder ends inside the arguments, at their last
      // backslash.
      {"unquoted", "ENGINE\\tavo.exe /dir:ENGINE\\x",
       "ENGINE\\tavo.exe /dir:ENGINE"},
  };
  for (const Case& c : cases) {
    TempDir root;
    InstallationOnDisk inst = MakeInstallation(root.path());
    // The search goes on at the start of the inserted path, so the engine's path must not contain
    // the word ENGINE itself.
    const auto withEngine = [&](std::string text) {
      for (std::size_t at = text.find("ENGINE"); at != std::string::npos;
           at = text.find("ENGINE", at))
        text.replace(at, 6, WinPath(inst.engine));
      return text;
    };
    RegisterEngine(inst.root / "registry.txt", Subkey("tavo_file"),
                   withEngine(c.command));
    std::string engineDir;
    EXPECT_TRUE(FindEngineDir(engineDir)) << c.name;
    EXPECT_EQ(engineDir, withEngine(c.engineDir)) << c.name;
  }
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  // The same folder must come out of a whole run, as the first line of its log.
  RunProgram({ClickNow(IDC_EXIT)});
  EXPECT_EQ(
      Lines(ReadBytes(inst.log())).front(),
      "R\xE9pertoire d'installation de Tavo '" + WinPath(inst.engine) + "'");
}

// Order in the file plays no part: in the first two cases the user's line comes first and the
// machine's still wins. A machine's command that cannot be used ends the search with a failure, so
// the user's is read only if the machine has none.
TEST(StartupChecks, MachinesRegistrationWinsAndTheUsersIsReadOnlyWithoutOne) {
  // M and U stand for a machine's and a user's engine folder.
  const std::string user = "HKEY_CURRENT_USER\\Software\\Classes\\";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    bool found;
    std::string engineDir;
    bool perUser;
  };
  const std::vector<Case> cases = {
      {"both",
       {{user + Subkey("tavo_file"), "\"U\\tavo.exe\" \"%1\""},
        {Subkey("tavo_file"), "\"M\\tavo.exe\" \"%1\""}},
       true,
       "M",
       false},
      // Any key of the machine's before any of the user's.
      {"machine's second key",
       {{user + Subkey("tavo_file"), "\"U\\tavo.exe\" \"%1\""},
        {Subkey("tvm_auto_file"), "\"M\\tavo.exe\" \"%1\""}},
       true,
       "M",
       false},
      {"the user's only",
       {{user + Subkey("tvm_auto_file"), "\"U\\tavo.exe\" \"%1\""}},
       true,
       "U",
       true},
      // The machine has one: a user's never stands in for it.
      {"machine's too long",
       {{Subkey("tavo_file"), "C:\\" + std::string(300, 'x')},
        {user + Subkey("tavo_file"), "\"U\\tavo.exe\" \"%1\""}},
       false,
       "",
       false},
      {"machine's names no folder",
       {{Subkey("tavo_file"), "tavo.exe %1"},
        {user + Subkey("tvm_auto_file"), "\"U\\tavo.exe\" \"%1\""}},
       false,
       "",
       false},
      {"none", {}, false, "", false},
  };
  TempDir root;
  const fs::path file = root.path() / "registry.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    for (const auto& [key, value] : c.keys)
      content += key + "\t" + value + "\n";
    // Called for the registry variable alone. RegisterEngine can write one key at most, so the
    // file is then overwritten with all keys of the case.
    RegisterEngine(file, "", "");
    WriteBytes(file, content);
    // Both results start with values the case does not expect, so a result that was never set
    // shows up. Neither is checked when no engine is found.
    std::string engineDir = "untouched";
    bool perUser = !c.perUser;
    EXPECT_EQ(FindEngineDir(engineDir, &perUser), c.found);
    if (c.found) {
      EXPECT_EQ(engineDir, c.engineDir);
      EXPECT_EQ(perUser, c.perUser);
    }
  }

  // A run that finds only the user's says so, after the folder it found.
  InstallationOnDisk inst = MakeInstallation(root.path());
  // Has to follow MakeInstallation, which writes a machine's registration to the same file. Now
  // the user's is the only one left.
  WriteBytes(file, user + Subkey("tavo_file") + "\t\"" + WinPath(inst.engine) +
                       "\\tavo.exe\" \"%1\"\n");
  RunProgram({ClickNow(IDC_EXIT)});
  const std::vector<std::string> lines = Lines(ReadBytes(inst.log()));
  // Stops the test before the first three lines are taken from a shorter log.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 3),
      (std::vector<std::string>{
          "R\xE9pertoire d'installation de Tavo '" + WinPath(inst.engine) + "'",
          "Engine registration read from HKEY_CLASSES_ROOT: none in "
          "HKEY_LOCAL_MACHINE\\Software\\Classes",
          "R\xE9pertoire de source de l'update '" + WinPath(inst.package) +
              "'"}));
}

// Each word is a start of its own: the log is opened once per process.
class BadLanguageWord : public ::testing::TestWithParam<std::string> {};

// Each word would lead out of the language folder, name a device or not fit as a folder name. It
// must be refused as it is read, before a path is built from it.
TEST_P(BadLanguageWord, IsABadIndexAndNothingIsTouched) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  WriteBytes(inst.wizard / "Models" / "lang.ndx", GetParam() + "\r\n");
  // With this folder in place NUL cannot fail as a language missing from the package; it has to be
  // refused for its name.
  fs::create_directories(inst.package / "Dms" / "Wizard" / "NUL");
  std::string status;
  bool proceed = true;
  RunProgram({{[] { return true; },
               [&] {
                 status = MainStatus();
                 proceed = MainProceedEnabled();
                 standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), IDC_EXIT);
               }}});
  EXPECT_EQ(status, "Initialisation Failed. Veltrana not properly installed");
  EXPECT_FALSE(proceed);
  const auto lines = Lines(ReadBytes(inst.log()));
  // Two folder lines, the bad index and the two closing lines: no language was reported as found,
  // and no later check ran.
  ASSERT_EQ(lines.size(), 5u) << ReadBytes(inst.log());
  EXPECT_EQ(lines[2], "Bad lang.ndx");
}

// Device names are refused in any letter case and with an extension. "b" is a hex digit and so
// stands in a literal of its own. The last word needs its length of 8, as a plain literal would
// end at the leading zero byte and give an empty word.
INSTANTIATE_TEST_SUITE_P(Table, BadLanguageWord,
                         ::testing::Values("..", ".", "..\\..", "Menu\\..",
                                           "a/b", "C:x", "NUL", "com1",
                                           "Aux.txt", "lpt9.x",
                                           "a\x01"
                                           "b",
                                           "a\x1F", std::string(256, 'x'),
                                           std::string("\0english", 8)),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           // The words hold characters that a test name cannot have, so the index
                           // stands in for them.
                           return "Word" + std::to_string(p.index);
                         });

// Near misses of the refused words: a device name with a wrong or missing number or one more
// character. 255 characters are the longest name accepted, one less than the refused word, and a
// byte above ASCII is allowed.
TEST(IsPlainFolderName, AcceptsNamesThatOnlyLookOdd) {
  for (const std::string& word :
       std::vector<std::string>{"english", "con1", "comX", "nul_", "a.b", "COM",
                                std::string(255, 'x'), "\xE9"})
    EXPECT_TRUE(IsPlainFolderName(word)) << word;
}

class SecondStart : public ::testing::TestWithParam<bool> {};

// A start in another process waits at Ready while this one starts, from the
// same package folder or from another package for the same engine.
TEST_P(SecondStart, LeavesTheRunningUpgradeAndItsLogAlone) {
  const bool samePackage = GetParam();
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  const fs::path ready = root.path() / "ready";
  const fs::path done = root.path() / "done";
  const pid_t first = ::fork();
  if (first == 0) {
    // Runs in the child and keeps its window open from inside the hook: it reports ready, then
    // waits for done for at most 2000 times 10 ms, about 20 seconds, and exits.
    standin::SetInputHook([&] {
      if (!MainProceedEnabled()) return false;
      WriteBytes(ready, "");
      for (int i = 0; i < 2000 && !fs::exists(done); ++i) ::usleep(10'000);
      standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), IDC_EXIT);
      return true;
    });
    // The child must end here and not return, or it would go on with the parent's tests.
    int token = 0;
    ::_exit(AppMain(&token));
  }
  for (int i = 0; i < 2000 && !fs::exists(ready); ++i) ::usleep(10'000);
  ASSERT_TRUE(fs::exists(ready));
  // Taken while the first start waits, so a difference later on can only come from the second one.
  const std::string firstLog = ReadBytes(inst.log());
  // This package has its script and language folder, so it is not turned away for lacking them.
  // The registry variable is unchanged and leads to the same engine.
  if (!samePackage) {
    const fs::path other = root.path() / "other";
    fs::create_directories(other / "Dms" / "Wizard" / "english");
    WriteBytes(other / "setup.ini", "SetVer\r\n");
    fs::current_path(other);
  }
  bool windowShown = false;
  // Runs only if a window appears after all; the click on Exit then lets the test fail instead of
  // hang.
  standin::SetInputHook([&] {
    windowShown = true;
    standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), IDC_EXIT);
    return true;
  });
  int token = 0;
  EXPECT_EQ(AppMain(&token), 0);
  EXPECT_FALSE(windowShown);
  EXPECT_EQ(ReadBytes(inst.log()), firstLog);
  EXPECT_FALSE(fs::exists(root.path() / "other" / "instal.log"));
  // Comes after the checks, as the first start has to hold the upgrade until they are made.
  WriteBytes(done, "");
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The first start could finish its log as usual, so the second one did not take it away.
  EXPECT_EQ(Lines(ReadBytes(inst.log())).back(), "Exit Requested");
}

INSTANTIATE_TEST_SUITE_P(Table, SecondStart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "SamePackage" : "SameEngine";
                         });

}  // namespace
