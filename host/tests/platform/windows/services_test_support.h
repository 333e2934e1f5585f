// Shared by the Windows service tests: turning this thread's message loop, as the
// application's main thread does, until something has happened.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace tolva::platform::test {

using namespace std::chrono_literals;

inline void dispatch_pending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Dispatches this thread's messages until `done` holds or `limit` has passed; the result
// of `done` at the end.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left < 20 ? left : 20), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    dispatch_pending();
  }
  return done();
}

// Dispatches this thread's messages for `span`: for checking that something does not happen.
inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

}  // namespace tolva::platform::test
