// The entry: the main window runs modally, then the message loop ends on the
// quit message, whose code is the exit code. A quiet switch runs the upgrade
// with no window.
#include "main_dialog.h"
#include "messages.h"
#include "platform.h"
#include "quiet_mode.h"
#include "startup_checks.h"

namespace {
int RunWindow() {
  // A second start on the same package or engine leaves the running one,
  // and its log, alone.
  if (ClaimUpgrade() == UpgradeClaim::RunningElsewhere) {
    ShowRunningUpgrade();
    return 0;
  }
  ShowMainDialog();
  plat::Message msg;
  int quitCode = 0;
  while (plat::GetMessage(msg, &quitCode)) {
    plat::TranslateMessage(msg);
    plat::DispatchMessage(msg);
  }
  return quitCode;
}
}  // namespace

int AppMain(plat::InstanceHandle instance) {
  SetInstanceHandle(instance);
  return RunCommandLine(ReadCommandLine(plat::ProgramArguments()), RunWindow);
}
