// Whether this process runs in a Wayland session, where X11 grabs see only XWayland.
#pragma once

namespace tolva::platform {

// WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE is "wayland".
bool is_wayland_session();

}  // namespace tolva::platform
