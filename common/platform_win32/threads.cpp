// Locks, conditions and threads: SRW locks, condition variables, CreateThread.
#include <windows.h>

#include "platform.h"
#include "win32_internal.h"

namespace plat {

using win32::ToHandle;

// ---- Threads ---------------------------------------------------------------

Mutex::Mutex() : state_(new SRWLOCK(SRWLOCK_INIT)) {}
Mutex::~Mutex() { delete static_cast<SRWLOCK*>(state_); }
void Mutex::Lock() { ::AcquireSRWLockExclusive(static_cast<SRWLOCK*>(state_)); }
void Mutex::Unlock() {
  ::ReleaseSRWLockExclusive(static_cast<SRWLOCK*>(state_));
}

Condition::Condition()
    : state_(new CONDITION_VARIABLE(CONDITION_VARIABLE_INIT)) {}
Condition::~Condition() { delete static_cast<CONDITION_VARIABLE*>(state_); }
void Condition::Wait(Mutex& mutex, uint32_t milliseconds) {
  ::SleepConditionVariableSRW(static_cast<CONDITION_VARIABLE*>(state_),
                              static_cast<SRWLOCK*>(mutex.state_), milliseconds,
                              0);
}
void Condition::WakeAll() {
  ::WakeAllConditionVariable(static_cast<CONDITION_VARIABLE*>(state_));
}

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
