#include "main_dialog.h"

#include <chrono>
#include <string>

#include "file_operations.h"
#include "install_log.h"
#include "messages.h"
#include "resource_ids.h"
#include "run_report.h"
#include "script_runner.h"
#include "startup_checks.h"

namespace {
plat::WindowHandle g_mainDialog = nullptr;
plat::WindowHandle g_proceedButton = nullptr;
// Before the run the window is not shown yet: a status goes straight in.
bool g_runStarted = false;

// During a step the window handles no message, so the box is repainted from
// the step, but at most this often: each repaint costs more than a small
// copy.
using Clock = std::chrono::steady_clock;
constexpr Clock::duration kRepaintInterval = std::chrono::milliseconds(250);
Clock::time_point g_lastRepaint{};
std::string g_pendingStatus;
bool g_hasPendingStatus = false;

void PaintStatus(const std::string& text, Clock::time_point now) {
  plat::SetDlgItemText(g_mainDialog, IDC_STATUS_BOX, text);
  plat::UpdateWindow(plat::GetDlgItem(g_mainDialog, IDC_STATUS_BOX));
  g_lastRepaint = now;
  g_hasPendingStatus = false;
}

void ShowStatus(int /*id*/, const std::string& text) {
  if (!g_runStarted) {
    plat::SetDlgItemText(g_mainDialog, IDC_STATUS_BOX, text);
    return;
  }
  const Clock::time_point now = Clock::now();
  if (now - g_lastRepaint < kRepaintInterval) {
    // Replaced before anyone could see it, unless it is still the latest
    // when the window next handles messages.
    g_pendingStatus = text;
    g_hasPendingStatus = true;
    return;
  }
  PaintStatus(text, now);
}

void RepaintStatus(Repaint when) {
  if (when == Repaint::WhenDue) {
    if (!g_hasPendingStatus) return;
    const Clock::time_point now = Clock::now();
    if (now - g_lastRepaint >= kRepaintInterval)
      PaintStatus(g_pendingStatus, now);
    return;
  }
  if (g_hasPendingStatus) {
    plat::SetDlgItemText(g_mainDialog, IDC_STATUS_BOX, g_pendingStatus);
    g_hasPendingStatus = false;
  }
  plat::UpdateWindow(g_mainDialog);
}

// Messages handled between two steps: a fixed number of non-waiting tries.
constexpr int kPumpAttempts = 50;

void PumpMessages() {
  for (int attempt = 0; attempt < kPumpAttempts; ++attempt) {
    plat::Message msg;
    if (plat::PeekMessage(msg)) {
      plat::TranslateMessage(msg);
      plat::DispatchMessage(msg);
    }
  }
}

intptr_t OnInitDialog(plat::WindowHandle dialog) {
  g_mainDialog = dialog;
  PublishUpgradeWindow(dialog, true);
  plat::SetWindowText(dialog, LookUpMessage(kMsgTitle));
  g_proceedButton = plat::GetDlgItem(dialog, IDC_PROCEED);
  plat::SetDlgItemText(dialog, IDC_STATUS_BOX,
                       LookUpMessage(kMsgInitialisation));
  if (RunStartupChecks()) plat::EnableWindow(g_proceedButton, true);
  return 1;
}

intptr_t OnExit(int id) {
  LogLine("Files copied : ", FilesCopied());
  LogLine("Exit Requested");
  PublishUpgradeWindow(g_mainDialog, false);
  plat::EndDialog(g_mainDialog, id);
  install_log::Close();
  plat::PostQuitMessage(0);
  return 1;
}

intptr_t OnProceed() {
  LogLine("Proceed !!!");
  // Disabling the focused button leaves no focus during the run, so no key
  // acts: the run's pump hands keys to the focused control, with no dialog
  // keyboard handling.
  plat::EnableWindow(g_proceedButton, false);
  g_runStarted = true;
  ProcessScriptFile();
  // Without a focus Escape would no longer reach the dialog.
  plat::FocusControl(g_mainDialog, IDC_EXIT);
  return 1;
}

intptr_t OnAbout() {
  LogLine("About Requested");
  plat::DialogBox(InstanceHandle(), IDD_ABOUT_DIALOG, g_mainDialog,
                  AboutDialogProc);
  return 1;
}
}  // namespace

void ShowMainDialog() {
  SetRunReport({ShowStatus, RepaintStatus, PumpMessages});
  const intptr_t result = plat::DialogBox(InstanceHandle(), IDD_MAIN_DIALOG,
                                          nullptr, MainDialogProc);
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
