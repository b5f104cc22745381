#include "messages.h"

#include "main_dialog.h"
#include "resource_ids.h"

std::string LookUpMessage(int id) {
  return plat::LoadString(InstanceHandle(), id, kStatusBufferSize);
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

std::string SetStatus(int id) { return SetStatus(MainDialogHandle(), id); }

std::string SetStatus(int id, const std::string& detail) {
  return SetStatus(MainDialogHandle(), id, detail);
}
