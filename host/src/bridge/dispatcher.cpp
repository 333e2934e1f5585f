#include "bridge/dispatcher.h"

#include <exception>
#include <memory>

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

Json run_handler(const Command& command, const CallContext& context, const Args& args) {
  try {
    auto result = command.handler(context, args);
    if (!result) return err_reply(result.error());
    return ok_reply(std::move(result.value()));
  } catch (const std::exception& e) {
    return err_reply("Command `" + command.name + "` failed unexpectedly: " + e.what());
  }
}

}  // namespace

Dispatcher::Dispatcher(const CommandTable& table, TaskPool& pool, platform::MainThread& main_thread,
                       std::set<std::string> admitted_windows, ThreadStarter start_thread)
    : table_(table),
      pool_(pool),
      main_thread_(main_thread),
      admitted_windows_(std::move(admitted_windows)),
      start_thread_(std::move(start_thread)) {}

void Dispatcher::dispatch_text(const std::string& window, std::string_view message_text, Reply reply) {
  auto message = Json::parse(message_text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    reply(err_reply("Malformed bridge message: it is not valid JSON."));
    return;
  }
  dispatch(window, message, std::move(reply));
}

void Dispatcher::dispatch(const std::string& window, const Json& message, Reply reply) {
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply(err_reply("Malformed bridge message: expected an object with a string `cmd`."));
    return;
  }
  const auto name = message["cmd"].get<std::string>();
  const Command* command = table_.find(name);
  if (!command) {
    reply(err_reply("Unknown command `" + name + "`."));
    return;
  }
  if (!admitted_windows_.contains(window)) {
    reply(err_reply("Command `" + name + "` is not allowed from window `" + window + "`."));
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
  if (command->before_queue) command->before_queue(context, args.value());
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  auto job = [this, command, context, args = std::move(args.value()), shared_reply]() mutable {
    auto answer = run_handler(*command, context, args);
    main_thread_.post([shared_reply, answer = std::move(answer)] { (*shared_reply)(answer); });
  };
  if (command->runs == Runs::OnTaskPool) {
    pool_.submit(std::move(job));
    return;
  }
  if (command->runs == Runs::InCallOrder) {
    in_call_order_.submit(std::move(job));
    return;
  }
  // The thread ends on its own; the process may exit meanwhile. Dispatch runs inside the
  // page host's callbacks, where an escaping exception would end the process.
  try {
    start_thread_(std::move(job));
  } catch (const std::exception& e) {
    (*shared_reply)(err_reply(command->start_failure + e.what()));
  }
}

}  // namespace tolva::bridge
