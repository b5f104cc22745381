#include "startup_checks.h"

#include <gtest/gtest.h>

#include "resource_ids.h"
#include "standin.h"
#include "test_support.h"

namespace {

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

struct Outcome {
  const char* name;
  std::function<void(Installation&)> arrange;
  std::string status;
  bool proceed;
  std::vector<std::string> logAfterDirectories;  // empty: no log at all
};

std::string Subkey(const char* name) {
  return std::string(name) + "\\shell\\open\\command";
}

const std::vector<Outcome>& Outcomes() {
  static const std::vector<Outcome> outcomes = {
      {"Ready",
       [](Installation&) {},
       "Ready",
       true,
       {"Language found in lang.ndx : english", "Veltrana version found : 150",
        "Installation ready"}},
      {"NotRegistered",
       [](Installation& i) {
         RegisterEngine(i.root / "registry.txt", Subkey("tavo_file"), "");
       },
       "Initialisation Failed. Unable to find Tavo path",
       false,
       {}},
      {"CommandWithoutBackslash",
       [](Installation& i) {
         RegisterEngine(i.root / "registry.txt", Subkey("tavo_file"),
                        "tavo.exe %1");
       },
       "Initialisation Failed. Unable to find Tavo path",
       false,
       {}},
      {"CommandTooLong",
       [](Installation& i) {
         RegisterEngine(i.root / "registry.txt", Subkey("tavo_file"),
                        "C:\\" + std::string(300, 'x'));
       },
       "Initialisation Failed. Unable to find Tavo path",
       false,
       {}},
      {"RegisteredOnlyAsAutoFile",
       [](Installation& i) {
         RegisterEngine(i.root / "registry.txt", Subkey("tvm_auto_file"),
                        WinPath(i.engine / "tavo.exe") + " %1");
       },
       "Ready",
       true,
       {"Language found in lang.ndx : english", "Veltrana version found : 150",
        "Installation ready"}},
      {"NoLanguageIndex",
       [](Installation& i) { fs::remove(i.wizard / "Models" / "lang.ndx"); },
       "Initialisation Failed. Veltrana not properly installed",
       false,
       {"lang.ndx not found"}},
      {"EmptyLanguageIndex",
       [](Installation& i) {
         WriteBytes(i.wizard / "Models" / "lang.ndx", " \r\n\t");
       },
       "Initialisation Failed. Veltrana not properly installed",
       false,
       {"Bad lang.ndx"}},
      {"LanguageNotInPackage",
       [](Installation& i) {
         WriteBytes(i.wizard / "Models" / "lang.ndx", "french italian");
       },
       "Language not available in this upgrade",
       false,
       {"Language found in lang.ndx : french",
        "Language french not available"}},
      {"NoVersionFile",
       [](Installation& i) { fs::remove(i.wizard / "veltrana.ver"); },
       "Initialisation Failed. Veltrana not properly installed",
       false,
       {"Language found in lang.ndx : english", "veltrana.ver not found"}},
      {"NoPositiveVersion",
       [](Installation& i) {
         WriteBytes(i.wizard / "veltrana.ver", "version -4 Version 150");
       },
       "Initialisation Failed. Veltrana not properly installed",
       false,
       {"Language found in lang.ndx : english", "Bad version number : 0"}},
      {"AlreadyUpgraded",
       [](Installation& i) {
         WriteBytes(i.wizard / "veltrana.ver", "version 120 version 151 ");
       },
       "Installed version already ok",
       false,
       {"Language found in lang.ndx : english",
        "Veltrana version already ok : version found : 151"}},
      {"NoScript",
       [](Installation& i) { fs::remove(i.package / "setup.ini"); },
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
  Installation inst = MakeInstallation(root.path());
  WriteBytes(inst.log(), "earlier run\r\n");
  outcome.arrange(inst);

  std::string status;
  bool proceed = true;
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
  std::vector<std::string> expected = {
      "R\xE9pertoire d'installation de Tavo '" + WinPath(inst.engine) + "'",
      "R\xE9pertoire de source de l'update '" + WinPath(inst.package) + "'"};
  expected.insert(expected.end(), outcome.logAfterDirectories.begin(),
                  outcome.logAfterDirectories.end());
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

TEST(StartupChecks, EngineDirEndsAtTheLastBackslashOfTheWholeCommand) {
  TempDir root;
  Installation inst = MakeInstallation(root.path());
  // The arguments hold a backslash: the folder ends inside them.
  RegisterEngine(inst.root / "registry.txt", Subkey("tavo_file"),
                 "\"" + WinPath(inst.engine / "tavo.exe") +
                     "\" /dir:" + WinPath(inst.engine) + "\\x");
  RunProgram({ClickNow(IDC_EXIT)});
  EXPECT_EQ(EngineDir(),
            WinPath(inst.engine) + "\\tavo.exe\" /dir:" + WinPath(inst.engine));
  EXPECT_EQ(Lines(ReadBytes(inst.log())).front(),
            "R\xE9pertoire d'installation de Tavo '" + EngineDir() + "'");
}

TEST(StartupChecks, LogThatCannotBeCreatedChangesNothingElse) {
  TempDir root;
  Installation inst = MakeInstallation(root.path());
  fs::create_directories(inst.log());  // a folder in the way, even for root
  std::string status;
  RunProgram({{[] { return true; },
               [&] {
                 status = MainStatus();
                 standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), IDC_EXIT);
               }}});
  EXPECT_EQ(status, "Ready");
  EXPECT_TRUE(fs::is_directory(inst.log()));
  EXPECT_TRUE(fs::is_empty(inst.log()));
}

}  // namespace
