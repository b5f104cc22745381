// Threads, locks and conditions: CreateThread, SRWLOCK, CONDITION_VARIABLE.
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

// ---- Locks -----------------------------------------------------------------
// Wine waits for these in the process (futexes on Linux), with no wineserver
// request; Windows has them since Vista.

struct Mutex::State {
  SRWLOCK lock = SRWLOCK_INIT;
};

Mutex::Mutex() : state_(std::make_unique<State>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() { ::AcquireSRWLockExclusive(&state_->lock); }
void Mutex::unlock() { ::ReleaseSRWLockExclusive(&state_->lock); }

struct Condition::State {
  CONDITION_VARIABLE variable = CONDITION_VARIABLE_INIT;
};

Condition::Condition() : state_(std::make_unique<State>()) {}
Condition::~Condition() = default;

void Condition::WaitFor(Mutex& held, std::chrono::milliseconds timeout) {
  // A timeout (ERROR_TIMEOUT) is a wake like any other to the caller, who
  // looks again at what it waits for.
  ::SleepConditionVariableSRW(&state_->variable, &held.state_->lock,
                              static_cast<DWORD>(timeout.count()), 0);
}

void Condition::WakeAll() { ::WakeAllConditionVariable(&state_->variable); }

}  // namespace plat
