// Locks, conditions and threads of the C++ library.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform.h"

namespace plat {

Mutex::Mutex() : state_(new std::mutex) {}
Mutex::~Mutex() { delete static_cast<std::mutex*>(state_); }
void Mutex::Lock() { static_cast<std::mutex*>(state_)->lock(); }
void Mutex::Unlock() { static_cast<std::mutex*>(state_)->unlock(); }

Condition::Condition() : state_(new std::condition_variable) {}
Condition::~Condition() {
  delete static_cast<std::condition_variable*>(state_);
}

void Condition::Wait(Mutex& mutex, uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(*static_cast<std::mutex*>(mutex.state_),
                                    std::adopt_lock);
  static_cast<std::condition_variable*>(state_)->wait_for(
      lock, std::chrono::milliseconds(milliseconds));
  lock.release();
}

void Condition::WakeAll() {
  static_cast<std::condition_variable*>(state_)->notify_all();
}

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

}  // namespace plat
