// Detached threads for work that outlives the call that starts it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace tolva {

// How a caller gets a thread; injectable so that tests can run the work in place or
// make the start fail.
using ThreadStarter = std::function<void(std::function<void()>)>;

// Throws std::system_error when the system has no thread to give.
inline void start_detached_thread(std::function<void()> work) {
  std::thread(std::move(work)).detach();
}

// For work started by the shortcut or the tray (one per press or click). A capture that
// cannot get its thread is a broken process, not a user error: abort.
inline void start_worker_thread(std::function<void()> work) {
  try {
    start_detached_thread(std::move(work));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace tolva
