/*
 * Runs the whole program against an installation built in a temporary folder and plays a user at
 * its main window. A script for RunProgram is a list of steps, a condition paired with an action,
 * and the actions look their window up afresh by resource id. What they see goes into local
 * variables that are checked once the program has ended, along with the exit code and the log. The
 * installation, the language and any forced failure must be set up before RunProgram is called.
 */
#include "main_dialog.h"

#include <gtest/gtest.h>

#include "resource_ids.h"
#include "standin.h"
#include "test_support.h"

namespace {

plat::WindowHandle Main() { return standin::FindDialog(IDD_MAIN_DIALOG); }
plat::WindowHandle About() { return standin::FindDialog(IDD_ABOUT_DIALOG); }

// Cuts the log after its first "Installation ready" line, so the tests compare only what the
// user's actions caused. It suits only runs that got that far.
std::vector<std::string> LogAfterStartup(const InstallationOnDisk& inst) {
  std::vector<std::string> lines = Lines(ReadBytes(inst.log()));
  const auto ready =
      std::find(lines.begin(), lines.end(), "Installation ready");
  EXPECT_NE(ready, lines.end());
  return {ready + 1, lines.end()};
}

struct Ending {
  const char* name;
  std::function<void()> act;
};

class MainWindowEnding : public ::testing::TestWithParam<Ending> {};

// Button, Escape, close box and a bare command must end alike: one pair of closing lines, exit
// code 0 and no main window left to find.
TEST_P(MainWindowEnding, WritesClosingLinesAndExitsWithZero) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  const int code =
      RunProgram({{[] { return MainProceedEnabled(); }, GetParam().act}});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(LogAfterStartup(inst),
            (std::vector<std::string>{"Files copied : 0", "Exit Requested"}));
  EXPECT_EQ(Main(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowEnding,
    ::testing::Values(
        Ending{"ExitButton", [] { standin::Click(Main(), IDC_EXIT); }},
        Ending{"Escape", [] { standin::PressEscape(Main()); }},
        Ending{"CloseBox", [] { standin::PressCloseBox(Main()); }},
        Ending{"IdOk",
               [] {
                 // The command is posted to the window directly, so this row needs no button with
                 // that id.
                 standin::PostMessage(Main(), plat::kMsgCommand, plat::kIdOk,
                                      0);
               }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MainWindow, OpensWithTitleAndIgnoresOtherCommands) {
  standin::SetUiLanguage("fr");
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  std::string caption;
  const int code = RunProgram({
      {[] { return MainProceedEnabled(); },
       [&] {
         caption = standin::GetText(Main(), 0);
         // Unknown ids and notification codes in the high word do nothing.
         standin::PostMessage(Main(), plat::kMsgCommand, 4242, 0);
       }},
      {[] { return true; },
       [] {
         // The low word is the Exit id and the high word is 1, so the value is 65536 more than the
         // id alone. The run must still end with code 0 and one "Exit Requested" line.
         standin::PostMessage(Main(), plat::kMsgCommand, (1u << 16) | IDC_EXIT,
                              0);
       }},
  });
  EXPECT_EQ(code, 0);
  // \xE0 is the Windows-1252 à; the blank after it ends the hex escape.
  EXPECT_EQ(caption, "Mise \xE0 jour Veltrana 1.51");
  EXPECT_EQ(LogAfterStartup(inst),
            (std::vector<std::string>{"Files copied : 0", "Exit Requested"}));
}

class AboutBox : public ::testing::TestWithParam<std::string> {};

TEST_P(AboutBox, HoldsTheMainWindowUntilClosed) {
  {
    TempDir root;
    InstallationOnDisk inst = MakeInstallation(root.path());
    bool aboutSeen = false;
    const std::string how = GetParam();
    const int code = RunProgram({
        ClickWhenReady(IDC_ABOUT),
        {[] { return About() != nullptr; },
         [&] {
           aboutSeen = standin::GetText(About(), 0) == "About";
           standin::Click(Main(), IDC_EXIT);  // dropped: the box is modal
           if (how == "ok") standin::Click(About(), plat::kIdOk);
           if (how == "escape") standin::PressEscape(About());
           if (how == "close") standin::PressCloseBox(About());
         }},
        {[] { return About() == nullptr; },
         [] { standin::Click(Main(), IDC_EXIT); }},
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(aboutSeen);
    // A single "Exit Requested" line, after "About Requested", shows that the click made while the
    // box was open left no trace.
    EXPECT_EQ(LogAfterStartup(inst),
              (std::vector<std::string>{"About Requested", "Files copied : 0",
                                        "Exit Requested"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Closers, AboutBox,
                         ::testing::Values("ok", "escape", "close"));

TEST(MainWindow, ProceedRunsOnceAndStaysDisabled) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "SetVer\r\n");
  // Starts at the value the check below rejects, so a step that never ran cannot pass for a
  // disabled button.
  bool enabledAfterRun = true;
  int focusAfterRun = 0;
  const int code = RunProgram({
      ClickWhenReady(IDC_PROCEED),
      {[] { return MainStatus() == "Done"; },
       [&] {
         enabledAfterRun = MainProceedEnabled();
         focusAfterRun = standin::FocusedControl(Main());
         standin::Click(Main(), IDC_PROCEED);  // dropped: disabled
       }},
      ClickNow(IDC_EXIT),
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(enabledAfterRun);
  EXPECT_EQ(focusAfterRun, IDC_EXIT);  // Escape still reaches the window
  EXPECT_EQ(
      LogAfterStartup(inst),
      (std::vector<std::string>{
          "Proceed !!!", "ProcessScriptFile: lastError = 126",
          "ProcessScriptFile: Done", "Files copied : 0", "Exit Requested"}));
  // The old version line stays first and the run's two lines follow it, with the blanks in the
  // name escaped by backslashes.
  EXPECT_EQ(ReadBytes(inst.wizard / "veltrana.ver"),
            "version 150\r\nversion 151\r\nname Veltrana\\ v.\\ 1.51\r\n");
}

TEST(MainWindow, EngineNotFoundWritesNoLogEvenOnAboutAndExit) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  RegisterEngine(inst.root / "registry.txt", "tavo_file\\shell\\open\\command",
                 "");
  // About and Exit each add a line to the log in the tests above; here neither may even create the
  // file.
  const int code = RunProgram({
      ClickWhenStatus("Initialisation Failed", IDC_ABOUT),
      {[] { return About() != nullptr; },
       [] { standin::Click(About(), plat::kIdOk); }},
      {[] { return About() == nullptr; },
       [] { standin::Click(Main(), IDC_EXIT); }},
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(inst.log()));
}

TEST(MainWindow, CreationFailureShowsSystemTextAndExitsWithOne) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path());
  // Must be armed before the program starts. The script is empty because no window opens for a
  // step to act on.
  standin::FailNextDialogCreation(plat::kErrorAccessDenied);
  const int code = RunProgram({});
  EXPECT_EQ(code, 1);
  ASSERT_EQ(standin::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(standin::ShownMessageBoxes()[0],
            "showdialog|" +
                plat::FormatSystemMessage(plat::kErrorAccessDenied, true, 255));
  EXPECT_EQ(standin::ShownMessageBoxes()[0].find('\n'), std::string::npos);
  EXPECT_FALSE(fs::exists(inst.log()));
}

TEST(MainWindow, SpaceDuringARunDoesNothingAndEscapeEndsTheProgramAfterIt) {
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "SetVer\r\nSetVer\r\n");
  bool pressed = false;
  // Not 0, because 0 is the value expected during the run and a skipped step must not match it.
  int focusDuringRun = -1;
  const int code = RunProgram({
      ClickWhenReady(IDC_PROCEED),
      {[] { return !standin::WaitingForInput(); },
       [&] {
         focusDuringRun = standin::FocusedControl(Main());
         // A Space that pressed Proceed would show below as a second "Proceed !!!" line.
         standin::PressSpace(Main());
         pressed = true;
       }},
      {[] { return RunFinished(); }, [] { standin::PressEscape(Main()); }},
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(focusDuringRun, 0);
  EXPECT_EQ(
      LogAfterStartup(inst),
      (std::vector<std::string>{
          "Proceed !!!", "ProcessScriptFile: lastError = 126",
          "ProcessScriptFile: Done", "Files copied : 0", "Exit Requested"}));
}

}  // namespace
