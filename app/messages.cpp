#include "messages.h"

#include <chrono>
#include <map>

#include "main_dialog.h"
#include "resource_ids.h"

std::string LookUpMessage(int id) {
  // A copy shows a status per file; the texts never change while we run.
  static std::map<int, std::string> cache;
  auto found = cache.find(id);
  if (found == cache.end())
    found = cache.emplace(id, plat::LoadString(InstanceHandle(), id,
                                               kStatusBufferSize))
                .first;
  return found->second;
}

namespace {
std::string Compose(int id, const std::string* detail) {
  std::string text = LookUpMessage(id);
  if (detail != nullptr) {
    text.push_back(' ');
    text.append(*detail);
  }
  if (text.size() > kStatusBufferSize - 1) text.resize(kStatusBufferSize - 1);
  return text;
}
}  // namespace

std::string SetStatus(plat::WindowHandle dialog, int id) {
  std::string text = Compose(id, nullptr);
  plat::SetDlgItemText(dialog, IDC_STATUS_BOX, text);
  return text;
}

std::string SetStatus(plat::WindowHandle dialog, int id,
                      const std::string& detail) {
  std::string text = Compose(id, &detail);
  plat::SetDlgItemText(dialog, IDC_STATUS_BOX, text);
  return text;
}

namespace {
// During a step the window handles no message, so the box is repainted here,
// but at most this often: each repaint costs more than a small copy.
using Clock = std::chrono::steady_clock;
constexpr Clock::duration kRepaintInterval = std::chrono::milliseconds(250);
Clock::time_point g_lastRepaint{};
std::string g_pendingStatus;
bool g_hasPendingStatus = false;

void ShowOnMainWindow(const std::string& text) {
  const Clock::time_point now = Clock::now();
  if (now - g_lastRepaint < kRepaintInterval) {
    // Replaced before anyone could see it, unless it is still the latest
    // when the window next handles messages.
    g_pendingStatus = text;
    g_hasPendingStatus = true;
    return;
  }
  plat::WindowHandle dialog = MainDialogHandle();
  plat::SetDlgItemText(dialog, IDC_STATUS_BOX, text);
  plat::UpdateWindow(plat::GetDlgItem(dialog, IDC_STATUS_BOX));
  g_lastRepaint = now;
  g_hasPendingStatus = false;
}
}  // namespace

std::string SetStatus(int id) {
  std::string text = Compose(id, nullptr);
  ShowOnMainWindow(text);
  return text;
}

std::string SetStatus(int id, const std::string& detail) {
  std::string text = Compose(id, &detail);
  ShowOnMainWindow(text);
  return text;
}

void FlushStatus() {
  if (!g_hasPendingStatus) return;
  plat::SetDlgItemText(MainDialogHandle(), IDC_STATUS_BOX, g_pendingStatus);
  g_hasPendingStatus = false;
}
