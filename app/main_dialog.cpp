#include "main_dialog.h"

#include <chrono>
#include <string>

#include "files_in_use.h"
#include "installation.h"
#include "resource_ids.h"
#include "run.h"
#include "script_runner.h"

namespace {
// During a step the window handles no message, so the box is repainted from
// the step, but at most this often: each repaint costs more than a small
// copy.
using Clock = std::chrono::steady_clock;
constexpr Clock::duration kRepaintInterval = std::chrono::milliseconds(250);

// Messages handled between two steps: a fixed number of non-waiting tries.
constexpr int kPumpAttempts = 50;

// One opening of MainDialog: the run it serves and what the window holds.
class MainWindow final : public RunReport {
 public:
  MainWindow(const MessageCatalogue& catalogue, const UpgradeClaim& claim,
             RunClock clock)
      : catalogue_(catalogue),
        claim_(claim),
        run_(catalogue, *this, std::move(clock)) {}

  void CopyLogTo(LogCopy* copy) {
    run_.log().CopyTo(copy);
    if (copy != nullptr) options_.ownFiles.push_back(copy->path());
  }
  intptr_t OnInitDialog(plat::WindowHandle dialog);
  intptr_t OnExit(int id);
  intptr_t OnProceed();
  intptr_t OnAbout();

  void Status(MessageId id, const std::string& text) override;
  void RepaintStatus(Repaint when) override;
  void HandleMessages() override;

 private:
  void PaintStatus(const std::string& text, Clock::time_point now);

  const MessageCatalogue& catalogue_;
  const UpgradeClaim& claim_;
  Run run_;
  StartupOptions options_;
  Installation installation_;
  plat::WindowHandle dialog_ = nullptr;
  plat::WindowHandle proceedButton_ = nullptr;
  // Before the run the window is not shown yet: a status goes straight in.
  bool runStarted_ = false;
  Clock::time_point lastRepaint_{};
  std::string pendingStatus_;
  bool hasPendingStatus_ = false;
};

void MainWindow::PaintStatus(const std::string& text, Clock::time_point now) {
  plat::SetControlText(dialog_, IDC_STATUS_BOX, text);
  plat::UpdateWindow(plat::GetDlgItem(dialog_, IDC_STATUS_BOX));
  lastRepaint_ = now;
  hasPendingStatus_ = false;
}

void MainWindow::Status(MessageId /*id*/, const std::string& text) {
  if (!runStarted_) {
    plat::SetControlText(dialog_, IDC_STATUS_BOX, text);
    return;
  }
  const Clock::time_point now = run_.Now();
  if (now - lastRepaint_ < kRepaintInterval) {
    // Replaced before anyone could see it, unless it is still the latest
    // when the window next handles messages.
    pendingStatus_ = text;
    hasPendingStatus_ = true;
    return;
  }
  PaintStatus(text, now);
}

void MainWindow::RepaintStatus(Repaint when) {
  if (when == Repaint::WhenDue) {
    if (!hasPendingStatus_) return;
    const Clock::time_point now = run_.Now();
    if (now - lastRepaint_ >= kRepaintInterval)
      PaintStatus(pendingStatus_, now);
    return;
  }
  if (hasPendingStatus_) {
    plat::SetControlText(dialog_, IDC_STATUS_BOX, pendingStatus_);
    hasPendingStatus_ = false;
  }
  plat::UpdateWindow(dialog_);
}

void MainWindow::HandleMessages() {
  for (int attempt = 0; attempt < kPumpAttempts; ++attempt) {
    plat::Message msg;
    if (plat::PeekNextMessage(msg)) {
      plat::TranslateMessage(msg);
      plat::DispatchToWindow(msg);
    }
  }
}

intptr_t MainWindow::OnInitDialog(plat::WindowHandle dialog) {
  dialog_ = dialog;
  PublishUpgradeWindow(claim_, dialog, true);
  plat::SetCaption(dialog, catalogue_.Text(MessageId::Title));
  proceedButton_ = plat::GetDlgItem(dialog, IDC_PROCEED);
  plat::SetControlText(dialog, IDC_STATUS_BOX,
                       catalogue_.Text(MessageId::Initialisation));
  StartupResult checks = RunStartupChecks(run_, options_);
  installation_ = std::move(checks.installation);
  if (checks.ready()) {
    // A file in use is named at once; Proceed probes again once it is closed.
    ReportFilesInUse(run_, installation_);
    plat::EnableWindow(proceedButton_, true);
  }
  return 1;
}

intptr_t MainWindow::OnExit(int id) {
  run_.Log("Files copied : ", run_.filesCopied());
  run_.Log("Exit Requested");
  PublishUpgradeWindow(claim_, dialog_, false);
  plat::EndDialog(dialog_, id);
  run_.log().Close();
  plat::PostQuitMessage(0);
  return 1;
}

intptr_t MainWindow::OnProceed() {
  run_.Log("Proceed !!!");
  // Nothing is changed while a file of the engine is in use: its status
  // stays, and Proceed with it, for the user to close the program and try
  // again.
  if (ReportFilesInUse(run_, installation_)) {
    run_.Log("Upgrade not started : files in use");
    return 1;
  }
  // Disabling the focused button leaves no focus during the run, so no key
  // acts: the run's pump hands keys to the focused control, with no dialog
  // keyboard handling.
  plat::EnableWindow(proceedButton_, false);
  runStarted_ = true;
  ProcessScriptFile(run_, installation_);
  // Without a focus Escape would no longer reach the dialog.
  plat::FocusControl(dialog_, IDC_EXIT);
  return 1;
}

intptr_t MainWindow::OnAbout() {
  run_.Log("About Requested");
  plat::RunDialog(catalogue_.instance(), IDD_ABOUT_DIALOG, dialog_,
                  AboutDialogProc);
  return 1;
}
}  // namespace

void ShowMainDialog(const MessageCatalogue& catalogue,
                    const UpgradeClaim& claim, LogCopy* logCopy,
                    RunClock clock) {
  MainWindow window(catalogue, claim, std::move(clock));
  window.CopyLogTo(logCopy);
  const intptr_t result = plat::RunDialog(catalogue.instance(), IDD_MAIN_DIALOG,
                                          nullptr, MainDialogProc, &window);
  int quitCode = 0;
  if (result == -1) {
    // One line, at most 254 characters, as the box shows it.
    const std::string text =
        plat::FormatSystemMessage(plat::GetLastError(), true, 255);
    plat::ShowMessageBox(text, "showdialog");
    quitCode = 1;
  } else if (result == 0) {
    plat::ShowMessageBox(catalogue.Text(MessageId::InternalError),
                         catalogue.Text(MessageId::Title));
    quitCode = 1;
  }
  plat::PostQuitMessage(quitCode);
}

intptr_t MainDialogProc(plat::WindowHandle dialog, unsigned message,
                        uintptr_t wParam, intptr_t lParam) {
  // The window of the ShowMainDialog call that runs this dialog comes with
  // the init message; the platform keeps it for the later ones.
  auto* window = static_cast<MainWindow*>(message == plat::kMsgInitDialog
                                              ? reinterpret_cast<void*>(lParam)
                                              : plat::DialogUser(dialog));
  if (window == nullptr) return 0;
  if (message == plat::kMsgInitDialog) return window->OnInitDialog(dialog);
  if (message != plat::kMsgCommand) return 0;
  // The notification code in the high word is never looked at.
  const int id = static_cast<int>(wParam & 0xFFFF);
  switch (id) {
    case plat::kIdOk:
    case plat::kIdCancel:
    case IDC_EXIT:
      return window->OnExit(id);
    case IDC_PROCEED:
      return window->OnProceed();
    case IDC_ABOUT:
      return window->OnAbout();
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
