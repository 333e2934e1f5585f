// Host state kept between capture commands. Each value has its own lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace tolva::commands {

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

// The overlay image of the last capture (base64 JPEG), replaced by each capture.
extern Guarded<std::optional<std::string>> OVERLAY_B64;
// The scale factor of the last captured monitor.
extern Guarded<std::optional<double>> CAPTURED_SCALE;

}  // namespace tolva::commands
