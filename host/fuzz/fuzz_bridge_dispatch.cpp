// One bridge message from a page, as the raw text the web view hands over, through the
// dispatcher to exactly one reply.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "fuzz_checks.h"

namespace {

using namespace tolva::bridge;
using tolva::fuzz::check;

// Runs posted tasks when asked, like one turn of the event loop.
class QueuedMainThread : public tolva::platform::MainThread {
 public:
  // Only queues: nothing runs until run_pending. The deque has no lock, so posting and draining
  // must happen on one thread.
  void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  bool is_main_thread() const override { return true; }
  void run_pending() {
    // Goes on until the queue is empty, so tasks posted by a running task run too. Each is taken
    // off before its call, because that call may push to the deque.
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }

 private:
  std::deque<std::function<void()>> tasks_;
};

struct Counts {
  int handled = 0;
  int queued = 0;  // before_queue calls
};
// Reset once per input, before the refused dispatch. That dispatch must leave both counts at zero,
// so the totals read later belong to the admitted one alone.
Counts g_counts;

// Reads every parameter through the accessors a real handler uses and answers them in
// declaration order, so the reply shows what the handler saw.
Json echo(const std::vector<Param>& params, const Args& args) {
  Json out = Json::object();
  for (const auto& p : params) {
    switch (p.type) {
      case ArgType::String:
        out[p.key] = args.str(p.key);
        break;
      case ArgType::OptionalString:
        // A missing optional is answered as an explicit null, so the reply has one key per
        // parameter and check_echo can compare the sizes.
        if (auto s = args.opt_str(p.key))
          out[p.key] = *s;
        else
          out[p.key] = nullptr;
        break;
      case ArgType::Boolean:
        out[p.key] = args.boolean(p.key);
        break;
      case ArgType::U32:
        out[p.key] = args.u32(p.key);
        break;
      case ArgType::Number:
        out[p.key] = args.number(p.key);
        break;
      case ArgType::StringPairs: {
        Json list = Json::array();
        // Each pair becomes a two-element array, as in [["A", "1"], ["B", "2"]]; same_value
        // compares this shape directly with what the page sent.
        for (const auto& [name, value] : args.pairs(p.key)) list.push_back(Json::array({name, value}));
        out[p.key] = std::move(list);
        break;
      }
    }
  }
  return out;
}

Command echo_command(std::string name, std::vector<Param> params, Runs runs) {
  Command command{std::move(name), params, runs, [params](const CallContext&, const Args& args) -> tolva::Result<Json> {
                    ++g_counts.handled;
                    return echo(params, args);
                  }};
  // Main-thread commands get no hook, so a queued count of 1 points to a command that runs
  // elsewhere.
  if (runs != Runs::OnMainThread) command.before_queue = [](const CallContext&, const Args&) { ++g_counts.queued; };
  return command;
}

// Every parameter type the table has, on both kinds of thread.
const std::vector<Param> kAllTypes = {{"text", ArgType::String},   {"maybe", ArgType::OptionalString},
                                      {"flag", ArgType::Boolean},  {"count", ArgType::U32},
                                      {"amount", ArgType::Number}, {"headers", ArgType::StringPairs}};

CommandTable make_table() {
  CommandTable table;
  table.add(
      echo_command("probe_text", {{"text", ArgType::String}, {"maybe", ArgType::OptionalString}}, Runs::OnMainThread));
  table.add(echo_command("probe_numbers",
                         {{"count", ArgType::U32}, {"amount", ArgType::Number}, {"flag", ArgType::Boolean}},
                         Runs::OnMainThread));
  table.add(echo_command("probe_all", kAllTypes, Runs::OnOwnThread));
  table.add(
      Command{"probe_refuses", {}, Runs::OnMainThread, [](const CallContext&, const Args&) -> tolva::Result<Json> {
                // The count goes up before the refusal, so an error reply may still come with
                // handled = 1.
                ++g_counts.handled;
                return tolva::fail("Refused on purpose.");
              }});
  return table;
}

// Whether the handler saw the value the page sent for `p` (`sent` is null when absent).
bool same_value(const Param& p, const Json* sent, const Json& seen) {
  // Absent and null count as the same, and just an optional string may be either. For the other
  // types the handler should not have run, so this is a mismatch.
  if (!sent || sent->is_null()) return p.type == ArgType::OptionalString && seen.is_null();
  // Both sides are read as double, so 1e2 from the page equals 100 from the handler. Each u32 is
  // exact in a double.
  if (p.type == ArgType::U32 || p.type == ArgType::Number)
    return seen.is_number() && sent->get<double>() == seen.get<double>();
  return *sent == seen;
}

void check_echo(const Command& command, const Json& message, const Json& answer, std::string_view text) {
  const auto args = message.find("args");
  // Has to come first: the loop indexes command.params once per answered key, and equal sizes keep
  // i in range.
  check(answer.is_object() && answer.size() == command.params.size(), "the handler saw every parameter", text);
  std::size_t i = 0;
  for (const auto& [key, seen] : answer.items()) {
    // Pairs the nth key of the answer with the nth parameter, which relies on Json keeping
    // insertion order.
    const Param& p = command.params[i++];
    check(key == p.key, "the handler's answer keeps the order it built", text);
    const Json* sent = nullptr;
    if (args != message.end() && args->contains(p.key)) sent = &args->at(p.key);
    check(same_value(p, sent, seen), "the handler saw the value the page sent", text);
  }
}

struct Outcome {
  // Counts callback calls, so a missing reply and a second one both show.
  int replies = 0;
  Json reply;
};

Outcome dispatch_once(Dispatcher& dispatcher, QueuedMainThread& main_thread, const std::string& window,
                      std::string_view text) {
  Outcome outcome;
  dispatcher.dispatch_text(window, text, [&outcome](const Json& reply) {
    ++outcome.replies;
    outcome.reply = reply;
  });
  // The callback holds a reference to the local outcome, so the queue is drained before returning;
  // a reply posted as a task arrives here.
  main_thread.run_pending();
  return outcome;
}

void check_reply_shape(const Outcome& outcome, std::string_view text) {
  check(outcome.replies == 1, "every message gets exactly one reply", text);
  const Json& reply = outcome.reply;
  check(reply.is_object() && reply.size() == 1 && (reply.contains("ok") || reply.contains("err")),
        "a reply is {\"ok\": value} or {\"err\": message}", text);
  if (reply.contains("err")) {
    check(reply["err"].is_string() && !reply["err"].get<std::string>().empty(), "an error reply says why", text);
    // A handler that threw is answered "Command `<name>` failed unexpectedly: …"; the
    // fuzzer may also spell those words inside an unknown command's name.
    const std::string& why = reply["err"].get_ref<const std::string&>();
    check(!(why.starts_with("Command `") && why.find("` failed unexpectedly: ") != std::string::npos),
          "arguments that passed conversion never make a handler throw", reply["err"].get<std::string>());
  }
  const std::string sent = to_json_text(reply);
  check(tolva::fuzz::is_valid_utf8(sent), "the reply's text is valid UTF-8", sent);
  // Parsing with exceptions off turns bad text into a discarded value, so it fails this check with
  // its story instead of throwing.
  check(!Json::parse(sent, nullptr, false).is_discarded(), "the reply's text is valid JSON", sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // These live across inputs. The dispatcher is built from the other three, so it is declared last
  // and, as a static, destroyed first.
  static const CommandTable table = make_table();
  static TaskPool pool(1);
  static QueuedMainThread main_thread;
  static Dispatcher dispatcher(table, pool, main_thread, {"main"},
                               [](std::function<void()> work) { work(); });  // the command's thread, in place
  const auto text = tolva::fuzz::as_text(data, size);

  // A window that may not call commands never runs one.
  g_counts = {};
  const Outcome refused = dispatch_once(dispatcher, main_thread, "stranger", text);
  check_reply_shape(refused, text);
  check(g_counts.handled == 0 && g_counts.queued == 0, "a window that is not admitted runs nothing", text);
  check(refused.reply.contains("err"), "a window that is not admitted gets an error", text);

  const Outcome admitted = dispatch_once(dispatcher, main_thread, "main", text);
  check_reply_shape(admitted, text);
  check(g_counts.handled <= 1, "a message runs at most one handler", text);
  if (admitted.reply.contains("err")) return 0;

  check(g_counts.handled == 1, "an ok reply comes from a handler", text);
  // The handler ran, so the message parses and names a registered command.
  const Json message = Json::parse(text);
  const Command* command = table.find(message.at("cmd").get<std::string>());
  check(command != nullptr, "an ok reply answers a registered command", text);
  // probe_all runs on its own thread and expects 1; probe_text and probe_numbers expect 0.
  // probe_refuses cannot get here, as it answers with an error.
  check(g_counts.queued == (command->runs == Runs::OnMainThread ? 0 : 1),
        "a command off the main thread is announced once before it runs", text);
  check_echo(*command, message, admitted.reply["ok"], text);
  return 0;
}
