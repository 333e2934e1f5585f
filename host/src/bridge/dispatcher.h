// Turns one bridge message from a page into a handler call and exactly one reply.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "bridge/command_threads.h"
#include "bridge/task_pool.h"
#include "lib/worker_thread.h"
#include "platform/window_shell.h"

namespace tolva::bridge {

// Arrays and objects in a message may nest this deep, the message itself counting as one
// level; real calls need four.
inline constexpr std::size_t kMaxMessageDepth = 64;

// Reply objects: {"ok": value} or {"err": "message"}.
Json ok_reply(Json value);
Json err_reply(const std::string& message);

// JSON text that never throws on invalid UTF-8 (bad bytes become U+FFFD).
std::string to_json_text(const Json& value);

class Dispatcher {
 public:
  using Reply = std::function<void(const Json& reply)>;

  // `start_thread` starts the threads of OnOwnThread commands; when it throws, the call
  // is answered with the command's start failure and the reason. Destruction stops those
  // commands and waits for them: their answers are still posted to `main_thread`.
  Dispatcher(const CommandTable& table, TaskPool& pool, platform::MainThread& main_thread,
             std::set<std::string> admitted_windows, ThreadStarter start_thread = start_detached_thread);

  // Call on the main thread. `reply` is called exactly once, on the main thread: at once
  // for main-thread commands and errors, later for the others.
  void dispatch(const std::string& window, const Json& message, Reply reply);
  // Text deeper than kMaxMessageDepth is refused before it is parsed.
  void dispatch_text(const std::string& window, std::string_view message_text, Reply reply);
  const CommandTable& table() const { return table_; }

 private:
  const CommandTable& table_;
  TaskPool& pool_;
  platform::MainThread& main_thread_;
  std::set<std::string> admitted_windows_;
  // Destroyed last to first: own-thread commands are stopped and awaited, then the ordered
  // queue is finished, while the members above still exist.
  TaskPool in_call_order_{1};
  CommandThreads own_threads_;
};

}  // namespace tolva::bridge
