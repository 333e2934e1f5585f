// The bridge's command table: each command's name, typed parameters, the thread it
// runs on and its handler.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace tolva::bridge {

// Ordered: replies keep their members in the order the host builds them.
using Json = nlohmann::ordered_json;

enum class ArgType {
  String,
  OptionalString,  // may be absent or null
  Boolean,
  U32,
  Number,
  StringPairs,  // [[name, value], ...], e.g. HTTP headers
};

struct Param {
  std::string key;
  ArgType type;
};

// Arguments after conversion: every declared parameter is present (optional strings
// may be null) and has its declared type.
class Args {
 public:
  explicit Args(Json values) : values_(std::move(values)) {}
  std::string str(const std::string& key) const { return values_.at(key).get<std::string>(); }
  std::optional<std::string> opt_str(const std::string& key) const;
  bool boolean(const std::string& key) const { return values_.at(key).get<bool>(); }
  std::uint32_t u32(const std::string& key) const { return values_.at(key).get<std::uint32_t>(); }
  double number(const std::string& key) const { return values_.at(key).get<double>(); }
  std::vector<std::pair<std::string, std::string>> pairs(const std::string& key) const;

 private:
  Json values_;
};

struct CallContext {
  std::string window;         // label of the calling window
  std::stop_token stop = {};  // OnOwnThread: requested when the application is closing
};

enum class Runs {
  OnMainThread,
  OnTaskPool,
  OnOwnThread,  // long blocking work (minutes) that must not hold a pool worker
  // Off the event loop on one worker shared by all such commands: one at a time, in the
  // order they were dispatched (e.g. a read after a write sees the write).
  InCallOrder,
};

using Handler = std::function<Result<Json>(const CallContext&, const Args&)>;

struct Command {
  std::string name;
  std::vector<Param> params;
  Runs runs = Runs::OnMainThread;
  Handler handler;
  // Optional: runs on the main thread when a pool command is dispatched, before it is
  // queued, so later calls (e.g. a cancellation) see its effect in call order.
  std::function<void(const CallContext&, const Args&)> before_queue = {};
  // OnOwnThread: the start of the answer when the command's thread cannot be started,
  // followed by the reason.
  std::string start_failure = "Couldn't start the command: ";
};

class CommandTable {
 public:
  void add(Command command);
  const Command* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command> commands_;
};

// Reads each declared parameter from `raw` (which must be a JSON object) and checks its
// type. Keys that are not declared are ignored. The error names the key, the command
// and what was wrong.
Result<Args> convert_args(const Command& command, const Json& raw);

}  // namespace tolva::bridge
