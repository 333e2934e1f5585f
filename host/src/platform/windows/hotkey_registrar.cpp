/*
 * Turns Windows hot-key messages into paired press and release calls to one handler. Registering a
 * shortcut stores it with an id that serves as both hot-key id and timer id, so WM_HOTKEY and
 * WM_TIMER lead back to the same entry. A press marks the entry held and starts its timer; the
 * timer, or a newer press, ends the hold. The handler runs inside the window procedure and may
 * change the list of registrations, so entries are copied or looked up again around the call. The
 * window, the hot keys and the timers belong to the thread whose call first created the window.
 */
#include "platform/windows/hotkey_registrar.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

constexpr const wchar_t* kWindowClass = L"TolvaHotkeyWindow";
// RegisterHotKey ids of an application lie in 0x0000-0xBFFF.
constexpr int kFirstId = 1;
// With 0 left out of the range, next_id() can return it to mean that no id is free.
constexpr int kLastId = 0xBFFF;

struct WindowDestroyer {
  // DestroyWindow works only on the thread that created the window, so the registrar has to be
  // destroyed there too.
  void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

UINT virtual_key(const Key& key) {
  switch (key.kind) {
    case Key::Kind::Letter:
    case Key::Kind::Digit:
      return key.value;  // 'A'-'Z' and '0'-'9' are their own virtual-key codes
    case Key::Kind::Function:
      // F1 has the value 1, hence the minus one: F5 gives VK_F1 + 4, which is VK_F5.
      return VK_F1 + (key.value - 1);
  }
  return 0;
}

// Has to pass before virtual_key() is used: a lower-case 'a' (0x61) would otherwise be taken as
// the code of numeric keypad 1.
bool is_valid(const Key& key) {
  switch (key.kind) {
    case Key::Kind::Letter:
      return key.value >= 'A' && key.value <= 'Z';
    case Key::Kind::Digit:
      return key.value >= '0' && key.value <= '9';
    case Key::Kind::Function:
      return key.value >= 1 && key.value <= 24;
  }
  return false;
}

UINT modifier_flags(const Modifiers& m) {
  return (m.control ? MOD_CONTROL : 0u) | (m.shift ? MOD_SHIFT : 0u) | (m.alt ? MOD_ALT : 0u) |
         (m.super ? MOD_WIN : 0u);
}

std::string reason(DWORD code) {
  std::string text = system_error_text(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

class HotkeyRegistrar final : public ShortcutRegistrar {
 public:
  ~HotkeyRegistrar() override {
    if (!window_) return;
    for (const auto& entry : registered_) {
      KillTimer(window_.get(), entry.id);
      UnregisterHotKey(window_.get(), entry.id);
    }
    // The members are destroyed after this body, the window last, so messages sent by
    // DestroyWindow must no longer find this object.
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  }

  Result<void> install(Handler handler) override {
    if (auto made = ensure_window(); !made) return made;
    handler_ = std::move(handler);
    return {};
  }

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    if (!is_valid(shortcut.key)) return fail("the key " + key_name(shortcut.key) + " cannot be a shortcut key.");
    if (auto made = ensure_window(); !made) return made;
    // Registering a shortcut twice succeeds without a second entry; asking Windows again would
    // fail and be reported as another program's use.
    if (find(shortcut) != registered_.end()) return {};
    const int id = next_id();
    if (id == 0) return fail("too many shortcuts are registered.");
    // Without MOD_NOREPEAT a held key would send WM_HOTKEY again at the repeat rate.
    if (!RegisterHotKey(window_.get(), id, modifier_flags(shortcut.modifiers) | MOD_NOREPEAT,
                        virtual_key(shortcut.key))) {
      const DWORD error = GetLastError();
      if (error == ERROR_HOTKEY_ALREADY_REGISTERED) return fail("another program already uses this key combination.");
      return fail("Windows refused the shortcut: " + reason(error));
    }
    registered_.push_back({shortcut, id, false});
    return {};
  }

  Result<void> unregister_shortcut(const Shortcut& shortcut) override {
    auto it = find(shortcut);
    if (it == registered_.end()) return {};
    const int id = it->id;
    KillTimer(window_.get(), id);
    registered_.erase(it);
    if (!UnregisterHotKey(window_.get(), id)) {
      return fail("Windows refused to release the shortcut: " + reason(GetLastError()));
    }
    return {};
  }

 private:
  struct Registration {
    Shortcut shortcut;
    int id;
    bool held;
  };

  Result<void> ensure_window() {
    if (window_) return {};
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &HotkeyRegistrar::window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    // The class stays registered after a registrar is gone, so a later one in the same process
    // finds it there and can use it.
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return fail("the shortcut's message window could not be set up: " + reason(GetLastError()));
    }
    UniqueWindow window(CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr));
    if (!window) return fail("the shortcut's message window could not be created: " + reason(GetLastError()));
    // From here on window_proc() can find the object; messages sent during creation went to
    // DefWindowProcW.
    SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = std::move(window);
    return {};
  }

  std::vector<Registration>::iterator find(const Shortcut& shortcut) {
    return std::find_if(registered_.begin(), registered_.end(),
                        [&](const Registration& r) { return r.shortcut == shortcut; });
  }

  std::vector<Registration>::iterator find(int id) {
    return std::find_if(registered_.begin(), registered_.end(), [&](const Registration& r) { return r.id == id; });
  }

  // An id no current registration uses; 0 when all are taken.
  int next_id() {
    // Goes on from the last id handed out and wraps from 0xBFFF to 1, so a freed id is normally
    // not reused at once and a late message for it finds no entry. The loop covers all 49151 ids
    // once.
    for (int tries = 0; tries <= kLastId - kFirstId; ++tries) {
      last_id_ = last_id_ >= kLastId ? kFirstId : last_id_ + 1;
      if (find(last_id_) == registered_.end()) return last_id_;
    }
    return 0;
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<HotkeyRegistrar*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == WM_HOTKEY) {
        self->on_hotkey(static_cast<int>(wparam));
        return 0;
      }
      if (message == WM_TIMER) {
        self->on_timer(static_cast<int>(wparam));
        return 0;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void on_hotkey(int id) {
    auto it = find(id);
    if (it == registered_.end()) return;
    if (it->held) {
      // A repeat where MOD_NOREPEAT is not honoured (Wine) comes while the key is down. With
      // the key up, the held press has ended and only its poll is late (a timer's message
      // waits behind posted ones): that release first, then this is a new press.
      if (main_key_down(*it)) return;
      end_hold(*it);
      it = find(id);  // the handler may have changed the registrations
      if (it == registered_.end()) return;
    }
    it->held = true;
    // The release is matched by the main key alone: the modifiers may be let go first.
    SetTimer(window_.get(), id, kReleasePollMs, nullptr);
    // Copied because the handler may unregister this very shortcut. The hold is recorded before
    // the call, so messages handled inside it already see it.
    const Shortcut shortcut = it->shortcut;
    deliver(shortcut, KeyState::Pressed);
  }

  void on_timer(int id) {
    auto it = find(id);
    // A WM_TIMER already queued survives KillTimer, so one may come for a hold that has ended or
    // an entry that is gone.
    if (it == registered_.end() || !it->held) {
      KillTimer(window_.get(), id);
      return;
    }
    if (!main_key_down(*it)) end_hold(*it);
  }

  static bool main_key_down(const Registration& r) {
    return (GetAsyncKeyState(static_cast<int>(virtual_key(r.shortcut.key))) & 0x8000) != 0;
  }

  // The timer and the flag are dealt with before the handler runs: if it pumps messages, a further
  // tick must not report the release twice. Afterwards `r` may be dangling, so callers look the
  // entry up again or stop using it.
  void end_hold(Registration& r) {
    KillTimer(window_.get(), r.id);
    r.held = false;
    const Shortcut shortcut = r.shortcut;
    deliver(shortcut, KeyState::Released);
  }

  void deliver(const Shortcut& shortcut, KeyState state) {
    // The handler may register or unregister shortcuts: no iterator is held across it.
    if (handler_) handler_(shortcut, state);
  }

  UniqueWindow window_;
  Handler handler_;
  std::vector<Registration> registered_;
  int last_id_ = 0;
};

}  // namespace

std::unique_ptr<ShortcutRegistrar> make_hotkey_registrar() {
  return std::make_unique<HotkeyRegistrar>();
}

}  // namespace tolva::platform
