#include "run.h"

#include <cstdlib>

std::string Run::SetStatus(MessageId id) {
  std::string text = catalogue_.Compose(id, nullptr);
  report_.Status(id, text);
  return text;
}

std::string Run::SetStatus(MessageId id, const std::string& detail) {
  std::string text = catalogue_.Compose(id, &detail);
  report_.Status(id, text);
  return text;
}

int Run::copyThreads() {
  if (copyThreads_ == 0) {
    const char* setting = std::getenv("VELTRANA_COPY_THREADS");
    SetCopyThreads(setting == nullptr ? 4 : std::atoi(setting));
  }
  return copyThreads_;
}

void Run::SetCopyThreads(int count) {
  copyThreads_ = count < 1 ? 1 : count > 16 ? 16 : count;
}
