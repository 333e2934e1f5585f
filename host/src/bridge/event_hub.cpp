/*
 * Keeps the listener ids of each (window, event) pair and turns an emitted event into a script for
 * the windows that listen. The script is built on the emitting thread, but the listeners are
 * looked up later, in the posted task, so registrations made in between count. That task uses the
 * hub, which must outlive it.
 */
#include "bridge/event_hub.h"

#include <memory>
#include <vector>

namespace tolva::bridge {

EventHub::EventHub(platform::WindowShell& shell, platform::MainThread& main_thread)
    : shell_(shell), main_thread_(main_thread) {}

std::uint32_t EventHub::listen(const std::string& window, const std::string& event) {
  std::lock_guard lock(mutex_);
  auto id = next_id_++;
  listeners_[{window, event}].insert(id);
  return id;
}

void EventHub::unlisten(const std::string& window, const std::string& event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find({window, event});
  if (it == listeners_.end()) return;
  it->second.erase(id);
  // Dropping the empty set keeps the map from growing with pairs nobody listens to.
  if (it->second.empty()) listeners_.erase(it);
}

std::string EventHub::delivery_script(const std::string& event, const Json& payload) {
  // ensure_ascii keeps the script plain ASCII whatever the payload holds.
  auto text = [](const Json& v) { return v.dump(-1, ' ', true, Json::error_handler_t::replace); };
  return "window.__tolvaBridge&&window.__tolvaBridge.deliver(" + text(Json(event)) + "," + text(payload) + ");";
}

void EventHub::emit(const std::string& event, const Json& payload) {
  deliver(nullptr, event, payload);
}

void EventHub::emit_to(const std::string& window, const std::string& event, const Json& payload) {
  deliver(&window, event, payload);
}

void EventHub::deliver(const std::string* only_window, const std::string& event, const Json& payload) {
  auto script = std::make_shared<const std::string>(delivery_script(event, payload));
  // A copy, because the caller's string may be gone when the task runs.
  std::optional<std::string> target;
  if (only_window) target = *only_window;
  main_thread_.post([this, script, event, target] {
    std::vector<std::string> windows;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, ids] : listeners_)
        if (key.second == event && !ids.empty() && (!target || key.first == *target)) windows.push_back(key.first);
    }
    // Runs after the lock is released, so a script that leads back to listen or unlisten cannot
    // deadlock. A window with several ids gets the script once.
    for (const auto& window : windows) shell_.run_script(window, *script);
  });
}

}  // namespace tolva::bridge
