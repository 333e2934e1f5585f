/*
 * Drives the tray's menu and icon handlers without a desktop. Setup hands init a host that just
 * keeps the tray's description, and the tests call the handlers stored in it as a real tray would.
 * Window operations and emitted events go into one list on the fake shell, so their order can be
 * compared. Work meant for a new thread is queued, and the test runs it when it chooses.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes.h"
#include "tray/tray.h"

namespace tolva::tray {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEventKind;
using platform::TrayIconEvent;
using Ops = std::vector<std::string>;

// With `failure` set, create reports it and stores nothing; otherwise it takes over the
// description, which keeps the handlers callable for the tests.
class FakeTrayHost : public platform::TrayHost {
 public:
  std::optional<platform::TraySpec> spec;
  std::optional<std::string> failure;
  Result<void> create(platform::TraySpec s) override {
    if (failure) return fail(*failure);
    spec = std::move(s);
    return {};
  }
};

// Compared as a whole list, so the order counts. The window is put on top just around the focus
// step and released again, so it does not stay above other windows.
const Ops kBringMainToFront = {"unminimize main", "show main",       "on_top main",
                               "focus main",      "not_on_top main", "attention main"};

// Members are built in the order written: shell and grabber must come before `capture`, which is
// made from them.
struct TrayTest : ::testing::Test {
  testing::FakeShell shell;
  testing::FakeGrabber grabber;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  // Each event is recorded twice: its name among the shell's operations, to check order, and with
  // its payload in `emitted`. The last function stands in for waiting and returns at once, so no
  // test sleeps.
  commands::CaptureContext capture{shell, grabber,
                                   [this](const std::string& event, const nlohmann::json& payload) {
                                     shell.note("emit " + event);
                                     emitted.emplace_back(event, payload);
                                   },
                                   [](std::chrono::milliseconds) {}};
  FakeTrayHost host;
  std::vector<std::function<void()>> started;  // threads asked for, run by the test

  void SetUp() override {
    // The main window starts hidden, so a test can tell that it was really shown again.
    shell.visible["main"] = false;
    auto actions = actions_for(capture);
    // This must happen before init, which takes the actions away by move. From then on a handler
    // that wants a thread only adds to `started`.
    actions.start_thread = [this](std::function<void()> work) { started.push_back(std::move(work)); };
    ASSERT_TRUE(init(host, std::move(actions), "<svg/>").ok());
    // A fatal failure in SetUp keeps the test body from running, so choose() can use the
    // description without checking it.
    ASSERT_TRUE(host.spec);
  }
  void choose(const std::string& id) { host.spec->on_menu(id); }
};

TEST_F(TrayTest, TheIconHasItsIdTooltipImageAndThreeItems) {
  const auto& spec = *host.spec;
  EXPECT_EQ(spec.id, "tolva-tray");
  EXPECT_EQ(spec.tooltip, "Zenlark");
  EXPECT_EQ(spec.image, std::optional<std::string>("<svg/>"));
  EXPECT_FALSE(spec.menu_on_left_click);
  // Fatal on purpose: the loop below indexes the menu by position.
  ASSERT_EQ(spec.menu.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> items = {
      {"capture", "Capture"}, {"settings", "Settings"}, {"quit", "Quit"}};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(spec.menu[i].id, items[i].first);
    EXPECT_EQ(spec.menu[i].label, items[i].second);
    EXPECT_TRUE(spec.menu[i].enabled);
  }
  EXPECT_EQ(tray_spec({}, std::nullopt).image, std::nullopt);  // no application icon: no image
}

TEST_F(TrayTest, InitReturnsTheHostsFailure) {
  FakeTrayHost broken;
  broken.failure = "The desktop offers no system tray.";
  auto r = init(broken, actions_for(capture), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The desktop offers no system tray.");
}

TEST_F(TrayTest, SettingsBringsTheMainWindowBackThenOpensTheSettings) {
  choose("settings");
  Ops expected = kBringMainToFront;
  expected.push_back("emit open-settings");
  EXPECT_EQ(shell.operations, expected);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_TRUE(emitted[0].second.is_null());
  EXPECT_EQ(shell.visible["main"], true);
}

TEST_F(TrayTest, QuitEndsWithCodeZero) {
  // Quitting asks for the exit directly and leaves the windows alone.
  choose("quit");
  EXPECT_EQ(shell.exit_code, 0);
  EXPECT_TRUE(shell.operations.empty());
}

TEST_F(TrayTest, CaptureRunsTheCaptureSequenceOnANewThread) {
  choose("capture");
  EXPECT_TRUE(shell.operations.empty());  // the handler only starts the thread
  ASSERT_EQ(started.size(), 1u);
  // Runs the queued work on the test's own thread. Only its first and last operations are checked,
  // so the steps between can change without breaking this test.
  started[0]();
  ASSERT_FALSE(shell.operations.empty());
  EXPECT_EQ(shell.operations.front(), "hide main");
  EXPECT_EQ(shell.operations.back(), "focus overlay");
}

// Nobody awaits the tray's capture: its failure is logged and sent to the pages.
TEST_F(TrayTest, AFailedCaptureIsLoggedAndSentToThePages) {
  // With neither a cursor position nor a monitor there is no screen to capture, which leads to the
  // message expected below.
  shell.cursor = std::nullopt;
  shell.monitors.clear();
  shell.windows.erase("main");
  choose("capture");
  ASSERT_EQ(started.size(), 1u);
  ::testing::internal::CaptureStderr();
  started[0]();
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("error tolva_lib::tray: Tray capture failed: No target monitor found\n"), std::string::npos)
      << log;
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "capture-failed");
  // The payload is the bare sentence as a JSON string, not an object around it.
  EXPECT_EQ(emitted[0].second, nlohmann::json("No target monitor found"));
}

TEST_F(TrayTest, UnknownItemsAreIgnored) {
  // Ids must match exactly, including case: "Capture" is the item's label, while its id is
  // "capture". The tray's own id is not a menu item either.
  for (const char* id : {"Capture", "SETTINGS", "", "exit", "tolva-tray"}) choose(id);
  EXPECT_TRUE(shell.operations.empty());
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(shell.exit_code, std::nullopt);
}

TEST_F(TrayTest, OnlyALeftButtonReleaseBringsTheMainWindowBack) {
  struct Case {
    TrayIconEvent event;
    bool brings_back;
  };
  // Kind, button and state must all fit. Pressing and releasing the left button gives a Down and
  // an Up, and acting on Up alone brings the window back once.
  const std::vector<Case> cases = {
      {{TrayEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
      {{TrayEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
      {{TrayEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
      {{TrayEventKind::Click, MouseButton::Right, ButtonState::Down}, false},
      {{TrayEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{TrayEventKind::Enter, MouseButton::NoButton, ButtonState::Up}, false},
      {{TrayEventKind::Move, MouseButton::NoButton, ButtonState::Up}, false},
      {{TrayEventKind::Leave, MouseButton::NoButton, ButtonState::Up}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Without this, the operations of the first case would still be there when the later ones
    // expect none.
    shell.operations.clear();
    host.spec->on_icon(cases[i].event);
    EXPECT_EQ(shell.operations, cases[i].brings_back ? kBringMainToFront : Ops{}) << "case " << i;
  }
  EXPECT_TRUE(emitted.empty());
}

}  // namespace
}  // namespace tolva::tray
