// Monitor grabs through the desktop portal (org.freedesktop.portal.Screenshot), for
// Wayland sessions, where a client cannot read the screen itself. The portal hands back
// a picture of the whole desktop; the chosen monitor is cut out of it at its own scale.
// Calls may come from any thread but must not overlap.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/result.h"
#include "platform/screen_grabber.h"
#include "platform/window_shell.h"

namespace tolva::platform {

// The monitors as the window system reports them; callable from any thread.
using MonitorSource = std::function<Result<std::vector<Monitor>>()>;

struct PortalGrabberOptions {
  // How long the portal may take to answer, including a permission question it asks.
  std::chrono::milliseconds answer_timeout = std::chrono::seconds(60);
};

std::unique_ptr<ScreenGrabber> make_portal_screen_grabber(MonitorSource monitors, PortalGrabberOptions options = {});

// The sentences a failed request ends in; the conversation shows them as they are.
namespace portal_text {
inline constexpr const char* kMissing =
    "Screen capture needs the desktop's screenshot portal (xdg-desktop-portal with a backend for this desktop), "
    "and it is not available.";
inline constexpr const char* kDenied =
    "Screen capture was not allowed. Allow Zenlark to take screenshots in the desktop's settings, then try again.";
inline constexpr const char* kFailed = "The desktop could not take a screenshot.";
inline constexpr const char* kNoAnswer = "The desktop did not answer the screenshot request.";
inline constexpr const char* kUnreadable = "The desktop's screenshot could not be read.";
}  // namespace portal_text

}  // namespace tolva::platform
