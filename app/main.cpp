// The entry: the main window runs modally, then the message loop ends on the
// quit message, whose code is the exit code. A quiet switch runs the upgrade
// with no window.
#include "main_dialog.h"
#include "messages.h"
#include "platform.h"
#include "quiet_mode.h"
#include "startup_checks.h"

namespace {
int RunWindow(const MessageCatalogue& catalogue, LogCopy* logCopy) {
  // A second start on the same package or engine leaves the running one,
  // and its log, alone.
  const UpgradeClaim claim = ClaimUpgrade();
  if (!claim.ours) {
    ShowRunningUpgrade(claim);
    return 0;
  }
  ShowMainDialog(catalogue, claim, logCopy);
  plat::Message msg;
  int quitCode = 0;
  while (plat::GetNextMessage(msg, &quitCode)) {
    plat::TranslateMessage(msg);
    plat::DispatchToWindow(msg);
  }
  return quitCode;
}
}  // namespace

int AppMain(plat::InstanceHandle instance) {
  const MessageCatalogue catalogue(instance);
  return RunCommandLine(catalogue, ReadCommandLine(plat::ProgramArguments()),
                        RunWindow);
}
