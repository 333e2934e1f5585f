// The overlay window and the capture sequence: freeze the monitor under the pointer in
// the overlay, then hand the selected region to the main window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/guarded.h"
#include "lib/result.h"
#include "platform/screen_grabber.h"
#include "platform/window_shell.h"

namespace tolva::commands {

// Which frame the overlay page must confirm before the window shows the page itself:
// until then a still picture of the frame covers the page, because the web view shows
// whatever it drew last time for a moment after it is mapped again. Each capture's frame
// has its own number, carried inside the overlay image (see encode_overlay_b64).
class FrameReadiness {
 public:
  // Numbers a new capture's frame; from then on only that number counts.
  std::uint32_t next();
  // The page names the frame it has drawn; true when that is the current one.
  bool ready(std::uint32_t frame);

 private:
  std::mutex mutex_;
  std::uint32_t current_ = 0;
  bool numbered_ = false;
};

struct CaptureContext {
  platform::WindowShell& shell;  // callable from any thread
  platform::ScreenGrabber& grabber;
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
  std::function<void(std::chrono::milliseconds)> pause;
  FrameReadiness* frames = nullptr;

  // State shared by the capture commands' threads, each value behind its own lock. The
  // capitalised names are the ones the product's documents use for them.

  // Held for a whole capture sequence; sequences from the button, the shortcut and the
  // tray never interleave.
  std::mutex CAPTURE_LOCK{};
  // The last captured frame, kept so that finishing a capture needs no second grab.
  Guarded<std::optional<platform::CapturedFrame>> FULL_SHOT{};
  // The overlay image of the last capture (base64 JPEG), replaced by each capture.
  Guarded<std::optional<std::string>> OVERLAY_B64{};
  // The scale factor of the last captured monitor.
  Guarded<std::optional<double>> CAPTURED_SCALE{};
};

Result<void> ensure_overlay(CaptureContext& ctx);
void exclude_from_capture(platform::WindowShell& shell, const std::string& label);
std::optional<platform::Monitor> target_monitor(platform::WindowShell& shell);
void place_overlay_over(platform::WindowShell& shell, const platform::Monitor& monitor);
void precreate_overlay(CaptureContext& ctx);
void bring_main_to_front(platform::WindowShell& shell);

// The capture sequence behind show_overlay, the shortcut and the tray. The name is the
// one the product's documents, log lines and event table use for this sequence; it is
// kept although the host is not written in Rust.
Result<void> open_overlay_from_rust(CaptureContext& ctx);
// The same sequence started from outside the page (the shortcut, the tray, the desktop's
// capture action): nobody awaits its result, so a failure is also sent to the pages as
// "capture-failed" with its sentence, for the main window's error line.
Result<void> open_overlay_unasked(CaptureContext& ctx);
Result<void> finish_capture(CaptureContext& ctx, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
void hide_overlay(CaptureContext& ctx);
// The overlay page's note that it has drawn the numbered frame while shown.
void overlay_frame_ready(CaptureContext& ctx, std::uint32_t frame);

}  // namespace tolva::commands
