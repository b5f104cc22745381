/*
 * Composes and reports a run's statuses, and settles its number of copy threads.
 */
#include "run.h"

#include <cstdlib>
#include <string>

#include "platform.h"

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
  // The setter stores at least 1, so the environment is consulted once at most.
  if (copyThreads_ == 0) {
    std::string setting;
    SetCopyThreads(plat::GetEnvironmentValue("VELTRANA_COPY_THREADS", setting)
                       ? std::atoi(setting.c_str())
                       : 4);
  }
  return copyThreads_;
}

void Run::SetCopyThreads(int count) {
  // Text that is no number reads as 0 and so gives 1; 40 gives 16.
  copyThreads_ = count < 1 ? 1 : count > 16 ? 16 : count;
}
