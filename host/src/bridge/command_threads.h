// The threads of commands that run on a thread of their own (a sign-in waits for minutes).
// They use the dispatcher, the command table and the services the handlers were bound
// to, so they must not outlive them: on destruction the set asks every running command
// to stop and waits until each has finished.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>

#include "lib/worker_thread.h"

namespace tolva::bridge {

class CommandThreads {
 public:
  explicit CommandThreads(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}
  ~CommandThreads() {
    stop_.request_stop();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return running_ == 0; });
  }
  CommandThreads(const CommandThreads&) = delete;
  CommandThreads& operator=(const CommandThreads&) = delete;

  // Runs `work` on a thread from the starter, with the set's stop token. Throws what the
  // starter throws when it has no thread to give.
  void start(std::function<void(std::stop_token)> work) {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    try {
      start_thread_([this, work = std::move(work)]() mutable {
        work(stop_.get_token());
        work = nullptr;  // what the work holds goes while this set still exists
        std::lock_guard lock(mutex_);
        --running_;
        // Under the lock: the destructor cannot return before this call is done.
        finished_.notify_all();
      });
    } catch (...) {
      std::lock_guard lock(mutex_);
      --running_;
      throw;
    }
  }

 private:
  ThreadStarter start_thread_;
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t running_ = 0;
};

}  // namespace tolva::bridge
