// A detached thread for work started by the shortcut or the tray (one per press or click).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace tolva::hotkey {

// A capture that cannot get its thread is a broken process, not a user error: abort.
inline void start_worker_thread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace tolva::hotkey
