// A value shared between threads, behind its own lock.
#pragma once

#include <mutex>
#include <utility>

namespace tolva {

template <typename T>
struct Guarded {
  std::mutex mutex;
  T value{};

  T get() {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(T next) {
    std::lock_guard lock(mutex);
    value = std::move(next);
  }
};

}  // namespace tolva
