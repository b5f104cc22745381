// The entry: the main window runs modally, then the message loop ends on the
// quit message, whose code is the exit code.
#include "main_dialog.h"
#include "messages.h"
#include "platform.h"

int AppMain(plat::InstanceHandle instance) {
  SetInstanceHandle(instance);
  ShowMainDialog();
  plat::Message msg;
  int quitCode = 0;
  while (plat::GetMessage(msg, &quitCode)) {
    plat::TranslateMessage(msg);
    plat::DispatchMessage(msg);
  }
  return quitCode;
}
