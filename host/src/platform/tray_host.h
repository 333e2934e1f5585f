// A notification-area icon with a context menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace tolva::platform {

struct TrayMenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { NoButton, Left, Middle, Right };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::NoButton;
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;    // top to bottom
  std::optional<std::string> image;  // an encoded picture (SVG, PNG, ...); none: no image
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent& event)> on_icon;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Shows the icon until the host is destroyed. Handlers run on the main thread. Where
  // the desktop has no notification area yet, fails with the reason but keeps the icon
  // ready: it appears when a notification area starts (and again after one restarts).
  virtual Result<void> create(TraySpec spec) = 0;
};

}  // namespace tolva::platform
