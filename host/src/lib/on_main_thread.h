// Runs a function on the event-loop thread and waits for its answer (directly when
// already there).
#pragma once

#include <future>
#include <type_traits>

#include "platform/window_shell.h"

namespace tolva {

template <typename F>
auto on_main_thread(platform::MainThread& main, F&& f) -> decltype(f()) {
  if (main.is_main_thread()) return f();
  using R = decltype(f());
  std::promise<R> answer;
  auto ready = answer.get_future();
  main.post([&] {
    if constexpr (std::is_void_v<R>) {
      f();
      answer.set_value();
    } else {
      answer.set_value(f());
    }
  });
  return ready.get();
}

}  // namespace tolva
