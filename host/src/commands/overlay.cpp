#include "commands/overlay.h"

#include <future>

#include "lib/app_identity.h"
#include "lib/app_windows.h"
#include "lib/logging.h"
#include "screen_capture/screen_capture.h"

namespace tolva::commands {

using namespace std::chrono_literals;
using platform::Monitor;

namespace {

// How dark the overlay page draws the frozen frame before a selection exists; the still
// matches it so the hand-over to the page shows no jump.
constexpr double kOverlayIdleShade = 0.45;

auto log() {
  return log_target("tolva_lib::commands");
}

std::optional<Monitor> first_of(const Result<std::vector<Monitor>>& monitors) {
  if (!monitors || monitors->empty()) return std::nullopt;
  return monitors->front();
}

std::optional<Monitor> found(const Result<std::optional<Monitor>>& monitor) {
  return monitor ? *monitor : std::nullopt;
}

}  // namespace

std::uint32_t FrameReadiness::next() {
  std::lock_guard lock(mutex_);
  numbered_ = true;
  return ++current_;
}

bool FrameReadiness::ready(std::uint32_t frame) {
  std::lock_guard lock(mutex_);
  return numbered_ && frame == current_;  // a late note about an older frame does not count
}

void exclude_from_capture(platform::WindowShell& shell, const std::string& label) {
  // The log line keeps the Windows call's name: it is the line the product documents.
  if (auto r = shell.set_excluded_from_capture(label, true); !r)
    log()->warn("SetWindowDisplayAffinity failed for '{}': {}", label, r.error());
}

Result<void> ensure_overlay(CaptureContext& ctx) {
  if (ctx.shell.has_window(kOverlayWindow)) return {};
  if (auto built = ctx.shell.create_window(overlay_window_spec()); !built) return built;
  exclude_from_capture(ctx.shell, kOverlayWindow);
  return {};
}

// The monitor under the pointer; where the desktop does not tell applications where the
// pointer is (Wayland), the main window's monitor, then the primary one.
std::optional<Monitor> target_monitor(platform::WindowShell& shell) {
  if (auto cursor = shell.cursor_position())
    if (auto m = found(shell.monitor_at(*cursor))) return m;
  // The desktop answers the same through the main window and through the application,
  // so the "through the application" fallbacks repeat the queries without the window.
  if (shell.has_window(kMainWindow))
    if (auto m = found(shell.current_monitor(kMainWindow))) return m;
  if (auto m = found(shell.primary_monitor())) return m;
  if (auto m = first_of(shell.available_monitors())) return m;
  return std::nullopt;
}

void place_overlay_over(platform::WindowShell& shell, const Monitor& m) {
  const double scale = m.scale > 0 ? m.scale : 1.0;
  (void)shell.place(kOverlayWindow, m.x / scale, m.y / scale, m.width / scale, m.height / scale);
}

void precreate_overlay(CaptureContext& ctx) {
  if (!ensure_overlay(ctx)) return;
  if (auto monitor = target_monitor(ctx.shell)) place_overlay_over(ctx.shell, *monitor);
  (void)ctx.shell.hide(kOverlayWindow);
}

void bring_main_to_front(platform::WindowShell& shell) {
  if (!shell.has_window(kMainWindow)) return;
  (void)shell.unminimize(kMainWindow);
  (void)shell.show(kMainWindow);
  (void)shell.set_always_on_top(kMainWindow, true);
  (void)shell.focus(kMainWindow);
  (void)shell.set_always_on_top(kMainWindow, false);
  (void)shell.request_attention(kMainWindow);
}

Result<void> open_overlay_from_rust(CaptureContext& ctx) {
  std::lock_guard capture(ctx.CAPTURE_LOCK);
  auto& shell = ctx.shell;
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };

  auto monitor = target_monitor(shell);
  if (!monitor) return fail("No target monitor found");

  const bool has_main = shell.has_window(kMainWindow);
  const auto main_visible = has_main ? shell.is_visible(kMainWindow) : Result<bool>(false);
  const bool main_was_shown = main_visible && *main_visible;
  if (has_main) {
    (void)shell.hide(kMainWindow);
    exclude_from_capture(shell, kMainWindow);
  }
  if (auto built = ensure_overlay(ctx); !built) return built;

  auto visible = shell.is_visible(kOverlayWindow);
  if (visible && *visible) {
    (void)shell.hide(kOverlayWindow);
    ctx.pause(90ms);
  } else {
    ctx.pause(55ms);
  }

  auto frame = screen_capture::capture_monitor_at(ctx.grabber, monitor->x, monitor->y);
  if (!frame) {
    // The reason (say, a screenshot permission the user refused) shows in the main
    // window's error line: a window the user was looking at comes back to show it.
    if (main_was_shown) {
      (void)shell.set_excluded_from_capture(kMainWindow, false);
      bring_main_to_front(shell);
    }
    return Error{frame.error()};
  }
  log()->debug("capture: frame grabbed at {:.1f} ms", elapsed());

  if (has_main)
    if (auto r = shell.set_excluded_from_capture(kMainWindow, false); !r)
      log()->warn("SetWindowDisplayAffinity(WDA_NONE) failed for '{}': {}", kMainWindow, r.error());

  // The still goes up on the event-loop thread while this one encodes the same frame
  // for the page; both only read it.
  const auto number = ctx.frames ? std::optional(ctx.frames->next()) : std::nullopt;
  auto encoding =
      std::async(std::launch::async, [&frame, number] { return screen_capture::encode_overlay_b64(*frame, number); });
  // The user sees the new frame the moment the window maps; the page takes over once
  // it has drawn the frame itself.
  auto still = shell.show_still(kOverlayWindow, *frame, kOverlayIdleShade);
  auto image = encoding.get();
  if (!still) log()->warn("The overlay could not show the still frame: {}", still.error());
  if (!image) return Error{image.error()};
  log()->debug("capture: frame encoded and still ready at {:.1f} ms", elapsed());

  ctx.FULL_SHOT.set(std::move(frame.value()));
  ctx.OVERLAY_B64.set(*image);
  ctx.CAPTURED_SCALE.set(monitor->scale);

  place_overlay_over(shell, *monitor);
  ctx.emit("overlay-frame", *image);
  log()->debug("capture: frame sent to the page at {:.1f} ms", elapsed());
  ctx.pause(35ms);

  if (auto shown = shell.show(kOverlayWindow); !shown) return shown;
  if (auto focused = shell.focus(kOverlayWindow); !focused) return focused;
  log()->debug("capture: overlay shown at {:.1f} ms", elapsed());
  return {};
}

Result<void> open_overlay_unasked(CaptureContext& ctx) {
  auto opened = open_overlay_from_rust(ctx);
  if (!opened) ctx.emit("capture-failed", opened.error());
  return opened;
}

Result<void> finish_capture(CaptureContext& ctx, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  std::optional<Result<std::string>> region;
  {
    std::lock_guard lock(ctx.FULL_SHOT.mutex);
    if (!ctx.FULL_SHOT.value) return fail("no captured frame in memory");
    region.emplace(screen_capture::crop_region_b64(*ctx.FULL_SHOT.value, x, y, w, h));
  }
  if (!*region) return Error{region->error()};
  if (ctx.shell.has_window(kOverlayWindow)) (void)ctx.shell.hide(kOverlayWindow);
  bring_main_to_front(ctx.shell);
  ctx.emit("image-captured", region->value());
  return {};
}

void overlay_frame_ready(CaptureContext& ctx, std::uint32_t frame) {
  if (!ctx.frames || !ctx.frames->ready(frame)) return;
  // A note from a hidden page says nothing about what the window will show when mapped.
  auto visible = ctx.shell.is_visible(kOverlayWindow);
  if (!visible || !*visible) return;
  if (auto r = ctx.shell.reveal_page(kOverlayWindow); !r)
    log()->warn("The overlay page could not be revealed: {}", r.error());
}

void hide_overlay(CaptureContext& ctx) {
  if (ctx.shell.has_window(kOverlayWindow)) (void)ctx.shell.hide(kOverlayWindow);
  bring_main_to_front(ctx.shell);
}

}  // namespace tolva::commands
