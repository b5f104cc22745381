// Threads, locks and conditions of the C++ library.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform.h"

namespace plat {

bool Thread::Start(Body body, void* argument) {
  Join();
  try {
    handle_ = new std::thread(body, argument);
  } catch (...) {
    // No exception leaves the platform layer: no thread, and the copy goes
    // on one file at a time.
    handle_ = nullptr;
  }
  return handle_ != nullptr;
}

void Thread::Join() {
  if (handle_ == nullptr) return;
  auto* thread = static_cast<std::thread*>(handle_);
  thread->join();
  delete thread;
  handle_ = nullptr;
}

struct Mutex::State {
  std::mutex lock;
};

Mutex::Mutex() : state_(std::make_unique<State>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() { state_->lock.lock(); }
void Mutex::unlock() { state_->lock.unlock(); }

struct Condition::State {
  std::condition_variable variable;
};

Condition::Condition() : state_(std::make_unique<State>()) {}
Condition::~Condition() = default;

void Condition::WaitFor(Mutex& held, std::chrono::milliseconds timeout) {
  // The caller holds the lock before and after: the unique_lock only lends
  // it to the wait.
  std::unique_lock<std::mutex> lent(held.state_->lock, std::adopt_lock);
  state_->variable.wait_for(lent, timeout);
  lent.release();
}

void Condition::WakeAll() { state_->variable.notify_all(); }

}  // namespace plat
