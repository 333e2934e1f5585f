/*
 * Checks that events reach the right windows in the right order as generated scripts. emit and
 * emit_to only queue work on the fake main thread; run_pending then runs it, and the fake shell
 * records a window and script pair for each delivery. A test therefore listens, emits, runs the
 * queue and reads shell.scripts, which keeps growing for the length of the test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "bridge/event_hub.h"
#include "fakes.h"

namespace tolva::bridge {
namespace {

// hub is built from the other two members, and members are constructed in the order of
// declaration, so it has to come last.
struct EventHubTest : ::testing::Test {
  testing::FakeShell shell;
  testing::FakeMainThread main_thread;
  EventHub hub{shell, main_thread};
};

TEST_F(EventHubTest, DeliversToListeningWindowsInSendOrder) {
  hub.listen("main", "image-captured");
  hub.listen("overlay", "overlay-frame");
  hub.listen("main", "overlay-frame");
  hub.emit("overlay-frame", "one");
  hub.emit("image-captured", "two");
  hub.emit("open-settings", nullptr);  // nobody listens
  hub.emit("overlay-frame", "three");
  EXPECT_TRUE(shell.scripts.empty());  // delivered on the main thread only
  main_thread.run_pending();

  // Each event goes to its windows before the next one starts. For "overlay-frame" main comes
  // first although overlay listened first, so the order of listening does not decide.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"main", EventHub::delivery_script("overlay-frame", "one")},
      {"overlay", EventHub::delivery_script("overlay-frame", "one")},
      {"main", EventHub::delivery_script("image-captured", "two")},
      {"main", EventHub::delivery_script("overlay-frame", "three")},
      {"overlay", EventHub::delivery_script("overlay-frame", "three")},
  };
  EXPECT_EQ(shell.scripts, expected);
}

TEST_F(EventHubTest, OrderHoldsForEventsSentFromAnotherThread) {
  hub.listen("main", "n");
  std::thread sender([&] {
    for (int i = 0; i < 50; ++i) hub.emit("n", i);
  });
  // Joining first means all 50 events are queued before the queue is run.
  sender.join();
  main_thread.run_pending();
  ASSERT_EQ(shell.scripts.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(shell.scripts[i].second, EventHub::delivery_script("n", i));
}

TEST_F(EventHubTest, UnlistenStopsDeliveryOnlyWhenTheLastListenerGoes) {
  auto first = hub.listen("main", "open-settings");
  auto second = hub.listen("main", "open-settings");
  EXPECT_NE(first, second);
  hub.unlisten("main", "open-settings", first);
  hub.emit("open-settings", nullptr);
  main_thread.run_pending();
  EXPECT_EQ(shell.scripts.size(), 1u);
  hub.unlisten("main", "open-settings", second);
  hub.unlisten("main", "open-settings", 999);  // unknown ids are harmless
  hub.emit("open-settings", nullptr);
  main_thread.run_pending();
  // The count covers the whole test: it stays at 1 because the second emit added nothing.
  EXPECT_EQ(shell.scripts.size(), 1u);
}

TEST_F(EventHubTest, WindowEventsGoOnlyToTheirWindow) {
  hub.listen("main", "window-resized");
  hub.listen("overlay", "window-resized");
  hub.emit_to("overlay", "window-resized", {{"width", 10}, {"height", 20}});
  main_thread.run_pending();
  ASSERT_EQ(shell.scripts.size(), 1u);
  EXPECT_EQ(shell.scripts[0].first, "overlay");
}

TEST(DeliveryScript, ArgumentsAreOneWellFormedJsonListWhateverThePayload) {
  const std::string event = "x\");alert(1);//";
  // The payload holds a closing script tag, a line separator that older JavaScript does not allow
  // inside a string, and a byte that is not valid UTF-8.
  const std::string payload = std::string("</script>\u2028") + "\xff";
  auto script = EventHub::delivery_script(event, payload);
  const std::string prefix = "window.__tolvaBridge&&window.__tolvaBridge.deliver(";
  ASSERT_EQ(script.rfind(prefix, 0), 0u);
  ASSERT_TRUE(script.ends_with(");"));
  // Cutting off the prefix and the two characters of ");" leaves the bare arguments, and the
  // brackets make them one JSON array.
  auto args = Json::parse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 2) + "]");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], event);
  EXPECT_EQ(args[1], std::string("</script>\u2028\xEF\xBF\xBD"));
  // The loop variable is unsigned because a signed char would turn bytes from 0x80 up into
  // negative numbers, which would pass.
  for (unsigned char c : script) EXPECT_LT(c, 0x80);  // plain ASCII whatever the payload
}

}  // namespace
}  // namespace tolva::bridge
