// Threads: CreateThread.
#include <windows.h>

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
  const ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  start.body(start.argument);
  return 0;
}
}  // namespace

bool Thread::Start(Body body, void* argument) {
  Join();
  auto* start = new ThreadStart{body, argument};
  handle_ = ::CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (handle_ == nullptr) delete start;
  return handle_ != nullptr;
}

void Thread::Join() {
  if (handle_ == nullptr) return;
  ::WaitForSingleObject(ToHandle(handle_), INFINITE);
  ::CloseHandle(ToHandle(handle_));
  handle_ = nullptr;
}

}  // namespace plat
