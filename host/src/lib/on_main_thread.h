// Runs a function on the event-loop thread and waits for its answer (directly when
// already there).
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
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

// The same for a non-void `f`, giving up with nothing when `stop` is requested first (the
// event loop may have ended for good). `f` may then still run later, so it must own or
// outlive everything it uses.
template <typename F>
auto on_main_thread_until_stopped(platform::MainThread& main, std::stop_token stop, F f)
    -> std::optional<decltype(f())> {
  if (main.is_main_thread()) return f();
  using R = decltype(f());
  auto answer = std::make_shared<std::promise<R>>();
  auto ready = answer->get_future();
  main.post([answer, f = std::move(f)]() mutable { answer->set_value(f()); });
  while (ready.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (stop.stop_requested()) return std::nullopt;
  }
  return ready.get();
}

}  // namespace tolva
