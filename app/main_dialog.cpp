#include "main_dialog.h"

#include <string>

#include "file_operations.h"
#include "install_log.h"
#include "messages.h"
#include "resource_ids.h"
#include "script_runner.h"
#include "startup_checks.h"

namespace {
plat::InstanceHandle g_instance = nullptr;
plat::WindowHandle g_mainDialog = nullptr;
plat::WindowHandle g_proceedButton = nullptr;

intptr_t OnInitDialog(plat::WindowHandle dialog) {
  g_mainDialog = dialog;
  plat::SetWindowText(dialog, LookUpMessage(kMsgTitle));
  g_proceedButton = plat::GetDlgItem(dialog, IDC_PROCEED);
  plat::SetDlgItemText(dialog, IDC_STATUS_BOX,
                       LookUpMessage(kMsgInitialisation));
  RunStartupChecks(dialog);
  return 1;
}

intptr_t OnExit(int id) {
  LogLine("Files copied : ", FilesCopied());
  LogLine("Exit Requested");
  plat::EndDialog(g_mainDialog, id);
  install_log::Close();
  plat::PostQuitMessage(0);
  return 1;
}

intptr_t OnProceed() {
  LogLine("Proceed !!!");
  // Disabling the focused button would leave no focus, and Escape would
  // then no longer reach the dialog.
  plat::FocusControl(g_mainDialog, IDC_EXIT);
  plat::EnableWindow(g_proceedButton, false);
  ProcessScriptFile();
  return 1;
}

intptr_t OnAbout() {
  LogLine("About Requested");
  plat::DialogBox(g_instance, IDD_ABOUT_DIALOG, g_mainDialog, AboutDialogProc);
  return 1;
}
}  // namespace

void SetInstanceHandle(plat::InstanceHandle instance) { g_instance = instance; }
plat::InstanceHandle InstanceHandle() { return g_instance; }
plat::WindowHandle MainDialogHandle() { return g_mainDialog; }
plat::WindowHandle ProceedButtonHandle() { return g_proceedButton; }

void ShowMainDialog() {
  const intptr_t result =
      plat::DialogBox(g_instance, IDD_MAIN_DIALOG, nullptr, MainDialogProc);
  int quitCode = 0;
  if (result == -1) {
    // One line, at most 254 characters, as the box shows it.
    const std::string text =
        plat::FormatSystemMessage(plat::GetLastError(), true, 255);
    plat::MessageBox(text, "showdialog");
    quitCode = 1;
  } else if (result == 0) {
    plat::MessageBox(LookUpMessage(kMsgInternalError),
                     LookUpMessage(kMsgTitle));
    quitCode = 1;
  }
  plat::PostQuitMessage(quitCode);
}

intptr_t MainDialogProc(plat::WindowHandle dialog, unsigned message,
                        uintptr_t wParam, intptr_t /*lParam*/) {
  if (message == plat::kMsgInitDialog) return OnInitDialog(dialog);
  if (message != plat::kMsgCommand) return 0;
  // The notification code in the high word is never looked at.
  const int id = static_cast<int>(wParam & 0xFFFF);
  switch (id) {
    case plat::kIdOk:
    case plat::kIdCancel:
    case IDC_EXIT:
      return OnExit(id);
    case IDC_PROCEED:
      return OnProceed();
    case IDC_ABOUT:
      return OnAbout();
    default:
      return 0;
  }
}

intptr_t AboutDialogProc(plat::WindowHandle dialog, unsigned message,
                         uintptr_t wParam, intptr_t /*lParam*/) {
  if (message == plat::kMsgInitDialog) return 1;
  if (message == plat::kMsgCommand) {
    const int id = static_cast<int>(wParam & 0xFFFF);
    if (id == plat::kIdOk || id == plat::kIdCancel) {
      plat::EndDialog(dialog, id);
      return 1;
    }
  }
  return 0;
}
