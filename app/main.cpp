// The entry: the main window runs modally, then the message loop ends on the
// quit message, whose code is the exit code. With switches there is no
// window: the quiet run or the usage box.
#include "main_dialog.h"
#include "messages.h"
#include "platform.h"
#include "quiet_mode.h"
#include "startup_checks.h"

int AppMain(plat::InstanceHandle instance) {
  const MessageCatalogue catalogue(instance);
  const std::vector<std::string> switches = plat::ProgramArguments();
  if (!switches.empty()) return RunWithSwitches(catalogue, switches);
  // A second start on the same package or engine leaves the running one,
  // and its log, alone.
  const UpgradeClaim claim = ClaimUpgrade();
  if (!claim.ours) {
    ShowRunningUpgrade(claim);
    return 0;
  }
  ShowMainDialog(catalogue, claim);
  plat::Message msg;
  int quitCode = 0;
  while (plat::GetMessage(msg, &quitCode)) {
    plat::TranslateMessage(msg);
    plat::DispatchMessage(msg);
  }
  return quitCode;
}
