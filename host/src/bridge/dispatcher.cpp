/*
 * Takes a page's message through a chain of checks, where the first failure ends the call with an
 * error reply: nesting depth, JSON syntax, message shape, command name, window, then arguments.
 * What passes runs its handler at once or on another thread, chosen by the command's `runs` value.
 * Answers produced on other threads go back through main_thread_, so handlers never call the reply
 * themselves.
 */
#include "bridge/dispatcher.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "lib/quoted_input.h"

namespace tolva::bridge {

Json ok_reply(Json value) {
  return Json{{"ok", std::move(value)}};
}
Json err_reply(const std::string& message) {
  return Json{{"err", message}};
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Both an error result and a thrown std::exception become an err reply, so the callers can pass on
// whatever comes back without looking at it.
Json run_handler(const Command& command, const CallContext& context, const Args& args) {
  try {
    auto result = command.handler(context, args);
    if (!result) return err_reply(result.error());
    return ok_reply(std::move(result.value()));
  } catch (const std::exception& e) {
    return err_reply("Command `" + command.name + "` failed unexpectedly: " + e.what());
  }
}

// How deep arrays and objects nest in JSON text, found without building anything; counting
// stops past `limit`. Brackets inside strings do not count, and escapes are skipped.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character: in `"a\"]"` the inner quote does not end the string,
        // so the bracket is not counted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // The result is then limit + 1, enough for the caller's comparison: with a limit of 64, the
      // 65th open level ends the scan.
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table, TaskPool& pool, platform::MainThread& main_thread,
                       std::set<std::string> admitted_windows, ThreadStarter start_thread)
    : table_(table),
      pool_(pool),
      main_thread_(main_thread),
      admitted_windows_(std::move(admitted_windows)),
      own_threads_(std::move(start_thread)) {}

void Dispatcher::dispatch_text(const std::string& window, std::string_view message_text, Reply reply) {
  // Building, copying and freeing a JSON value recurse once per level: refuse deep text
  // before it is parsed, so that no message can exhaust the stack.
  if (nesting_depth(message_text, kMaxMessageDepth) > kMaxMessageDepth) {
    reply(err_reply("Malformed bridge message: it nests deeper than " + std::to_string(kMaxMessageDepth) + " levels."));
    return;
  }
  auto message = Json::parse(message_text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    reply(err_reply("Malformed bridge message: it is not valid JSON."));
    return;
  }
  dispatch(window, message, std::move(reply));
}

void Dispatcher::dispatch(const std::string& window, const Json& message, Reply reply) {
  // The order matters: operator[] on a const Json requires the key to exist, so `contains` is
  // asked first.
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply(err_reply("Malformed bridge message: expected an object with a string `cmd`."));
    return;
  }
  const auto name = message["cmd"].get<std::string>();
  const Command* command = table_.find(name);
  if (!command) {
    reply(err_reply("Unknown command `" + quoted_input(name) + "`."));
    return;
  }
  if (!admitted_windows_.contains(window)) {
    reply(err_reply("Command `" + quoted_input(name) + "` is not allowed from window `" + quoted_input(window) + "`."));
    return;
  }
  auto args_it = message.find("args");
  const Json no_args = Json::object();
  auto args = convert_args(*command, args_it == message.end() ? no_args : *args_it);
  if (!args) {
    reply(err_reply(args.error()));
    return;
  }
  CallContext context{window};
  if (command->runs == Runs::OnMainThread) {
    reply(run_handler(*command, context, args.value()));
    return;
  }
  // Runs on the calling thread, and before the arguments are moved into a task below.
  if (command->before_queue) command->before_queue(context, args.value());
  // Shared because the answering closure is copied into the task, while the catch block at the end
  // must still be able to reply when no thread starts.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto answer_with = [this, shared_reply](Json answer) {
    // The posted closure holds the reply and the answer but not the dispatcher, so it can still
    // run after the dispatcher is gone.
    main_thread_.post([shared_reply, answer = std::move(answer)] { (*shared_reply)(answer); });
  };
  if (command->runs == Runs::OnTaskPool || command->runs == Runs::InCallOrder) {
    // in_call_order_ has a single worker, so its commands do not overlap.
    TaskPool& queue = command->runs == Runs::OnTaskPool ? pool_ : in_call_order_;
    queue.submit([command, context, args = std::move(args.value()), answer_with]() mutable {
      answer_with(run_handler(*command, context, args));
    });
    return;
  }
  // Dispatch runs inside the page host's callbacks, where an escaping exception would end
  // the process.
  try {
    own_threads_.start([command, context, args = std::move(args.value()), answer_with](std::stop_token stop) mutable {
      // The stop token exists only once the thread runs, so the context is completed here.
      context.stop = std::move(stop);
      answer_with(run_handler(*command, context, args));
    });
  } catch (const std::exception& e) {
    (*shared_reply)(err_reply(command->start_failure + e.what()));
  }
}

}  // namespace tolva::bridge
