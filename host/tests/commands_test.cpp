/*
 * Sends commands to an App built on fake platform services, in the JSON form the pages use, and
 * checks both the replies and what the fakes recorded. Work that leaves the test's thread comes
 * back through the fake main thread, so a test has to pump that queue until its reply arrives. The
 * sign-in tests swap in a scripted loopback port and browser to control when things happen on the
 * sign-in's thread. The page tests put AppPages on top of the same fixture, and the history tests
 * move real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <regex>
#include <span>
#include <sstream>
#include <system_error>
#include <thread>

#include "commands/app_commands.h"
#include "fakes.h"
#include "lib/app.h"
#include "lib/app_pages.h"
#include "lib/asset_server.h"

namespace tolva {
namespace {

using bridge::Json;

// Members are built in declaration order and destroyed in reverse, so the fakes have to stay above
// the App that is handed them. It then goes first, while whatever it still calls on the way down
// exists.
struct AppTest : ::testing::Test {
  testing::FakeShell shell;
  testing::FakeMainThread main_thread;
  testing::FakeHttpClient http;
  testing::FakeUrlOpener opener;
  testing::FakeClipboard clipboard;
  testing::FakeAutostart autostart;
  testing::FakeGrabber grabber;
  testing::FakeVault vault;
  // Accepts each request and drops the handler, so no shortcut ever fires in these tests. The
  // set-aside command test at the end uses this type by name to build its own App.
  struct NoShortcuts : platform::ShortcutRegistrar {
    Result<void> install(Handler) override { return {}; }
    Result<void> register_shortcut(const platform::Shortcut&) override { return {}; }
    Result<void> unregister_shortcut(const platform::Shortcut&) override { return {}; }
  } shortcuts;
  // The first null is the place of the loopback listener factory, which the closing test fills
  // with a lambda. The history path would follow the second null and is left out here, which is
  // why set_aside_history finds no file to work on. The last argument takes a duration and returns
  // at once, so pauses made through it cost the tests no time.
  App app{PlatformServices{shell, main_thread, http, opener, clipboard, autostart, grabber, vault, nullptr, shortcuts,
                           nullptr},
          "https://backend.test", [](std::chrono::milliseconds) {}};

  // Dispatches one command and pumps the main thread until the callback has stored a reply. The
  // callback writes to a local by reference, so returning earlier would leave it dangling. A
  // command that answers inside dispatch skips the loop, and one that never answers hangs the test
  // here. Pumping also runs whatever else is queued, so replies to earlier dispatches can arrive
  // during this call.
  Json call(const std::string& window, const std::string& cmd, Json args = Json::object()) {
    std::optional<Json> reply;
    app.dispatcher().dispatch(window, Json{{"cmd", cmd}, {"args", args}}, [&](const Json& r) { reply = r; });
    while (!reply) {
      main_thread.run_pending();
      std::this_thread::yield();
    }
    return *reply;
  }
};

TEST_F(AppTest, EveryProductCommandIsRegistered) {
  for (const char* name :
       {"show_overlay", "hide_overlay", "get_overlay_image", "get_overlay_scale", "finish_capture", "copy_to_clipboard",
        "start_audio_capture", "stop_audio_capture", "update_hotkey", "set_hotkey_enabled", "get_secret", "set_secret",
        "delete_secret", "start_google_login", "set_account_server", "quit_app"})
    EXPECT_NE(app.dispatcher().table().find(name), nullptr) << name;
}

// Every command is a way into the host for any script running in a page: the surface
// is exactly what the pages call. Reading the clipboard, in particular, is not on it.
TEST_F(AppTest, PagesReachExactlyTheCommandsTheyUse) {
  // The whole list is compared, order included, so a new command has to be added here at its
  // alphabetical place.
  const std::vector<std::string> expected = {"autostart_disable",
                                             "autostart_enable",
                                             "autostart_is_enabled",
                                             "copy_to_clipboard",
                                             "delete_secret",
                                             "event_listen",
                                             "event_unlisten",
                                             "finish_capture",
                                             "get_overlay_image",
                                             "get_overlay_scale",
                                             "get_secret",
                                             "hide_overlay",
                                             "hotkey_needs_desktop_binding",
                                             "http_cancel",
                                             "http_fetch",
                                             "open_url",
                                             "overlay_frame_ready",
                                             "quit_app",
                                             "set_account_server",
                                             "set_aside_history",
                                             "set_hotkey_enabled",
                                             "set_secret",
                                             "show_overlay",
                                             "start_audio_capture",
                                             "start_google_login",
                                             "stop_audio_capture",
                                             "update_hotkey",
                                             "window_close",
                                             "window_is_maximized",
                                             "window_minimize",
                                             "window_start_drag",
                                             "window_start_resize_drag",
                                             "window_toggle_maximize"};
  EXPECT_EQ(app.dispatcher().table().names(), expected);
  // The clipboard holds text so that a reply carrying it could not be mistaken for an empty read;
  // the exact error text shows the name was not found at all.
  clipboard.text = "a password the user copied";
  EXPECT_EQ(call("main", "clipboard_read_text"), bridge::err_reply("Unknown command `clipboard_read_text`."));
}

TEST_F(AppTest, SecretAndShortcutCommandsAnswerThroughTheBridge) {
  // A known name with nothing stored is a success with null, not an error. The spelling with a
  // capital A further down gets an error instead, so names are matched with case and an unknown
  // one is told apart from an unset one.
  EXPECT_EQ(call("main", "get_secret", {{"name", "anthropicApiKey"}}), bridge::ok_reply(nullptr));
  EXPECT_EQ(call("main", "set_secret", {{"name", "anthropicApiKey"}, {"value", "sk-1"}}), bridge::ok_reply(nullptr));
  EXPECT_EQ(call("main", "get_secret", {{"name", "anthropicApiKey"}}), bridge::ok_reply("sk-1"));
  EXPECT_TRUE(call("main", "get_secret", {{"name", "AnthropicApiKey"}}).contains("err"));
  EXPECT_EQ(call("main", "update_hotkey", {{"hotkey", "Ctrl+Shift+B"}}), bridge::ok_reply(nullptr));
  // Modifiers without a key do not make a hotkey, so this one is refused while Ctrl+Shift+B above
  // is accepted.
  EXPECT_TRUE(call("main", "update_hotkey", {{"hotkey", "Ctrl+Shift"}}).contains("err"));
}

// A keyring read can wait for the user at an unlock prompt: the event loop keeps
// answering the windows meanwhile, and the reply comes once the keyring has answered.
TEST_F(AppTest, AKeyringThatWaitsDoesNotHoldTheEventLoop) {
  vault.entries["groqApiKey"] = "gsk-saved";
  // If an assertion leaves the test early, destroying this promise also ends the wait in
  // before_read, so tearing down the fixture does not have to sit out the ten seconds.
  std::promise<void> unlocked;
  std::shared_future<void> unlock = unlocked.get_future().share();
  // Bounded so that a read run on this thread ends the test instead of hanging it.
  vault.before_read = [unlock](const std::string&) { (void)unlock.wait_for(std::chrono::seconds(10)); };

  std::optional<Json> read;
  app.dispatcher().dispatch("main", Json{{"cmd", "get_secret"}, {"args", {{"name", "groqApiKey"}}}},
                            [&](const Json& r) { read = r; });
  // Nothing has been pumped yet, so a reply at this point could only have been produced inside
  // dispatch itself, after the wait had blocked the thread.
  ASSERT_FALSE(read.has_value()) << "the read ran on the event loop";
  // Another window's command is served while the read waits.
  EXPECT_EQ(call("overlay", "get_overlay_scale"), bridge::ok_reply(nullptr));
  EXPECT_FALSE(read.has_value());

  unlocked.set_value();
  while (!read) {
    main_thread.run_pending();
    std::this_thread::yield();
  }
  EXPECT_EQ(*read, bridge::ok_reply("gsk-saved"));
}

// Calls sent together reach the store one after another in call order: a read sent
// right after a write sees the written value, and a delete after that removes it.
TEST_F(AppTest, SecretCommandsSentTogetherReachTheStoreInCallOrder) {
  // Replies are appended as they arrive, so the comparison below checks the order of the answers
  // as well as their contents.
  std::vector<Json> replies;
  const auto send = [&](const std::string& cmd, Json args) {
    app.dispatcher().dispatch("main", Json{{"cmd", cmd}, {"args", std::move(args)}},
                              [&replies](const Json& r) { replies.push_back(r); });
  };
  // A mistake in ordering between threads may show up only now and then, hence the repeats. The
  // value changes with the round, so one left over from an earlier round would not pass.
  for (int round = 0; round < 20; ++round) {
    replies.clear();
    const std::string value = "sk-" + std::to_string(round);
    // All four are sent before anything is pumped, so none of them waits for the one before it to
    // be answered. In round 3 the replies must be null for the write, "sk-3" for the read, null
    // for the delete and null for the last read.
    send("set_secret", {{"name", "anthropicApiKey"}, {"value", value}});
    send("get_secret", {{"name", "anthropicApiKey"}});
    send("delete_secret", {{"name", "anthropicApiKey"}});
    send("get_secret", {{"name", "anthropicApiKey"}});
    while (replies.size() < 4) {
      main_thread.run_pending();
      std::this_thread::yield();
    }
    ASSERT_EQ(replies, (std::vector<Json>{bridge::ok_reply(nullptr), bridge::ok_reply(value), bridge::ok_reply(nullptr),
                                          bridge::ok_reply(nullptr)}))
        << "round " << round;
  }
}

TEST_F(AppTest, OverlayStateIsNullBeforeACaptureAndTheStoredValueAfter) {
  EXPECT_EQ(call("overlay", "get_overlay_image"), bridge::ok_reply(nullptr));
  EXPECT_EQ(call("overlay", "get_overlay_scale"), bridge::ok_reply(nullptr));
  // The state is set directly, with no capture run, because the two commands read these same
  // values. Until they are set the reply is a null success, which lets a page ask too early
  // without getting an error.
  app.capture().OVERLAY_B64.set("abc=");
  app.capture().CAPTURED_SCALE.set(1.5);
  EXPECT_EQ(call("overlay", "get_overlay_image"), bridge::ok_reply("abc="));
  EXPECT_EQ(call("overlay", "get_overlay_scale"), bridge::ok_reply(1.5));
}

TEST_F(AppTest, CopyToClipboardPassesTheClipboardsFailureText) {
  EXPECT_EQ(call("main", "copy_to_clipboard", {{"text", "hello"}}), bridge::ok_reply(nullptr));
  EXPECT_EQ(clipboard.text, "hello");
  // The failure text has to come back word for word, with nothing put in front of it, unlike
  // open_url, which adds its own opening words.
  clipboard.failure = "The clipboard is not available.";
  EXPECT_EQ(call("main", "copy_to_clipboard", {{"text", "x"}}), bridge::err_reply("The clipboard is not available."));
}

TEST_F(AppTest, CaptureCommandsRunTheSequenceAndFinishIt) {
  // This has to come before show_overlay, which is what puts a frame in memory. The rectangle is
  // the same in the later call that succeeds, so the missing frame is the one thing that can be
  // refused.
  EXPECT_EQ(call("main", "finish_capture", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}),
            bridge::err_reply("no captured frame in memory"));
  EXPECT_EQ(call("main", "show_overlay"), bridge::ok_reply(nullptr));
  EXPECT_TRUE(shell.visible["overlay"]);
  EXPECT_EQ(call("overlay", "finish_capture", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}), bridge::ok_reply(nullptr));
  EXPECT_FALSE(shell.visible["overlay"]);
  EXPECT_TRUE(shell.visible["main"]);
  // Finishing has already hidden the overlay; hiding it once more is still answered as a success.
  EXPECT_EQ(call("overlay", "hide_overlay"), bridge::ok_reply(nullptr));
}

TEST_F(AppTest, SignInWithoutAThreadAnswersInsteadOfEndingTheProcess) {
  // The optional fourth argument is what the App starts threads with. This one throws the error
  // std::thread itself throws when the system has no thread to give.
  App starved{PlatformServices{shell, main_thread, http, opener, clipboard, autostart, grabber, vault, nullptr,
                               shortcuts, nullptr},
              "https://backend.test", [](std::chrono::milliseconds) {},
              [](std::function<void()>) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
              }};
  std::optional<Json> reply;
  // The exception must not leave dispatch, and the reply is checked without pumping, so the
  // failure has to be answered on the spot. The browser must not have been opened for a sign-in
  // that cannot go on.
  ASSERT_NO_THROW(
      starved.dispatcher().dispatch("main", Json{{"cmd", "start_google_login"}}, [&](const Json& r) { reply = r; }));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, bridge::err_reply("Couldn't start sign-in: " +
                                      std::make_error_code(std::errc::resource_unavailable_try_again).message()));
  EXPECT_TRUE(opener.opened.empty());
}

// A loopback port no browser comes to until the test says so.
struct QuietPort {
  // Guards the other members, which the test and the sign-in's thread both touch.
  std::mutex mutex;
  // True from bind until the listener is destroyed, so it tells the test whether a sign-in still
  // holds the port.
  bool listening = false;
  bool redirect_arrives = false;
  std::string path;  // the redirect's, once the browser has been opened
};

// Keeps a reference to the test's QuietPort and writes to it even in its destructor, so the port
// has to outlive the listener and, with it, the App that runs the sign-in.
class QuietListener : public platform::LoopbackListener {
 public:
  explicit QuietListener(QuietPort& port) : port_(port) {}
  ~QuietListener() override {
    std::lock_guard lock(port_.mutex);
    port_.listening = false;
  }
  Result<void> bind() override {
    std::lock_guard lock(port_.mutex);
    port_.listening = true;
    return {};
  }
  Result<std::uint16_t> port() override { return std::uint16_t{8123}; }
  Result<void> make_non_blocking() override { return {}; }
  Result<void> fill_random(std::span<unsigned char> into) override {
    // A fixed byte makes the random part of the redirect path predictable, so the test can write
    // down the address it expects.
    std::fill(into.begin(), into.end(), static_cast<unsigned char>(0xAB));
    return {};
  }
  Result<std::unique_ptr<platform::LoopbackConnection>> try_accept() override {
    std::lock_guard lock(port_.mutex);
    // A null connection inside a successful result means that nobody has come yet, which is
    // different from an error. Clearing the flag below hands out the redirect once, however often
    // the caller polls.
    if (!port_.redirect_arrives) return std::unique_ptr<platform::LoopbackConnection>();
    port_.redirect_arrives = false;
    return std::unique_ptr<platform::LoopbackConnection>(std::make_unique<Redirect>(port_.path));
  }

 private:
  struct Redirect : platform::LoopbackConnection {
    explicit Redirect(std::string path) : request("GET " + path + "?token=t&email=e HTTP/1.1\r\n") {}
    // Gives out the request in pieces no larger than the buffer and drops what was read. With the
    // path "/" the request is 32 characters long, so a buffer of 20 gets 20, then 12, then 0.
    Result<std::optional<std::size_t>> read_waiting(std::span<char> into) override {
      const std::size_t n = std::min(into.size(), request.size());
      std::copy_n(request.data(), n, into.data());
      request.erase(0, n);
      return std::optional<std::size_t>(n);
    }
    void write_all(std::string_view) override {}
    std::string request;
  };
  QuietPort& port_;
};

// Records the address the sign-in opens, from the sign-in's thread.
struct SignalingOpener : platform::UrlOpener {
  // A promise takes one value, and a second open would throw, so each opener serves a single
  // sign-in.
  std::promise<std::string> opened;
  Result<void> open(const std::string& url) override {
    opened.set_value(url);
    return {};
  }
};

TEST_F(AppTest, ClosingTheAppWithASignInWaitingStopsItBeforeAnythingIsFreed) {
  // The port, the browser and the reply are declared before the App so that they outlive it even
  // when an assertion ends the test early.
  QuietPort port;
  SignalingOpener browser;
  auto opened = browser.opened.get_future();
  std::optional<Json> reply;
  // Held by pointer so that the test can destroy the App halfway through and look at what is left.
  auto closing = std::make_unique<App>(
      PlatformServices{shell, main_thread, http, browser, clipboard, autostart, grabber, vault,
                       [&port] { return std::make_unique<QuietListener>(port); }, shortcuts, nullptr},
      "https://backend.test", [](std::chrono::milliseconds) {});
  closing->dispatcher().dispatch("main", Json{{"cmd", "start_google_login"}}, [&](const Json& r) { reply = r; });
  // Once the address has been opened the sign-in is running on its own thread, which is the state
  // the App has to be closed in. The time limit turns a sign-in that never gets there into a
  // failure instead of a hang.
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  {
    std::lock_guard lock(port.mutex);
    port.path = "/";
    // Sixteen bytes of 0xAB written as hex give "ab" sixteen times, 32 digits in all. The opened
    // address carries this path as a parameter, so its slash appears there as %2F.
    for (int i = 0; i < 16; ++i) port.path += "ab";
  }
  EXPECT_NE(opened.get().find("%2Fabababababababababababababababab"), std::string::npos);

  // Has to return only after the sign-in has ended and its listener is gone, because the flag is
  // read straight afterwards with no waiting.
  closing.reset();  // what quitting does to the application's core

  bool still_listening;
  {
    std::lock_guard lock(port.mutex);
    still_listening = port.listening;
    // Were the sign-in still running, its browser would now come back, and its answer
    // would go out through the dispatcher just freed (which the sanitizer build reports).
    port.redirect_arrives = true;
  }
  EXPECT_FALSE(still_listening) << "the sign-in outlived the application";
  // Entered only when the sign-in outlived the App; it then keeps pumping so that the late answer
  // really goes out.
  while (!reply && still_listening) {
    main_thread.run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The App is already gone here, so a reply still waiting in the queue has to be able to run
  // without it.
  main_thread.run_pending();
  ASSERT_TRUE(reply.has_value()) << "the call was never answered";
  EXPECT_EQ(*reply, bridge::err_reply("Sign-in was cancelled because the app is closing."));
}

// The application's side of the page host: the rules every platform's windows follow.
struct AppPagesTest : AppTest {
  // No embedded assets and default addresses are enough, since the tests below send keys, sizes
  // and messages and load no page.
  AssetServer assets{std::span<const EmbeddedAsset>{}};
  AppPages pages{app, assets, ServiceAddresses{}, std::chrono::steady_clock::now()};

  // Pumps first, because scripts meant for a window may still be waiting on the main thread, then
  // returns that window's scripts in the order they were run.
  std::vector<std::string> scripts_for(const std::string& window) {
    main_thread.run_pending();
    std::vector<std::string> out;
    for (const auto& [w, script] : shell.scripts)
      if (w == window) out.push_back(script);
    return out;
  }
};

TEST_F(AppPagesTest, EscapeInTheOverlayAloneCancelsTheCapture) {
  struct Case {
    const char* window;
    const char* key;
    bool cancels;
  };
  for (const Case& c : {Case{"overlay", "Escape", true}, Case{"main", "Escape", false},
                        Case{"overlay", "Return", false}, Case{"overlay", "escape", false}}) {
    // Both are set again for each case: the overlay is visible so that only on_key can have hidden
    // it, and the list is emptied so that the count belongs to this case alone. The lowercase
    // "escape" case shows that key names are matched exactly.
    shell.visible["overlay"] = true;
    shell.operations.clear();
    pages.on_key(c.window, c.key);
    EXPECT_EQ(!shell.visible["overlay"], c.cancels) << c.window << " " << c.key;
    EXPECT_EQ(std::count(shell.operations.begin(), shell.operations.end(), "hide overlay"), c.cancels ? 1 : 0)
        << c.window << " " << c.key;
  }
}

TEST_F(AppPagesTest, ASizeChangeReachesOnlyTheResizedWindowsListeners) {
  // Both windows listen to the same event, so the overlay's silence below comes from the routing
  // and not from a missing listener.
  call("main", "event_listen", {{"event", "window-resized"}});
  call("overlay", "event_listen", {{"event", "window-resized"}});
  shell.scripts.clear();
  pages.on_resized("main", 1024, 700);
  const auto to_main = scripts_for("main");
  ASSERT_EQ(to_main.size(), 1u);
  EXPECT_NE(to_main[0].find(R"("window-resized",{"width":1024,"height":700})"), std::string::npos) << to_main[0];
  EXPECT_TRUE(scripts_for("overlay").empty());
}

TEST_F(AppPagesTest, BridgeMessagesAreAnsweredAsJsonText) {
  std::vector<std::string> replies;
  // A message may leave out its arguments, and text that is not JSON still gets a reply. Nothing
  // is pumped here, so both answers must come before on_message returns. For the second, only the
  // start is compared, which leaves the wording of the parse error free.
  pages.on_message("overlay", R"({"cmd":"get_overlay_scale"})", [&](const std::string& r) { replies.push_back(r); });
  pages.on_message("main", "{not json", [&](const std::string& r) { replies.push_back(r); });
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], R"({"ok":null})");
  EXPECT_EQ(replies[1].rfind(R"({"err":)", 0), 0u) << replies[1];
}

TEST_F(AppTest, QuitAppExitsWithZero) {
  EXPECT_EQ(call("main", "quit_app"), bridge::ok_reply(nullptr));
  EXPECT_EQ(shell.exit_code, 0);
}

TEST_F(AppTest, WindowOperationsActOnTheCallingWindow) {
  call("overlay", "window_minimize");
  call("main", "window_close");
  call("main", "window_start_resize_drag", {{"direction", "NorthWest"}});
  EXPECT_TRUE(call("main", "window_start_resize_drag", {{"direction", "Up"}}).contains("err"));
  // The refused direction "Up" must leave no trace, so the list has three entries for four calls.
  // Each entry names the window that sent the command, and the edge is recorded as the number of
  // its enum value.
  std::vector<std::string> expected = {
      "minimize overlay", "close main",
      "resize main " + std::to_string(static_cast<int>(platform::ResizeEdge::NorthWest))};
  EXPECT_EQ(shell.operations, expected);
}

TEST_F(AppTest, OpenUrlRefusesChosenProgramsAndOtherSchemes) {
  // The address itself is acceptable here, so the refusal comes from the "with" argument; the next
  // call is refused for its scheme. The empty list shows that neither reached the opener.
  EXPECT_TRUE(call("main", "open_url", {{"url", "https://example.com"}, {"with", "xterm"}}).contains("err"));
  EXPECT_TRUE(call("main", "open_url", {{"url", "file:///etc/passwd"}}).contains("err"));
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_EQ(call("main", "open_url", {{"url", "https://example.com/a"}}), bridge::ok_reply(nullptr));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/a"});
}

// The opener gives its reason alone; the command says once what could not be opened
// (sign-in says "Couldn't open the browser: " around the same reason).
TEST_F(AppTest, AnOpenerFailureIsNamedOnceByItsCaller) {
  opener.failure = "No application is registered for https.";
  EXPECT_EQ(call("main", "open_url", {{"url", "https://example.com/a"}}),
            bridge::err_reply("Couldn't open the link: No application is registered for https."));
}

TEST_F(AppTest, HttpFetchReturnsTheResponseAndACancelSentRightAfterStopsIt) {
  std::atomic<bool> go = false;
  // Runs away from the test's thread, or the spin on go would never end, since the test sets go
  // only after dispatch has returned.
  http.respond = [&](const platform::HttpRequest& r, std::stop_token stop) -> Result<platform::HttpResponse> {
    while (!go) std::this_thread::yield();
    if (stop.stop_requested()) return fail(platform::kRequestCancelled);
    return platform::HttpResponse{201, "Created", r.url + "/final", {{"x-a", "1"}}, r.body.value_or("") + "!"};
  };
  Json request = {{"requestId", 7},           {"method", "POST"}, {"url", "https://h.test"},
                  {"headers", Json::array()}, {"body", "hi"},     {"publicOnly", false}};

  std::optional<Json> cancelled_reply;
  app.dispatcher().dispatch("main", Json{{"cmd", "http_fetch"}, {"args", request}},
                            [&](const Json& r) { cancelled_reply = r; });
  // go is set once the cancel has been answered, so the stop is already requested when the fake
  // looks at its token. Setting it earlier would let the response win the race.
  call("main", "http_cancel", {{"requestId", 7}});
  go = true;
  while (!cancelled_reply) main_thread.run_pending();
  EXPECT_EQ(*cancelled_reply, bridge::err_reply("Request cancelled"));

  auto reply = call("main", "http_fetch", request);  // the same id, reused, is not cancelled
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  // The values show that each field comes from the response and not from the request: the url
  // gained "/final" and the body "hi" became "hi!". Headers travel as a list of name and value
  // pairs.
  EXPECT_EQ(reply["ok"]["status"], 201);
  EXPECT_EQ(reply["ok"]["statusText"], "Created");
  EXPECT_EQ(reply["ok"]["url"], "https://h.test/final");
  EXPECT_EQ(reply["ok"]["headers"], Json::parse(R"([["x-a","1"]])"));
  EXPECT_EQ(reply["ok"]["body"], "hi!");
}

TEST_F(AppTest, HttpFetchHandsOnWhetherOnlyPublicAddressesMayBeReached) {
  std::vector<bool> seen;
  http.respond = [&](const platform::HttpRequest& r, std::stop_token) -> Result<platform::HttpResponse> {
    seen.push_back(r.public_only);
    return platform::HttpResponse{200, "OK", r.url, {}, ""};
  };
  Json request = {{"requestId", 1},           {"method", "GET"}, {"url", "https://h.test"},
                  {"headers", Json::array()}, {"body", nullptr}, {"publicOnly", true}};
  EXPECT_TRUE(call("main", "http_fetch", request).contains("ok"));
  request["publicOnly"] = false;
  EXPECT_TRUE(call("main", "http_fetch", request).contains("ok"));
  // The page must say which it wants: a request without the flag is not sent.
  request.erase("publicOnly");
  EXPECT_TRUE(call("main", "http_fetch", request).contains("err"));
  // Two entries for three calls: the request without the flag was turned down before it reached
  // the HTTP client.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(AppTest, EventListenRegistersThePageForHostEvents) {
  auto id = call("main", "event_listen", {{"event", "open-settings"}});
  ASSERT_TRUE(id["ok"].is_number_unsigned());
  app.events().emit("open-settings", nullptr);
  main_thread.run_pending();
  // One listener and one event give one script. The count is still one after the second emit, so
  // event_unlisten with the returned id really removed the listener.
  ASSERT_EQ(shell.scripts.size(), 1u);
  call("main", "event_unlisten", {{"event", "open-settings"}, {"id", id["ok"]}});
  app.events().emit("open-settings", nullptr);
  main_thread.run_pending();
  EXPECT_EQ(shell.scripts.size(), 1u);
}

TEST(SetupStep, PrintsFailuresAndAlwaysTheStartedLine) {
  std::ostringstream err;
  bool overlay_tried = false;
  // The three steps are the hotkey, the tray and the overlay, in that order. A failed step does
  // not stop the next; the first two failures are printed with their reason, while the overlay's
  // is left out of the output.
  run_setup_step({[] { return Result<void>(fail("taken")); }, [] { return Result<void>(fail("no tray")); },
                  [&] {
                    overlay_tried = true;
                    return Result<void>(fail("not reported"));
                  }},
                 err);
  EXPECT_TRUE(overlay_tried);
  EXPECT_EQ(err.str(),
            "[Tolva] hotkey init FAILED: taken\n[Tolva] tray init FAILED: no tray\n"
            "[Tolva] started. Lives in the tray. Press Ctrl+Shift+B to capture.\n");

  std::ostringstream quiet;
  run_setup_step({[] { return Result<void>(); }, [] { return Result<void>(); }, [] { return Result<void>(); }}, quiet);
  EXPECT_EQ(quiet.str(), "[Tolva] started. Lives in the tray. Press Ctrl+Shift+B to capture.\n");
}

namespace fs = std::filesystem;

// A fresh folder with a space in its name, removed afterwards.
struct HistoryFolder {
  // The random number keeps folders of tests running at the same time apart.
  fs::path dir = fs::temp_directory_path() / ("tolva history " + std::to_string(std::random_device{}()));
  fs::path db = dir / "IndexedDB.sqlite3";
  HistoryFolder() { fs::create_directories(dir); }
  ~HistoryFolder() {
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the whole test run.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const fs::path& file, const std::string& text) const { std::ofstream(file, std::ios::binary) << text; }
  std::string read(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to be comparable with
    // a fixed list.
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST(SetAsideHistory, MovesTheDatabaseWithItsJournalsBesideItselfUnderTheDate) {
  HistoryFolder folder;
  folder.write(folder.db, "damaged");
  folder.write(folder.dir / "IndexedDB.sqlite3-wal", "wal");
  folder.write(folder.dir / "IndexedDB.sqlite3-shm", "shm");
  folder.write(folder.dir / "other.sqlite3", "left alone");

  // The mark and date go between the stem and the extension, and each journal keeps its ending
  // after the new name. SQLite finds a journal by adding "-wal" or "-shm" to the database's file
  // name, so they must be renamed together to stay a set.
  auto kept = commands::set_aside_history_database(folder.db, "2026-12-18");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, folder.dir / "IndexedDB.damaged-2026-12-18.sqlite3");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"IndexedDB.damaged-2026-12-18.sqlite3",
                                                      "IndexedDB.damaged-2026-12-18.sqlite3-shm",
                                                      "IndexedDB.damaged-2026-12-18.sqlite3-wal", "other.sqlite3"}));
  EXPECT_EQ(folder.read(*kept), "damaged");
  EXPECT_EQ(folder.read(folder.dir / "IndexedDB.damaged-2026-12-18.sqlite3-wal"), "wal");

  // A second damaged file the same day keeps the first one and takes the next name.
  folder.write(folder.db, "damaged again");
  auto second = commands::set_aside_history_database(folder.db, "2026-12-18");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, folder.dir / "IndexedDB.damaged-2026-12-18-2.sqlite3");
  EXPECT_EQ(folder.read(*kept), "damaged");
  EXPECT_EQ(folder.read(*second), "damaged again");
  EXPECT_FALSE(fs::exists(folder.db));
}

TEST(SetAsideHistory, WithoutAFileRefusesAndMovesNothing) {
  HistoryFolder folder;
  // A journal without its database does not count as a history file, so it stays where it is.
  folder.write(folder.dir / "IndexedDB.sqlite3-wal", "wal");
  auto missing = commands::set_aside_history_database(folder.db, "2026-12-18");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no history file to set aside.");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"IndexedDB.sqlite3-wal"});
  // An empty path means the system has no such file at all, and it gets a different message from a
  // path whose file is missing.
  auto none = commands::set_aside_history_database({}, "2026-12-18");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "This system keeps no history file that could be set aside.");
}

TEST(SetAsideHistory, LocalDateIsYearMonthDay) {
  EXPECT_TRUE(std::regex_match(commands::local_date(std::chrono::system_clock::now()),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
}

TEST_F(AppTest, SetAsideHistoryActsOnlyForTheMainWindowAndOnTheHostsOwnFile) {
  // The test app names no history file: the command says so instead of touching anything.
  EXPECT_EQ(call("main", "set_aside_history"),
            bridge::err_reply("This system keeps no history file that could be set aside."));
  // The overlay hears about the window and not about the missing file, so the caller is checked
  // before the path.
  EXPECT_EQ(call("overlay", "set_aside_history"), bridge::err_reply("Only the main window keeps the history."));
}

TEST(SetAsideHistoryCommand, AnswersWithTheNewPath) {
  HistoryFolder folder;
  folder.write(folder.db, "damaged");
  testing::FakeShell shell;
  testing::FakeMainThread main_thread;
  testing::FakeHttpClient http;
  testing::FakeUrlOpener opener;
  testing::FakeClipboard clipboard;
  testing::FakeAutostart autostart;
  testing::FakeGrabber grabber;
  testing::FakeVault vault;
  AppTest::NoShortcuts shortcuts;
  // The last entry is the history path the fixture leaves out. The command takes no path from the
  // page; it works on this one.
  App app{PlatformServices{shell, main_thread, http, opener, clipboard, autostart, grabber, vault, nullptr, shortcuts,
                           nullptr, folder.db},
          "https://backend.test", [](std::chrono::milliseconds) {}};
  std::optional<Json> reply;
  app.dispatcher().dispatch("main", Json{{"cmd", "set_aside_history"}, {"args", Json::object()}},
                            [&](const Json& r) { reply = r; });
  while (!reply) {
    main_thread.run_pending();
    std::this_thread::yield();
  }
  ASSERT_TRUE(reply->contains("ok")) << reply->dump();
  // The name depends on today's date, so the folder and the contents are checked instead of the
  // exact path.
  const fs::path kept = (*reply)["ok"].get<std::string>();
  EXPECT_EQ(kept.parent_path(), folder.dir);
  EXPECT_EQ(folder.read(kept), "damaged");
  EXPECT_FALSE(fs::exists(folder.db));
}

}  // namespace
}  // namespace tolva
