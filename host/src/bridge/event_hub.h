// Host → page events. Listeners are registered per window by the page; an event is
// serialised once and delivered, in send order, to every window listening for it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "bridge/command_table.h"
#include "platform/window_shell.h"

namespace tolva::bridge {

class EventHub {
 public:
  EventHub(platform::WindowShell& shell, platform::MainThread& main_thread);

  std::uint32_t listen(const std::string& window, const std::string& event);
  void unlisten(const std::string& window, const std::string& event, std::uint32_t id);

  // Safe from any thread; delivery happens on the main thread in the order of the calls.
  void emit(const std::string& event, const Json& payload);
  // Delivers only to one window (its own window events).
  void emit_to(const std::string& window, const std::string& event, const Json& payload);

  static std::string delivery_script(const std::string& event, const Json& payload);

 private:
  void deliver(const std::string* only_window, const std::string& event, const Json& payload);

  platform::WindowShell& shell_;
  platform::MainThread& main_thread_;
  std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  // (window, event) → listener ids
  std::map<std::pair<std::string, std::string>, std::set<std::uint32_t>> listeners_;
};

}  // namespace tolva::bridge
