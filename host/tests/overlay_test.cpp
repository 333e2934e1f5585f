/*
 * Runs the overlay capture commands against a fake shell and a fake grabber and checks which
 * window requests they make, and in what order. The fake shell writes each request as a short text
 * into one list, and the context's emit and pause callbacks add theirs to it, so that list shows
 * windows, events and waits in sequence. Tests steer a run beforehand through the shell's windows,
 * monitors, cursor and visibility, or by putting a request's text into its failing set. The later
 * tests hand the context a FrameReadiness and check that the overlay page is revealed only when
 * the current frame's number is confirmed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/overlay.h"
#include "fakes.h"
#include "lib/app_windows.h"
#include "screen_capture/screen_capture.h"

namespace tolva::commands {
namespace {

using namespace std::chrono_literals;
using Ops = std::vector<std::string>;

// The callbacks capture `this`, so a Rig has to stay where it was built: those of a copy would
// still write into the first one. The shell and the grabber are declared before the context,
// because its initialiser uses them.
struct Rig {
  testing::FakeShell shell;
  testing::FakeGrabber grabber;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  CaptureContext ctx{shell, grabber,
                     [this](const std::string& event, const nlohmann::json& payload) {
                       shell.note("emit " + event);
                       // The log holds only the event's name; the payload is kept here for tests
                       // that look inside it.
                       emitted.emplace_back(event, payload);
                     },
                     [this](std::chrono::milliseconds d) { shell.note("pause " + std::to_string(d.count())); }};
};

// Inheriting the Rig gives each test a new one and lets it use shell, grabber, emitted and ctx by
// bare name.
struct OverlayTest : ::testing::Test, Rig {};

TEST_F(OverlayTest, CaptureSequenceRequestsWindowsAndPausesInOrder) {
  ASSERT_TRUE(open_overlay_from_rust(ctx).ok());
  // The frame is emitted before "show overlay", with a pause between them, so the page is sent its
  // picture while its window is still hidden. The main window is excluded before the first pause
  // and included again after it.
  EXPECT_EQ(shell.operations, (Ops{"hide main", "exclude main", "pause 55", "include main", "still overlay 64x48",
                                   "place overlay 0.00,0.00 1920.00x1080.00", "emit overlay-frame", "pause 35",
                                   "show overlay", "focus overlay"}));
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(ctx.OVERLAY_B64.get(), emitted[0].second.get<std::string>());
  EXPECT_EQ(ctx.CAPTURED_SCALE.get(), 1.0);
  ASSERT_TRUE(ctx.FULL_SHOT.get().has_value());
  // 64 is the width of the grabbed image, as in "still overlay 64x48"; the 1920x1080 in the place
  // request is the monitor's size.
  EXPECT_EQ(ctx.FULL_SHOT.get()->width, 64u);
}

TEST_F(OverlayTest, AShownOverlayIsHiddenFirstAndWaitsLonger) {
  shell.visible["overlay"] = true;
  ASSERT_TRUE(open_overlay_from_rust(ctx).ok());
  // Only the start differs for a visible overlay: "hide overlay" comes in before the pause, and
  // the pause is 90 instead of 55.
  EXPECT_EQ((Ops{shell.operations.begin(), shell.operations.begin() + 4}),
            (Ops{"hide main", "exclude main", "hide overlay", "pause 90"}));

  shell.operations.clear();
  shell.failing.insert("is_visible overlay");  // an unanswered question counts as hidden
  ASSERT_TRUE(open_overlay_from_rust(ctx).ok());
  // The first run left the overlay shown, so "hide overlay" would stand at index 2 if the
  // visibility question had been answered.
  EXPECT_EQ(shell.operations[2], "pause 55");
}

TEST_F(OverlayTest, TheOverlayIsCreatedWhenMissing) {
  shell.windows.erase("overlay");
  ASSERT_TRUE(open_overlay_from_rust(ctx).ok());
  // The new window is excluded straight after it is created, before the sequence goes on to the
  // pause.
  EXPECT_EQ((Ops{shell.operations.begin(), shell.operations.begin() + 4}),
            (Ops{"hide main", "exclude main", "create overlay", "exclude overlay"}));
  const auto spec = overlay_window_spec();
  EXPECT_EQ(spec.title, "Tolva Overlay");
  EXPECT_EQ(spec.page, "overlay.html");
  EXPECT_EQ(spec.fragment, "#/overlay");
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.decorated);
  EXPECT_FALSE(spec.resizable);
  EXPECT_TRUE(spec.keep_above);
  EXPECT_TRUE(spec.skip_taskbar);
}

TEST_F(OverlayTest, ScaledMonitorIsPlacedInLogicalPixelsAndItsScaleKept) {
  // The cursor's x of 3000 lies past 2560, so the right monitor is chosen. Its scale of 1.5
  // divides origin and size alike: 2560 / 1.5 = 1706.67 for both x and width, and 1440 / 1.5 = 960
  // for the height.
  shell.monitors = {{0, 0, 2560, 1440, 1.0, "left"}, {2560, 0, 2560, 1440, 1.5, "right"}};
  shell.cursor = platform::Point{3000, 500};
  grabber.corners = {{0, 0}, {2560, 0}};
  grabber.sizes = {{32, 18}, {48, 27}};
  ASSERT_TRUE(open_overlay_from_rust(ctx).ok());
  EXPECT_NE(std::find(shell.operations.begin(), shell.operations.end(), "place overlay 1706.67,0.00 1706.67x960.00"),
            shell.operations.end());
  // Index 1 is the grabber entry whose corner, (2560, 0), equals the right monitor's origin.
  EXPECT_EQ(grabber.captured, std::vector<std::size_t>{1});
  EXPECT_EQ(ctx.CAPTURED_SCALE.get(), 1.5);
}

// The order is the monitor under the cursor, the main window's monitor, the primary one, the first
// in the list, then nothing. Each step below takes away one more source.
TEST_F(OverlayTest, TargetMonitorFallsBackInOrder) {
  platform::Monitor a{0, 0, 100, 100, 1.0, "a"}, b{100, 0, 100, 100, 1.0, "b"}, c{200, 0, 100, 100, 1.0, "c"};
  shell.monitors = {a, b, c};
  shell.cursor = platform::Point{150, 50};
  EXPECT_EQ(target_monitor(shell)->name, "b");
  shell.cursor = platform::Point{5000, 5000};  // on no monitor
  shell.main_monitor = c;
  shell.primary = b;
  EXPECT_EQ(target_monitor(shell)->name, "c");
  shell.cursor.reset();  // unreadable
  EXPECT_EQ(target_monitor(shell)->name, "c");
  // main_monitor still holds c, but it no longer counts once the main window is gone.
  shell.windows.erase("main");
  EXPECT_EQ(target_monitor(shell)->name, "b");
  shell.primary.reset();
  EXPECT_EQ(target_monitor(shell)->name, "a");
  shell.monitors.clear();
  EXPECT_FALSE(target_monitor(shell).has_value());
}

TEST_F(OverlayTest, FailuresReportTheirTextAndLeaveThePreviousCaptureInPlace) {
  ASSERT_TRUE(open_overlay_from_rust(ctx).ok());
  const auto first_image = ctx.OVERLAY_B64.get();

  // An empty error means that the grabber's own text must appear somewhere in the message; any
  // other value must match it exactly. main_hidden is the state expected after the failure, and
  // main_shown_before the state set up ahead of it.
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::string error;
    bool main_hidden;
    bool main_shown_before = true;
  };
  const std::vector<Case> cases = {
      {"no monitor",
       [](Rig& t) {
         t.shell.cursor.reset();
         t.shell.monitors.clear();
       },
       "No target monitor found", false},
      {"overlay cannot be built",
       [](Rig& t) {
         t.shell.windows.erase("overlay");
         t.shell.failing.insert("create overlay");
       },
       "The window request failed: create overlay.", true},
      // The main window comes back to show the reason in its error line, unless it was
      // not on screen to begin with.
      {"grab fails", [](Rig& t) { t.grabber.capture_failure = "X said no"; }, "", false},
      {"grab fails while the main window is in the tray", [](Rig& t) { t.grabber.capture_failure = "X said no"; }, "",
       true, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own Rig, so a window erased or a request made to fail in one case does
    // not carry over to the next.
    Rig fresh;
    fresh.shell.visible["main"] = c.main_shown_before;
    c.arrange(fresh);
    auto r = open_overlay_from_rust(fresh.ctx);
    ASSERT_FALSE(r.ok()) << c.name;
    if (c.error.empty()) {
      EXPECT_NE(r.error().find("X said no"), std::string::npos) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_EQ(!fresh.shell.visible["main"], c.main_hidden) << c.name;
    EXPECT_TRUE(fresh.emitted.empty()) << c.name;
    EXPECT_EQ(ctx.OVERLAY_B64.get(), first_image) << c.name;  // untouched by the failed sequence
  }
}

// Started by the shortcut, the tray or the desktop, a failed capture has no caller to
// answer: its sentence goes to the pages instead; a capture that opens sends no failure.
TEST_F(OverlayTest, AnUnaskedCaptureSendsItsFailureToThePages) {
  ASSERT_TRUE(open_overlay_unasked(ctx).ok());
  for (const auto& [event, payload] : emitted) EXPECT_NE(event, "capture-failed");

  Rig failing;
  failing.grabber.capture_failure = "the portal said no";
  auto r = open_overlay_unasked(failing.ctx);
  ASSERT_FALSE(r.ok());
  // Exactly one event also means that no "overlay-frame" was sent before the failure.
  ASSERT_EQ(failing.emitted.size(), 1u);
  EXPECT_EQ(failing.emitted[0].first, "capture-failed");
  EXPECT_EQ(failing.emitted[0].second, nlohmann::json(r.error()));
}

TEST_F(OverlayTest, ShowOrFocusFailuresFailTheSequence) {
  shell.failing.insert("show overlay");
  EXPECT_EQ(open_overlay_from_rust(ctx).error(), "The window request failed: show overlay.");
  // Assigning replaces the whole set, so "show overlay" works again and the run gets as far as the
  // focus request.
  shell.failing = {"focus overlay"};
  auto r = open_overlay_from_rust(ctx);
  EXPECT_EQ(r.error(), "The window request failed: focus overlay.");
  EXPECT_TRUE(shell.visible["overlay"]);  // shown, just not focused
}

TEST_F(OverlayTest, FinishCaptureCropsHidesAndBringsMainBack) {
  // Nothing has been grabbed yet, so there is no full shot to crop.
  EXPECT_EQ(finish_capture(ctx, 0, 0, 10, 10).error(), "no captured frame in memory");
  ASSERT_TRUE(open_overlay_from_rust(ctx).ok());
  shell.operations.clear();
  emitted.clear();

  EXPECT_EQ(finish_capture(ctx, 0, 0, 0, 10).error(), "crop: width/height must be > 0");
  EXPECT_TRUE(shell.operations.empty());  // the overlay stays up on a failed crop

  ASSERT_TRUE(finish_capture(ctx, 10, 10, 20, 10).ok());
  // The main window is put on top only around the focus request and released right after it, so it
  // does not stay above other windows. The image is emitted last, once the window is back.
  EXPECT_EQ(shell.operations, (Ops{"hide overlay", "unminimize main", "show main", "on_top main", "focus main",
                                   "not_on_top main", "attention main", "emit image-captured"}));
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].first, "image-captured");
  EXPECT_TRUE(emitted[0].second.is_string());
  EXPECT_TRUE(ctx.FULL_SHOT.get().has_value());  // kept for another finish
  EXPECT_TRUE(finish_capture(ctx, 0, 0, 8, 8).ok());
}

TEST_F(OverlayTest, HideOverlayAlwaysBringsMainBack) {
  shell.windows.erase("overlay");
  hide_overlay(ctx);
  // With no overlay window there is no hide request in the log, yet all the steps for the main
  // window still run.
  EXPECT_EQ(shell.operations,
            (Ops{"unminimize main", "show main", "on_top main", "focus main", "not_on_top main", "attention main"}));
}

TEST_F(OverlayTest, PrecreateBuildsPlacesAndHidesTheOverlay) {
  shell.windows.erase("overlay");
  precreate_overlay(ctx);
  // The log ends with "hide overlay" and has no show or emit, so the window is built and placed
  // without a picture.
  EXPECT_EQ(shell.operations,
            (Ops{"create overlay", "exclude overlay", "place overlay 0.00,0.00 1920.00x1080.00", "hide overlay"}));
}

TEST_F(OverlayTest, ConcurrentSequencesNeverInterleaveAndAFinishRacingACaptureCompletes) {
  // Stores a frame first, so that the finish below has something to crop while the other sequences
  // run.
  ASSERT_TRUE(open_overlay_from_rust(ctx).ok());
  std::atomic<bool> in_pause = false;
  // This context drops its events because `emitted` has no lock and finish_capture appends to it
  // from the test's thread. The sleep in its pause gives a second sequence time to cut in if
  // nothing kept it out.
  CaptureContext slow{shell, grabber, [](const std::string&, const nlohmann::json&) {},
                      [&](std::chrono::milliseconds d) {
                        shell.note("pause " + std::to_string(d.count()));
                        in_pause = true;
                        std::this_thread::sleep_for(20ms);
                      }};
  shell.operations.clear();
  std::thread one([&] { (void)open_overlay_from_rust(slow); });
  std::thread two([&] { (void)open_overlay_from_rust(slow); });
  while (!in_pause) std::this_thread::yield();
  // A finish does not wait for the running sequence: it crops the frame that is stored.
  EXPECT_TRUE(finish_capture(ctx, 0, 0, 16, 16).ok());
  one.join();
  two.join();

  std::lock_guard lock(shell.mutex);
  auto& ops = shell.operations;
  // Each sequence starts with "hide main" and ends with "focus overlay"; the finish's own
  // requests may fall anywhere, so look only at the sequences' markers.
  std::vector<std::string> markers;
  for (const auto& op : ops)
    if (op == "hide main" || op == "focus overlay") markers.push_back(op);
  // Interleaved sequences would give two "hide main" entries in a row.
  EXPECT_EQ(markers, (Ops{"hide main", "focus overlay", "hide main", "focus overlay"}));
}

}  // namespace
}  // namespace tolva::commands

namespace tolva::commands {
namespace {

TEST(FrameReadiness, OnlyTheCurrentNumberCountsAndLateNotesAreIgnored) {
  FrameReadiness frames;
  // Zero is refused before the first next(), so a number left at zero cannot confirm anything.
  EXPECT_FALSE(frames.ready(0));  // nothing numbered yet
  const std::uint32_t first = frames.next();
  const std::uint32_t second = frames.next();
  EXPECT_NE(first, second);
  EXPECT_FALSE(frames.ready(first));
  EXPECT_TRUE(frames.ready(second));
  EXPECT_TRUE(frames.ready(second));  // the same showing may be confirmed again
  frames.next();                      // a new capture starts unconfirmed
  EXPECT_FALSE(frames.ready(second));
}

// What the overlay page reads out of the picture it was sent.
std::uint32_t number_in(const nlohmann::json& payload) {
  auto number = screen_capture::overlay_frame_number(payload.get<std::string>());
  EXPECT_TRUE(number.has_value()) << "the overlay image names its frame";
  // A missing number has already failed the expectation above; 0 only lets the caller carry on.
  return number.value_or(0);
}

TEST(FrameReadiness, EachCaptureSendsItsOwnNumberEvenForTheSamePixels) {
  Rig rig;
  FrameReadiness frames;
  rig.ctx.frames = &frames;
  ASSERT_TRUE(open_overlay_from_rust(rig.ctx).ok());
  ASSERT_TRUE(open_overlay_from_rust(rig.ctx).ok());
  ASSERT_EQ(rig.emitted.size(), 2u);
  // The fake grabber returns the very same pixels both times: only the number differs.
  EXPECT_NE(number_in(rig.emitted[0].second), number_in(rig.emitted[1].second));
  EXPECT_EQ(rig.ctx.OVERLAY_B64.get(), rig.emitted[1].second.get<std::string>());
}

TEST(FrameReadiness, ThePageIsRevealedOnlyForTheNewFrameAndOnlyOnceTheOverlayIsShown) {
  Rig rig;
  FrameReadiness frames;
  rig.ctx.frames = &frames;
  std::optional<std::uint32_t> sent;
  // Replaces the Rig's own callback, so `emitted` stays empty here. Confirming from inside emit
  // puts the note ahead of "show overlay", the earliest moment a page could answer.
  rig.ctx.emit = [&](const std::string& event, const nlohmann::json& payload) {
    rig.shell.note("emit " + event);
    sent = number_in(payload);
    // The hidden page already has the frame: too early to reveal it.
    overlay_frame_ready(rig.ctx, *sent);
  };
  // Counts over the whole log, which is not cleared between the two captures, so the values below
  // are totals.
  auto revealed = [&] {
    return std::count(rig.shell.operations.begin(), rig.shell.operations.end(), "reveal overlay");
  };
  ASSERT_TRUE(open_overlay_from_rust(rig.ctx).ok());
  const std::uint32_t first = sent.value();
  EXPECT_EQ(revealed(), 0);

  // A second capture while the first is shown: the page's late note about the first frame
  // arrives after the new one was numbered, and must not uncover the page that may still
  // show the first picture.
  ASSERT_TRUE(open_overlay_from_rust(rig.ctx).ok());
  const std::uint32_t second = sent.value();
  // The overlay is shown by now, so only the outdated number can be what holds the reveal back.
  overlay_frame_ready(rig.ctx, first);
  EXPECT_EQ(revealed(), 0);
  overlay_frame_ready(rig.ctx, second);
  EXPECT_EQ(revealed(), 1);
  EXPECT_EQ(rig.shell.operations.back(), "reveal overlay");
}

TEST(FrameReadiness, AFailingStillDoesNotStopTheCapture) {
  Rig rig;
  // The text must equal the logged request, size included, or the fake would not fail it.
  rig.shell.failing.insert("still overlay 64x48");
  ASSERT_TRUE(open_overlay_from_rust(rig.ctx).ok());
  EXPECT_TRUE(rig.shell.visible["overlay"]);
}

}  // namespace
}  // namespace tolva::commands
