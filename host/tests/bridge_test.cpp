/*
 * Checks how a page's message becomes a command call and a reply. Tests register small commands in
 * the table, send text or JSON through the dispatcher for a named window, and read the answers
 * that collect gathers. The first part covers argument conversion, the middle part messages that
 * must be refused before a handler runs, and the last part the places a handler can run: main
 * thread, task pool, call order and own thread. FakeMainThread holds queued work until a test
 * calls run_pending, which lets the tests control when such replies arrive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "bridge/dispatcher.h"
#include "fakes.h"

namespace tolva::bridge {
namespace {

// Answers "ran" whatever its arguments are. The counter is kept as a pointer, so it must outlive
// the command; null means that calls aren't counted.
Command echo_command(std::vector<Param> params, std::atomic<int>* calls = nullptr) {
  return Command{"probe", std::move(params), Runs::OnMainThread,
                 [calls](const CallContext&, const Args&) -> Result<Json> {
                   if (calls) ++*calls;
                   return Json("ran");
                 }};
}

struct ArgCase {
  const char* name;
  ArgType type;
  const char* value;   // JSON text, or nullptr for a missing key
  const char* expect;  // JSON of the converted value, or nullptr when the call must be rejected
};

class ArgConversion : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgConversion, ConvertsOrRejectsNamingKeyAndCommand) {
  const auto& c = GetParam();
  Command command = echo_command({{"x", c.type}});
  Json raw = Json::object();
  // With no value the key is left out altogether, which differs from passing JSON null: an
  // optional string takes both, a plain string neither.
  if (c.value) raw["x"] = Json::parse(c.value);
  raw["ignored"] = "extra keys are not read";
  auto args = convert_args(command, raw);
  if (c.expect) {
    ASSERT_TRUE(args.ok()) << args.error();
    const Json want = Json::parse(c.expect);
    switch (c.type) {
      case ArgType::U32:
        EXPECT_EQ(args->u32("x"), want.get<std::uint32_t>());
        break;
      case ArgType::String:
        EXPECT_EQ(args->str("x"), want.get<std::string>());
        break;
      case ArgType::Boolean:
        EXPECT_EQ(args->boolean("x"), want.get<bool>());
        break;
      case ArgType::Number:
        EXPECT_DOUBLE_EQ(args->number("x"), want.get<double>());
        break;
      case ArgType::OptionalString:
        // Compares presence alone; the text of an optional string isn't checked here.
        EXPECT_EQ(args->opt_str("x").has_value(), !want.is_null());
        break;
      case ArgType::StringPairs:
        // Compares the number of pairs, not what they contain.
        EXPECT_EQ(args->pairs("x").size(), want.size());
        break;
    }
  } else {
    ASSERT_FALSE(args.ok());
    // A page author has to see which argument of which command was wrong, so both names must
    // appear in backquotes.
    EXPECT_NE(args.error().find("`x`"), std::string::npos) << args.error();
    EXPECT_NE(args.error().find("`probe`"), std::string::npos) << args.error();
  }
}

// 4294967295 is the largest 32-bit value and 4294967296 the first to be refused. 12.0 counts as
// whole and is accepted, whereas 1e300 has to be caught by a range check, since converting it
// straight to an integer would be undefined. Numbers and booleans never stand in for each other or
// for strings.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgConversion,
    ::testing::Values(
        ArgCase{"u32_missing", ArgType::U32, nullptr, nullptr}, ArgCase{"u32_zero", ArgType::U32, "0", "0"},
        ArgCase{"u32_max", ArgType::U32, "4294967295", "4294967295"},
        ArgCase{"u32_whole_double", ArgType::U32, "12.0", "12"}, ArgCase{"u32_negative", ArgType::U32, "-1", nullptr},
        ArgCase{"u32_fraction", ArgType::U32, "1.5", nullptr},
        ArgCase{"u32_above_range", ArgType::U32, "4294967296", nullptr},
        ArgCase{"u32_huge_double", ArgType::U32, "1e300", nullptr},
        ArgCase{"u32_string", ArgType::U32, "\"5\"", nullptr}, ArgCase{"u32_null", ArgType::U32, "null", nullptr},
        ArgCase{"string_ok", ArgType::String, "\"hé\"", "\"hé\""},
        ArgCase{"string_number", ArgType::String, "5", nullptr},
        ArgCase{"string_null", ArgType::String, "null", nullptr},
        ArgCase{"string_missing", ArgType::String, nullptr, nullptr},
        ArgCase{"bool_ok", ArgType::Boolean, "false", "false"}, ArgCase{"bool_number", ArgType::Boolean, "1", nullptr},
        ArgCase{"number_int", ArgType::Number, "-3", "-3"}, ArgCase{"number_string", ArgType::Number, "\"1\"", nullptr},
        ArgCase{"optional_absent", ArgType::OptionalString, nullptr, "null"},
        ArgCase{"optional_null", ArgType::OptionalString, "null", "null"},
        ArgCase{"optional_number", ArgType::OptionalString, "3", nullptr},
        ArgCase{"pairs_ok", ArgType::StringPairs, "[[\"a\",\"b\"]]", "[[\"a\",\"b\"]]"},
        ArgCase{"pairs_not_pairs", ArgType::StringPairs, "[[\"a\"]]", nullptr},
        ArgCase{"pairs_object", ArgType::StringPairs, "{\"a\":\"b\"}", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Tests add commands after the dispatcher is built, so it must look them up in this table and not
// in a copy made at construction. It is declared after the table, pool and main thread it uses,
// and so is destroyed before them.
struct DispatchFixture : ::testing::Test {
  testing::FakeMainThread main_thread;
  // Two workers are the minimum for the out-of-order test, where one of them is kept busy while
  // the other must finish.
  TaskPool pool{2};
  CommandTable table;
  Dispatcher dispatcher{table, pool, main_thread, {"main", "overlay"}};
  std::vector<Json> replies;

  // Appends without a lock, which works because replies are delivered on the test's own thread.
  // The callback refers to the fixture and must not outlive it.
  Dispatcher::Reply collect() {
    return [this](const Json& r) { replies.push_back(r); };
  }
};

// Covers text that isn't JSON, JSON that isn't an object, a missing or non-string cmd, args that
// aren't an object, and a message cut off halfway. Each must get exactly one reply, since a page
// that gets none would wait forever.
TEST_F(DispatchFixture, MalformedMessagesAreAnsweredWithAnErrorAndNeverCrash) {
  std::atomic<int> calls = 0;
  table.add(echo_command({}, &calls));
  for (const char* text : {"not json", "\"just a string\"", "[]", "null", "{}", R"({"cmd":5})",
                           R"({"cmd":"probe","args":[]})", R"({"cmd":"probe","args":"x"})", "{\"cmd\":\"pro"}) {
    replies.clear();
    dispatcher.dispatch_text("main", text, collect());
    ASSERT_EQ(replies.size(), 1u) << text;
    ASSERT_TRUE(replies[0].contains("err")) << text;
    EXPECT_TRUE(replies[0]["err"].is_string());
  }
  EXPECT_EQ(calls, 0);
  replies.clear();
  // The dispatcher still works after the bad messages, and leaving out args is fine for a command
  // without parameters.
  dispatcher.dispatch_text("main", R"({"cmd":"probe"})", collect());
  EXPECT_EQ(replies.at(0), ok_reply("ran"));
}

// nested(2) gives [[]], an array holding an empty array, so the depth equals levels.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST_F(DispatchFixture, DeeplyNestedMessagesGetAnErrorReplyInsteadOfExhaustingTheStack) {
  std::atomic<int> calls = 0;
  table.add(echo_command({{"name", ArgType::String}}, &calls));
  // The first text has no cmd at all and still gets this reply, so the depth is judged before the
  // message's content.
  const std::string refused = "Malformed bridge message: it nests deeper than 64 levels.";
  for (std::size_t levels : {60'000u, 200'000u}) {
    // An object whose first member is deep and that then gains a second member; and the
    // same inside a call's arguments.
    for (const std::string& text :
         {R"({"a":)" + nested(levels) + R"(,"b":0})",
          R"({"cmd":"probe","args":{"deep":)" + nested(levels) + R"(,"name":"anthropicApiKey"}})"}) {
      replies.clear();
      dispatcher.dispatch_text("main", text, collect());
      ASSERT_EQ(replies.size(), 1u) << levels;
      EXPECT_EQ(replies[0], err_reply(refused)) << levels;
    }
  }
  EXPECT_EQ(calls, 0);
}

// The limit is tested on both sides: 2 + 62 = 64 levels are served, 2 + 63 = 65 are refused. The
// string cases use 500 brackets, far above the limit, so counting them by mistake would show at
// once.
TEST_F(DispatchFixture, NestingUpToTheLimitIsServedAndOnlyBracketsOutsideStringsCount) {
  table.add(echo_command({{"name", ArgType::String}}));
  struct Case {
    std::string label;
    std::string text;
    bool served;
  };
  const std::string brackets(500, '[');
  const std::vector<Case> cases = {
      // The message and its arguments are two levels of the 64.
      {"62 levels inside the arguments", R"({"cmd":"probe","args":{"x":)" + nested(62) + R"(,"name":"n"}})", true},
      {"63 levels inside the arguments", R"({"cmd":"probe","args":{"x":)" + nested(63) + R"(,"name":"n"}})", false},
      {"brackets in a string", R"({"cmd":"probe","args":{"name":")" + brackets + R"("}})", true},
      {"escaped quote keeps the string open", R"({"cmd":"probe","args":{"name":"\")" + brackets + R"(\\"}})", true},
      {"brackets after an escaped backslash count", R"({"cmd":"probe","args":{"name":"\\","x":)" + nested(63) + R"(}})",
       false},
  };
  for (const auto& c : cases) {
    replies.clear();
    dispatcher.dispatch_text("main", c.text, collect());
    ASSERT_EQ(replies.size(), 1u) << c.label;
    if (c.served) {
      EXPECT_EQ(replies[0], ok_reply("ran")) << c.label;
    } else {
      EXPECT_EQ(replies[0], err_reply("Malformed bridge message: it nests deeper than 64 levels.")) << c.label;
    }
  }
}

TEST_F(DispatchFixture, UnknownCommandsAndUnknownWindowsAreRejected) {
  std::atomic<int> calls = 0;
  table.add(echo_command({}, &calls));
  // Command names are case-sensitive, so Probe isn't probe.
  dispatcher.dispatch_text("main", R"({"cmd":"Probe"})", collect());
  // The command exists, but this window isn't in the dispatcher's list; overlay is, and its call
  // is the single one counted.
  dispatcher.dispatch_text("automation", R"({"cmd":"probe"})", collect());
  dispatcher.dispatch_text("overlay", R"({"cmd":"probe"})", collect());
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], err_reply("Unknown command `Probe`."));
  EXPECT_TRUE(replies[1].contains("err"));
  EXPECT_EQ(replies[2], ok_reply("ran"));
  EXPECT_EQ(calls, 1);
}

TEST_F(DispatchFixture, ErrorsQuoteOnlyTheStartOfWhatThePageSentWithControlsEscaped) {
  table.add(echo_command({{"count", ArgType::U32}}));
  const std::string huge(50u << 20, 'n');  // 50 MiB
  dispatcher.dispatch_text("main", R"({"cmd":")" + huge + R"("})", collect());
  // The explicit length 7 keeps the NUL in the middle; without it the string would end after
  // "pro".
  dispatcher.dispatch("main", Json{{"cmd", std::string("pro\0be\n", 7)}}, collect());
  dispatcher.dispatch("side\x7f", Json{{"cmd", "probe"}}, collect());
  dispatcher.dispatch("main", Json{{"cmd", "probe"}, {"args", {{"count", huge}}}}, collect());
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], err_reply("Unknown command `" + std::string(80, 'n') + "\u2026`."));
  EXPECT_EQ(replies[1], err_reply("Unknown command `pro\\u0000be\\u000a`."));
  EXPECT_EQ(replies[2], err_reply("Command `probe` is not allowed from window `side\\u007f`."));
  // A wrong argument value is quoted under the same 80-character limit as a name.
  EXPECT_EQ(replies[3], err_reply("Invalid argument `count` for command `probe`: invalid type: string \"" +
                                  std::string(80, 'n') + "\u2026\", expected an unsigned 32-bit integer."));
}

TEST_F(DispatchFixture, ArgumentErrorsNeverReachTheHandler) {
  std::atomic<int> calls = 0;
  table.add(Command{"finish_capture",
                    {{"x", ArgType::U32}, {"y", ArgType::U32}, {"w", ArgType::U32}, {"h", ArgType::U32}},
                    Runs::OnMainThread,
                    [&calls](const CallContext&, const Args&) -> Result<Json> {
                      ++calls;
                      return Json(nullptr);
                    }});
  // One bad value among four is enough to refuse the whole call. The handler would otherwise see a
  // rectangle with an x it can't represent.
  dispatcher.dispatch_text("overlay", R"({"cmd":"finish_capture","args":{"x":-1,"y":0,"w":10,"h":10}})", collect());
  ASSERT_EQ(replies.size(), 1u);
  const auto text = replies[0].at("err").get<std::string>();
  EXPECT_NE(text.find("`x`"), std::string::npos);
  EXPECT_NE(text.find("`finish_capture`"), std::string::npos);
  EXPECT_NE(text.find("-1"), std::string::npos);
  EXPECT_EQ(calls, 0);
}

TEST_F(DispatchFixture, HandlerFailuresAndExceptionsBecomeErrorReplies) {
  table.add(Command{"fails", {}, Runs::OnMainThread, [](const CallContext&, const Args&) -> Result<Json> {
                      return fail("Exactly this text.");
                    }});
  table.add(Command{"throws", {}, Runs::OnMainThread, [](const CallContext&, const Args&) -> Result<Json> {
                      throw std::runtime_error("boom");
                    }});
  dispatcher.dispatch_text("main", R"({"cmd":"fails"})", collect());
  dispatcher.dispatch_text("main", R"({"cmd":"throws"})", collect());
  ASSERT_EQ(replies.size(), 2u);
  // A failure returned by the handler reaches the page word for word, so its text must be fit to
  // show. For an exception the test asks just that the message is contained in the reply.
  EXPECT_EQ(replies[0], err_reply("Exactly this text."));
  EXPECT_NE(replies[1].at("err").get<std::string>().find("boom"), std::string::npos);
}

TEST_F(DispatchFixture, PoolCommandsReplyOnTheMainThreadPossiblyOutOfOrder) {
  // The handlers refer to these locals, so the test may not end before both commands have replied.
  std::atomic<bool> release_slow = false;
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> ran_off_main = true;
  // Occupies one pool thread until the test releases it, which makes it certain that fast
  // overtakes it.
  table.add(Command{"slow", {}, Runs::OnTaskPool, [&](const CallContext&, const Args&) -> Result<Json> {
                      if (std::this_thread::get_id() == main_id) ran_off_main = false;
                      while (!release_slow) std::this_thread::yield();
                      return Json("slow");
                    }});
  table.add(Command{
      "fast", {}, Runs::OnTaskPool, [](const CallContext&, const Args&) -> Result<Json> { return Json("fast"); }});
  dispatcher.dispatch_text("main", R"({"cmd":"slow"})", collect());
  dispatcher.dispatch_text("main", R"({"cmd":"fast"})", collect());
  // Holds even if fast has already finished: its reply waits in the main thread's queue until
  // run_pending.
  EXPECT_TRUE(replies.empty());  // nothing answers until the main thread runs the replies
  while (replies.empty()) main_thread.run_pending();
  EXPECT_EQ(replies[0], ok_reply("fast"));
  // Set after the reply of fast has arrived, so the order of the two replies doesn't depend on
  // timing.
  release_slow = true;
  while (replies.size() < 2) main_thread.run_pending();
  EXPECT_EQ(replies[1], ok_reply("slow"));
  EXPECT_TRUE(ran_off_main);
}

// Two checks work together: the order of the replies shows the call order, and overlapped shows
// whether second began before first was done. Order alone would also come out right if both ran
// side by side and first happened to finish earlier.
TEST_F(DispatchFixture, InCallOrderCommandsRunOffTheMainThreadOneAtATimeInCallOrder) {
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> second_started = false;
  std::atomic<bool> first_done = false;
  std::atomic<bool> overlapped = false;
  std::atomic<bool> ran_on_main = false;
  // `first` gives a `second` that runs beside it a second to show up. The bound only
  // limits how long a correct run waits; it decides nothing.
  table.add(Command{"first", {}, Runs::InCallOrder, [&](const CallContext&, const Args&) -> Result<Json> {
                      if (std::this_thread::get_id() == main_id) ran_on_main = true;
                      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                      while (!second_started && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
                      // Set after the wait, so a second running alongside would have found it
                      // false and recorded the overlap.
                      first_done = true;
                      return Json("first");
                    }});
  table.add(Command{"second", {}, Runs::InCallOrder, [&](const CallContext&, const Args&) -> Result<Json> {
                      if (std::this_thread::get_id() == main_id) ran_on_main = true;
                      second_started = true;
                      if (!first_done) overlapped = true;
                      return Json("second");
                    }});
  table.add(echo_command({}));

  dispatcher.dispatch_text("main", R"({"cmd":"first"})", collect());
  dispatcher.dispatch_text("main", R"({"cmd":"second"})", collect());
  // Sent last but answered first: a main-thread command runs during dispatch and doesn't queue
  // behind the ordered ones.
  dispatcher.dispatch_text("main", R"({"cmd":"probe"})", collect());
  ASSERT_EQ(replies.size(), 1u);  // only the main-thread command has answered
  EXPECT_EQ(replies[0], ok_reply("ran"));

  while (replies.size() < 3) main_thread.run_pending();
  EXPECT_EQ(replies[1], ok_reply("first"));
  EXPECT_EQ(replies[2], ok_reply("second"));
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(ran_on_main);
}

TEST_F(DispatchFixture, OwnThreadCommandsAnswerEvenWhenNoThreadCanBeStarted) {
  std::atomic<int> calls = 0;
  bool refuse = true;
  // Replaces the thread starter. While refuse is set it throws as std::thread does when the system
  // has no threads left; otherwise it runs the work on the calling thread.
  Dispatcher own_threads{table, pool, main_thread, {"main"}, [&refuse](std::function<void()> work) {
                           if (refuse)
                             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                           work();
                         }};
  Command wait{"wait_long", {}, Runs::OnOwnThread, [&calls](const CallContext&, const Args&) -> Result<Json> {
                 ++calls;
                 return Json("waited");
               }};
  // Put in front of the system's reason when the thread can't be started. It is set before the
  // command moves into the table.
  wait.start_failure = "Couldn't start waiting: ";
  table.add(std::move(wait));

  ASSERT_NO_THROW(own_threads.dispatch_text("main", R"({"cmd":"wait_long"})", collect()));
  ASSERT_EQ(replies.size(), 1u);  // answered at once, on the calling thread
  // The reason is taken from the standard library, because its wording differs between platforms.
  EXPECT_EQ(replies[0], err_reply("Couldn't start waiting: " +
                                  std::make_error_code(std::errc::resource_unavailable_try_again).message()));
  EXPECT_EQ(calls, 0);

  // The same dispatcher must serve the command once threads are available again, with the handler
  // running exactly once.
  refuse = false;
  own_threads.dispatch_text("main", R"({"cmd":"wait_long"})", collect());
  while (replies.size() < 2) main_thread.run_pending();
  EXPECT_EQ(replies[1], ok_reply("waited"));
  EXPECT_EQ(calls, 1);
}

// The byte 0xFF can't occur in UTF-8, and the JSON library by default throws when asked to write
// it. The reply must go out anyway, with U+FFFD (EF BF BD) in its place.
TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  Json reply =
      ok_reply(std::string("a\xff"
                           "b"));
  std::string text;
  ASSERT_NO_THROW(text = to_json_text(reply));
  EXPECT_EQ(text,
            "{\"ok\":\"a\xEF\xBF\xBD"
            "b\"}");
}

}  // namespace
}  // namespace tolva::bridge
