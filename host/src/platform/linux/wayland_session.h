// Whether the desktop session is a Wayland one. On Wayland an X11 root grab sees only
// XWayland windows and XGrabKey only fires while one of them has focus, so capture and
// the shortcut must go through the desktop portal there.
#pragma once

namespace tolva::platform {

// True when WAYLAND_DISPLAY is set (non-empty) or XDG_SESSION_TYPE is "wayland".
bool is_wayland_session();

}  // namespace tolva::platform
