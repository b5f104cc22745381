/*
 * Loads the catalogue's texts, keeps them by id and reports them as statuses. The instance handle
 * must be set before the first look-up, since what that load gives is kept for the rest of the
 * process.
 */
#include "messages.h"

#include <map>

#include "run_report.h"

namespace {
plat::InstanceHandle g_instance = nullptr;
}  // namespace

void SetInstanceHandle(plat::InstanceHandle instance) { g_instance = instance; }
plat::InstanceHandle InstanceHandle() { return g_instance; }

std::string LookUpMessage(int id) {
  // A copy shows a status per file; the texts never change while we run.
  static std::map<int, std::string> cache;
  auto found = cache.find(id);
  if (found == cache.end())
    found =
        cache.emplace(id, plat::LoadString(g_instance, id, kStatusBufferSize))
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
  // Cuts from the end, so the detail goes first: 1000 bytes of text, the blank and 40 of detail
  // make 1041 and lose the last 18.
  if (text.size() > kStatusBufferSize - 1) text.resize(kStatusBufferSize - 1);
  return text;
}
}  // namespace

std::string SetStatus(int id) {
  std::string text = Compose(id, nullptr);
  ReportStatus(id, text);
  return text;
}

std::string SetStatus(int id, const std::string& detail) {
  std::string text = Compose(id, &detail);
  ReportStatus(id, text);
  return text;
}
