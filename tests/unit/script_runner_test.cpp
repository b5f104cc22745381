#include "script_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "resource_ids.h"
#include "run_report.h"
#include "standin.h"
#include "startup_checks.h"
#include "test_support.h"

namespace {

struct ScriptCase {
  const char* name;
  std::string script;
  std::string finalStatus;
  int lastError;
  std::function<void(InstallationOnDisk&)> arrange = [](InstallationOnDisk&) {};
  std::function<void(const InstallationOnDisk&)> check =
      [](const InstallationOnDisk&) {};
};

const std::string kEntry = "version 151\r\nname Veltrana\\ v.\\ 1.51\r\n";

const std::vector<ScriptCase>& Cases() {
  static const std::vector<ScriptCase> cases = {
      {"Empty", "", "Done", 126},
      {"WhiteSpaceOnly", " \r\n\t\r\n", "Done", 126},
      {"LastWordIsAKeyword", "SetVer", "Done", 126, [](InstallationOnDisk&) {},
       [](const InstallationOnDisk& i) {
         EXPECT_EQ(ReadBytes(i.wizard / "veltrana.ver"),
                   "version 150\r\n" + kEntry);
       }},
      {"MissingArgument", "Copy\r\n", "Invalid number of arguments Copy  ",
       121},
      {"MissingSecondArgument", "RenameLang a\r\n",
       "Invalid number of arguments RenameLang a ", 121},
      {"TwoCommandsOnALine", "MoveMenu SetVer\r\n", "Done", 126,
       [](InstallationOnDisk& i) {
         fs::create_directories(i.wizard / "Menu" / "english");
       },
       [](const InstallationOnDisk& i) {
         EXPECT_TRUE(fs::is_directory(i.wizard / "english" / "Menu"));
         EXPECT_EQ(ReadBytes(i.wizard / "veltrana.ver"),
                   "version 150\r\n" + kEntry);
       }},
      {"KeywordTakenAsArgument", "Copy SetVer\r\n", "Done", 126,
       [](InstallationOnDisk&) {},
       [](const InstallationOnDisk& i) {
         EXPECT_EQ(ReadBytes(i.wizard / "veltrana.ver"), "version 150\r\n");
       }},
      {"WrongCase", "copy Dms\\*\r\n", "Unknown command copy  ", 120},
      {"NotAKeyword", "SetVer\r\n# comment\r\n", "Unknown command #  ", 120},
      {"CopyWizard", "CopyWizard x.ini\r\n",
       "Unknown command CopyWizard x.ini ", 120},
      {"Text", "Text hello\r\n", "Unknown command Text hello ", 120},
      {"TextFile", "TextFile a.txt\r\n", "Unknown command TextFile a.txt ",
       120},
      {"FailureAfterSuccess", "SetVer\r\nMoveMenu\r\nSetVer\r\n",
       "Cannot move or rename file or folder MoveMenu  ", 128,
       [](InstallationOnDisk&) {},
       [](const InstallationOnDisk& i) {
         // The first command's effect stays; the third never ran.
         EXPECT_EQ(ReadBytes(i.wizard / "veltrana.ver"),
                   "version 150\r\n" + kEntry);
       }},
      {"CommandOverSeveralLines", "RenameLang\r\n  old\r\n\r\n new", "Done",
       126,
       [](InstallationOnDisk& i) {
         WriteBytes(i.wizard / "english" / "old", "x");
       },
       [](const InstallationOnDisk& i) {
         EXPECT_TRUE(fs::exists(i.wizard / "english" / "new"));
       }},
  };
  return cases;
}

class ScriptRun : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptRun, EndsWithItsStatusAndClosingLines) {
  const ScriptCase& c = GetParam();
  standin::SetUiLanguage("en");
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", c.script);
  c.arrange(inst);
  EXPECT_EQ(ProceedAndExit(), c.finalStatus);
  std::vector<std::string> lines = Lines(ReadBytes(inst.log()));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4],
            "ProcessScriptFile: lastError = " + std::to_string(c.lastError));
  EXPECT_EQ(lines[lines.size() - 3], "ProcessScriptFile: " + c.finalStatus);
  c.check(inst);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptRun, ::testing::ValuesIn(Cases()),
                         [](const auto& p) {
                           return std::string(p.param.name);
                         });

TEST(ScriptRun, FinalStatusIsCutAt1023AndLoggedAsShown) {
  TempDir root;
  const std::string word(2000, 'w');
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "Text " + word);
  const std::string shown = ProceedAndExit();
  ASSERT_EQ(shown.size(), 1023u);
  EXPECT_EQ(shown.substr(0, 21), "Unknown command Text ");
  const std::vector<std::string> lines = Lines(ReadBytes(inst.log()));
  EXPECT_EQ(lines[lines.size() - 3], "ProcessScriptFile: " + shown);
}

TEST(ScriptRun, StatusesAreInTheUserLanguage) {
  standin::SetUiLanguage("it");
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "SetVer MoveMenu");
  const std::string shown = ProceedAndExit();
  EXPECT_EQ(shown,
            "Impossibile spostare o rinominare file o cartella MoveMenu  ");
}

// Time for the window's run that passes only when the test says: what the
// box shows then depends on the copy's own steps, not on how busy the
// machine is. It starts an hour in, as a steady clock that has run a while.
class TestClock {
 public:
  using Clock = std::chrono::steady_clock;
  RunClock Function() {
    return
        [this] { return Clock::time_point(std::chrono::hours(1)) + Elapsed(); };
  }
  void Advance(Clock::duration by) { ticks_ += by.count(); }
  Clock::duration Elapsed() const { return Clock::duration(ticks_.load()); }

 private:
  // Advanced from the copy's threads too.
  std::atomic<Clock::rep> ticks_{0};
};

long long Quarters(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed)
             .count() /
         250;
}

// A long copy: the box is repainted as the files go by, but not for every
// file, and it holds the latest status whenever the window handles messages.
// Each read of a copy takes a millisecond.
TEST(StatusBox, LongStepRepaintsAtMostFourTimesASecondAndEndsOnLatest) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(
      root.path(), "version 150\r\n", "Copy Many\\*\r\nCopy Last\\*\r\n");
  for (int i = 0; i < 3000; ++i)
    WriteBytes(inst.package / "Many" / ("f" + std::to_string(i) + ".dat"), "x");
  WriteBytes(inst.package / "Last" / "z.dat", "z");
  fs::create_directories(inst.engine / "Partition" / "Many");
  fs::create_directories(inst.engine / "Partition" / "Last");

  TestClock clock;
  standin::SetReadHook([&](const std::string&, std::size_t wanted) {
    clock.Advance(std::chrono::milliseconds(1));
    return wanted;
  });
  std::vector<std::string> seenBetweenSteps;
  std::chrono::steady_clock::duration took{};
  int repaints = 0;
  RunWindowOnClock(
      {ClickWhenReady(IDC_PROCEED),
       {[&] {
          if (!standin::WaitingForInput() && MainStatus() != "Ready") {
            if (seenBetweenSteps.empty() ||
                seenBetweenSteps.back() != MainStatus())
              seenBetweenSteps.push_back(MainStatus());
          }
          return RunFinished();
        },
        [&] {
          took = clock.Elapsed();
          repaints = standin::RepaintCount();
          standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), IDC_EXIT);
        }}},
      clock.Function());
  standin::SetReadHook(nullptr);
  // Between the steps the box shows the last file of each step.
  const std::string partition = WinPath(inst.engine / "Partition");
  ASSERT_EQ(seenBetweenSteps.size(), 2u);
  EXPECT_EQ(seenBetweenSteps[0],
            "Copying file " + partition + "\\Many\\f999.dat");
  EXPECT_EQ(seenBetweenSteps[1], "Copying file " + partition + "\\Last\\z.dat");
  EXPECT_EQ(MainStatus(), "");  // the window is gone
  const long long quarters = Quarters(took);
  ASSERT_GE(quarters, 12) << "a read a millisecond, 3001 files";
  // One repaint per quarter of a second at most, plus one after each of the
  // two steps and one for the final status, when the window handles
  // messages; and the files are seen going by, not only after the step.
  EXPECT_LE(repaints, quarters + 1 + 3);
  EXPECT_GE(repaints, quarters / 2);
  const auto lines = Lines(ReadBytes(inst.log()));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.rfind("copy file ", 0) == 0;
                          }),
            3001);
}

// With no window the checks and the run report to whoever serves them: every
// status in order with its id, a repaint and a chance to handle messages
// after each step.
TEST(RunReport, ChecksAndRunReportWithoutAWindow) {
  TempDir root;
  InstallationOnDisk inst = MakeInstallation(root.path(), "version 150\r\n",
                                             "Copy a.txt\r\nSetVer\r\n");
  WriteBytes(inst.package / "a.txt", "a");
  class Seen final : public RunReport {
   public:
    void Status(MessageId id, const std::string& text) override {
      all.push_back(std::to_string(NumberOf(id)) + " " + text);
    }
    void RepaintStatus(Repaint when) override {
      if (when == Repaint::Now) all.push_back("repaint");
    }
    void HandleMessages() override { all.push_back("messages"); }
    std::vector<std::string> all;
  } report;
  const MessageCatalogue catalogue(nullptr);
  ::Run run(catalogue, report);
  StartupResult checks = RunStartupChecks(run);
  ASSERT_TRUE(checks.ready());
  EXPECT_EQ(ProcessScriptFile(run, checks.installation), StepResult::Continue);
  const std::vector<std::string>& seen = report.all;
  const std::string copied = WinPath(inst.engine / "Partition" / "a.txt");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "115 Ready", "122 Copying file " + copied, "repaint",
                      "messages", "repaint", "messages", "repaint", "messages",
                      "119 Done", "repaint"}));
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "a.txt"), "a");
}

// A large file after small ones, its copy held for a while: the box shows
// the large file's status within a quarter of a second, for the rest of the
// copy, and is repainted at most four times a second meanwhile. One byte a
// read, each read 40 ms: the copy lasts 1.6 s. Copied one file at a time,
// the window's thread does the reads, so what it paints follows from the
// time alone.
TEST(StatusBox, LongCopyShowsItsStatusWithinAQuarterOfASecond) {
  SavedVariable threads("VELTRANA_COPY_THREADS");
  ::setenv("VELTRANA_COPY_THREADS", "1", 1);
  TempDir root;
  InstallationOnDisk inst =
      MakeInstallation(root.path(), "version 150\r\n", "Copy Tree\\*\r\n");
  for (int i = 0; i < 5; ++i)
    WriteBytes(inst.package / "Tree" / "A" / ("f" + std::to_string(i) + ".dat"),
               "small");
  WriteBytes(inst.package / "Tree" / "Z.dat", std::string(40, 'z'));
  fs::create_directories(inst.engine / "Partition" / "Tree");
  const std::string large =
      "Copying file " + WinPath(inst.engine / "Partition" / "Tree" / "Z.dat");

  struct Sample {
    std::chrono::steady_clock::duration at;
    std::string painted;
  };
  std::vector<Sample> samples;
  TestClock clock;
  int repaintsAtStart = 0;
  standin::SetReadHook([&](const std::string& path, std::size_t) {
    if (!path.ends_with("Z.dat")) return std::size_t{1} << 20;
    const plat::WindowHandle main = standin::FindDialog(IDD_MAIN_DIALOG);
    if (samples.empty()) repaintsAtStart = standin::RepaintCount();
    samples.push_back({clock.Elapsed(), standin::PaintedStatus(main)});
    clock.Advance(std::chrono::milliseconds(40));
    return std::size_t{1};
  });
  int repaintsInHold = 0;
  std::chrono::steady_clock::duration held{};
  RunWindowOnClock(
      {ClickWhenReady(IDC_PROCEED),
       {[] { return RunFinished(); },
        [&] {
          held = clock.Elapsed();
          repaintsInHold = standin::RepaintCount() - repaintsAtStart;
          standin::Click(standin::FindDialog(IDD_MAIN_DIALOG), IDC_EXIT);
        }}},
      clock.Function());
  standin::SetReadHook(nullptr);
  ASSERT_GE(samples.size(), 40u);
  // No time passed before the large file: its status waits behind the
  // small files' painted a moment before. A copy that holds the box back
  // would still show the folder or a small file a quarter of a second on.
  EXPECT_NE(samples.front().painted, large);
  EXPECT_NE(samples.front().painted, "");
  for (const Sample& sample : samples) {
    if (sample.at >= std::chrono::milliseconds(250)) {
      EXPECT_EQ(sample.painted, large)
          << std::chrono::duration_cast<std::chrono::milliseconds>(sample.at)
                 .count()
          << " ms into the copy";
    }
  }
  // The step's own repaints, plus the one after the step and the final one.
  EXPECT_GE(repaintsInHold, 1);
  EXPECT_LE(repaintsInHold, Quarters(held) + 1 + 2);
  EXPECT_EQ(ReadBytes(inst.engine / "Partition" / "Tree" / "Z.dat"),
            std::string(40, 'z'));
}

}  // namespace
