#include "platform/linux/x11_shortcut_registrar.h"

#include <gdk/gdkx.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tolva::platform {
namespace {

// The longest a repeat's press may come after its release (server milliseconds).
constexpr Time kRepeatGapMs = 20;

struct XModifierKeymapFree {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// The modifier bit that a key (e.g. Num_Lock) sets in this server's modifier mapping.
unsigned int mask_of(Display* display, KeySym keysym, unsigned int fallback) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return fallback;
  std::unique_ptr<XModifierKeymap, XModifierKeymapFree> map(XGetModifierMapping(display));
  if (!map) return fallback;
  for (int modifier = 0; modifier < 8; ++modifier)
    for (int i = 0; i < map->max_keypermod; ++i)
      if (map->modifiermap[modifier * map->max_keypermod + i] == code) return 1u << modifier;
  return fallback;
}

KeySym keysym_of(const Key& key) {
  switch (key.kind) {
    case Key::Kind::Letter:
      return XK_a + (key.value - 'A');  // the unshifted level of the letter key
    case Key::Kind::Digit:
      return XK_0 + (key.value - '0');
    case Key::Kind::Function:
      return XK_F1 + (key.value - 1);
  }
  return NoSymbol;
}

class X11ShortcutRegistrar final : public ShortcutRegistrar {
 public:
  ~X11ShortcutRegistrar() override {
    if (filtering_) gdk_window_remove_filter(nullptr, &X11ShortcutRegistrar::filter, this);
    for (const auto& grab : grabs_) release(grab);
  }

  Result<void> install(Handler handler) override {
    if (auto r = connect(); !r) return r;
    handler_ = std::move(handler);
    if (!filtering_) {
      gdk_window_add_filter(nullptr, &X11ShortcutRegistrar::filter, this);
      filtering_ = true;
    }
    return {};
  }

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    if (auto r = connect(); !r) return r;
    if (find(shortcut) != grabs_.end()) return {};
    const KeyCode code = XKeysymToKeycode(xdisplay(), keysym_of(shortcut.key));
    if (code == 0) return fail("the key " + key_name(shortcut.key) + " is not on this keyboard.");
    const Grab grab{shortcut, code, modifier_bits(shortcut.modifiers)};

    gdk_x11_display_error_trap_push(display_);
    for (unsigned int variant : lock_variants())
      XGrabKey(xdisplay(), code, grab.modifiers | variant, root(), False, GrabModeAsync, GrabModeAsync);
    const int error = gdk_x11_display_error_trap_pop(display_);  // waits for the server's answer
    if (error != 0) {
      // Some variants may have been granted before the refusal: give them back.
      release(grab);
      if (error == BadAccess) return fail("another program already uses this key combination.");
      return fail("the X server refused the key grab (X error " + std::to_string(error) + ").");
    }
    grabs_.push_back(grab);
    return {};
  }

  Result<void> unregister_shortcut(const Shortcut& shortcut) override {
    auto it = find(shortcut);
    if (it == grabs_.end()) return {};
    gdk_x11_display_error_trap_push(display_);
    ungrab(*it);
    const int error = gdk_x11_display_error_trap_pop(display_);
    std::erase_if(held_, [&](const auto& entry) { return entry.second == shortcut; });
    grabs_.erase(it);
    if (error != 0)
      return fail("the X server refused to release the key grab (X error " + std::to_string(error) + ").");
    return {};
  }

 private:
  struct Grab {
    Shortcut shortcut;
    KeyCode keycode;
    unsigned int modifiers;
  };

  Result<void> connect() {
    if (display_) return {};
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
      return fail("global shortcuts need an X11 display, and there is none.");
    display_ = display;
    Display* x = xdisplay();
    alt_ = mask_of(x, XK_Alt_L, Mod1Mask);
    super_ = mask_of(x, XK_Super_L, Mod4Mask);
    num_lock_ = mask_of(x, XK_Num_Lock, Mod2Mask);
    // Key repeat then comes as presses alone, without a release before each, so that a
    // release means the key really went up. Where the server cannot, on_event tells the
    // repeat's release apart instead.
    XkbSetDetectableAutoRepeat(x, True, nullptr);
    return {};
  }

  Display* xdisplay() const { return gdk_x11_display_get_xdisplay(display_); }
  Window root() const { return DefaultRootWindow(xdisplay()); }

  // Caps Lock and Num Lock must not stop the shortcut, so each is grabbed on and off.
  std::array<unsigned int, 4> lock_variants() const { return {0u, LockMask, num_lock_, LockMask | num_lock_}; }

  unsigned int modifier_bits(const Modifiers& m) const {
    return (m.control ? ControlMask : 0u) | (m.shift ? ShiftMask : 0u) | (m.alt ? alt_ : 0u) | (m.super ? super_ : 0u);
  }

  std::vector<Grab>::iterator find(const Shortcut& shortcut) {
    return std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.shortcut == shortcut; });
  }

  void ungrab(const Grab& grab) {
    for (unsigned int variant : lock_variants()) XUngrabKey(xdisplay(), grab.keycode, grab.modifiers | variant, root());
  }

  // Synchronous, so that another program can take the combination as soon as this returns.
  void release(const Grab& grab) {
    gdk_x11_display_error_trap_push(display_);
    ungrab(grab);
    XSync(xdisplay(), False);
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
    return static_cast<X11ShortcutRegistrar*>(self)->on_event(*static_cast<XEvent*>(native));
  }

  GdkFilterReturn on_event(const XEvent& event) {
    if (event.type == KeyPress) {
      const unsigned int relevant = ControlMask | ShiftMask | alt_ | super_;
      const auto& key = event.xkey;
      auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) {
        return g.keycode == key.keycode && g.modifiers == (key.state & relevant);
      });
      if (it == grabs_.end()) return GDK_FILTER_CONTINUE;
      auto held = held_.find(key.keycode);
      if (held != held_.end() && held->second == it->shortcut) return GDK_FILTER_REMOVE;  // key repeat
      // The release is matched by key alone: the modifiers may already be up by then.
      held_[key.keycode] = it->shortcut;
      deliver(it->shortcut, KeyState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    if (event.type == KeyRelease) {
      auto it = held_.find(event.xkey.keycode);
      if (it == held_.end()) return GDK_FILTER_CONTINUE;
      if (is_repeat_release(event.xkey)) return GDK_FILTER_REMOVE;  // the key stays held
      const Shortcut shortcut = it->second;
      held_.erase(it);
      deliver(shortcut, KeyState::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // Without detectable repeat the server sends each repeat as a release followed by a
  // press of the same key, both in one write. It stamps each with the clock as it makes
  // it, so on a busy server the press can be a millisecond or more later; no hand lets a
  // key up and presses it again within kRepeatGapMs.
  bool is_repeat_release(const XKeyEvent& release) const {
    if (XEventsQueued(xdisplay(), QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(xdisplay(), &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time >= release.time &&
           next.xkey.time - release.time <= kRepeatGapMs;
  }

  void deliver(const Shortcut& shortcut, KeyState state) {
    if (handler_) handler_(shortcut, state);
  }

  GdkDisplay* display_ = nullptr;  // GDK's default display, owned by GDK
  bool filtering_ = false;
  unsigned int alt_ = Mod1Mask;
  unsigned int super_ = Mod4Mask;
  unsigned int num_lock_ = Mod2Mask;
  Handler handler_;
  std::vector<Grab> grabs_;
  std::map<unsigned int, Shortcut> held_;  // keycode → shortcut pressed and not yet released
};

}  // namespace

std::unique_ptr<ShortcutRegistrar> make_x11_shortcut_registrar() {
  return std::make_unique<X11ShortcutRegistrar>();
}

}  // namespace tolva::platform
