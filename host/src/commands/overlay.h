// The overlay window and the capture sequence: freeze the monitor under the pointer in
// the overlay, then hand the selected region to the main window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/capture_state.h"
#include "lib/result.h"
#include "platform/screen_grabber.h"
#include "platform/window_shell.h"

namespace tolva::commands {

// Held for a whole capture sequence; sequences from the button, the shortcut and the
// tray never interleave.
extern std::mutex CAPTURE_LOCK;
// The last captured frame, kept so that finishing a capture needs no second grab.
extern Guarded<std::optional<platform::CapturedFrame>> FULL_SHOT;

// Lets the capture sequence wait until the overlay page holds the new frame, so the
// window is never shown with the previous picture.
class FrameReadiness {
 public:
  static std::string tag_of(const std::string& image) { return image.size() > 32 ? image.substr(image.size() - 32) : image; }
  void expect(const std::string& image);
  void ready(const std::string& tag);  // the page names the frame it has shown
  bool wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string expected_;
  bool ready_ = false;
};

struct CaptureContext {
  platform::WindowShell& shell;  // callable from any thread
  platform::ScreenGrabber& grabber;
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
  std::function<void(std::chrono::milliseconds)> pause;
  FrameReadiness* frames = nullptr;  // absent: show after the fixed pause only
  std::chrono::milliseconds frame_wait_limit{1500};
};

platform::WindowSpec overlay_window_spec();

Result<void> ensure_overlay(CaptureContext& ctx);
void exclude_from_capture(platform::WindowShell& shell, const std::string& label);
std::optional<platform::Monitor> target_monitor(platform::WindowShell& shell);
void place_overlay_over(platform::WindowShell& shell, const platform::Monitor& monitor);
void precreate_overlay(CaptureContext& ctx);
void bring_main_to_front(platform::WindowShell& shell);

// The capture sequence behind show_overlay, the shortcut and the tray.
Result<void> open_overlay_from_rust(CaptureContext& ctx);
Result<void> finish_capture(CaptureContext& ctx, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
void hide_overlay(CaptureContext& ctx);

}  // namespace tolva::commands
