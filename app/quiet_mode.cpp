#include "quiet_mode.h"

#include <cctype>

#include "platform.h"
#include "run.h"
#include "script_runner.h"
#include "startup_checks.h"

namespace {

// Nobody watches: only the last status counts, for the exit code.
class LastStatus final : public RunReport {
 public:
  void Status(MessageId id, const std::string& /*text*/) override {
    last_ = id;
  }
  int ExitCode() const {
    return last_ == MessageId::Done ? kQuietDone : NumberOf(last_);
  }

 private:
  MessageId last_ = MessageId::Initialisation;
};

bool SameSwitch(const std::string& given, const char* known) {
  std::string a;
  std::string b(known);
  for (const char c : given)
    a.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (char& c : b)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == b;
}

bool IsQuietSwitch(const std::string& word) {
  return SameSwitch(word, "/quiet") || SameSwitch(word, "/silent") ||
         SameSwitch(word, "/S");
}

void ShowUsage(const MessageCatalogue& catalogue) {
  plat::MessageBox(
      "veltrana-upgrade.exe [/quiet | /silent | /S] [/?]\n\n"
      "Started from the upgrade package's folder.\n\n"
      "Without a switch: the window, as usual.\n"
      "/quiet, /silent, /S: no window; the upgrade runs at once when the "
      "start-up checks end with \"Ready\", and instal.log is written as in a "
      "window run.\n"
      "/?: this box.\n\n"
      "Exit code: 0 when the upgrade ended with \"Done\"; otherwise the "
      "number of the last status (111 to 130, see the README); 1 for an "
      "unknown switch; 2 when another upgrade runs on the same package or "
      "engine.",
      catalogue.Text(MessageId::Title));
}

}  // namespace

int RunQuiet(const MessageCatalogue& catalogue) {
  // Nobody is at the screen to see the other window come to the front; the
  // code says it, and the other run's log is left alone.
  if (!ClaimUpgrade().ours) return kQuietRunningElsewhere;
  LastStatus report;
  Run run(catalogue, report);
  StartupResult checks = RunStartupChecks(run);
  if (checks.ready()) {
    run.Log("Proceed !!!");
    ProcessScriptFile(run, checks.installation);
  }
  // What Exit writes.
  run.Log("Files copied : ", run.filesCopied());
  run.Log("Exit Requested");
  run.log().Close();
  return report.ExitCode();
}

int RunWithSwitches(const MessageCatalogue& catalogue,
                    const std::vector<std::string>& switches) {
  bool quiet = false;
  bool usage = false;
  bool unknown = false;
  for (const std::string& word : switches) {
    if (IsQuietSwitch(word))
      quiet = true;
    else if (word == "/?")
      usage = true;
    else
      unknown = true;
  }
  if (unknown) {
    // Nobody is at the screen to close a box in a quiet run.
    if (!quiet) ShowUsage(catalogue);
    return kQuietUnknownSwitch;
  }
  if (usage) {
    ShowUsage(catalogue);
    return kQuietDone;
  }
  return RunQuiet(catalogue);
}
