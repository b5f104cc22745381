// Threads of the C++ library.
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

}  // namespace plat
