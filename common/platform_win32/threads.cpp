// Threads: CreateThread.
#include <windows.h>

#include <memory>

#include "platform.h"
#include "win32_internal.h"

namespace plat {

using win32::ToHandle;

// ---- Threads ---------------------------------------------------------------

namespace {
struct ThreadStart {
  Thread::Body body;
  void* argument;
};

DWORD WINAPI RunThread(void* parameter) {
  const ThreadStart start =
      *std::unique_ptr<ThreadStart>(static_cast<ThreadStart*>(parameter));
  start.body(start.argument);
  return 0;
}
}  // namespace

bool Thread::Start(Body body, void* argument) {
  Join();
  auto start = std::make_unique<ThreadStart>(ThreadStart{body, argument});
  handle_ = ::CreateThread(nullptr, 0, RunThread, start.get(), 0, nullptr);
  if (handle_ == nullptr) return false;
  // The thread deletes it.
  static_cast<void>(start.release());
  return true;
}

void Thread::Join() {
  if (handle_ == nullptr) return;
  ::WaitForSingleObject(ToHandle(handle_), INFINITE);
  ::CloseHandle(ToHandle(handle_));
  handle_ = nullptr;
}

}  // namespace plat
