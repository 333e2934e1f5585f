#include "platform/windows/notify_icon_tray.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cwchar>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

struct MenuDestroyer {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;

struct IconDestroyer {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

// Menu texts mark their access key with "&"; a label's own "&" is written twice.
std::wstring menu_text(const std::string& label) {
  std::wstring text;
  for (wchar_t c : to_wide(label)) {
    text += c;
    if (c == L'&') text += L'&';
  }
  return text;
}

// Copies into a fixed buffer of the notify-icon data, cut short so that no surrogate pair
// is split.
template <std::size_t N>
void copy_truncated(wchar_t (&buffer)[N], const std::wstring& text) {
  std::size_t length = std::min(text.size(), N - 1);
  if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) --length;
  std::wmemcpy(buffer, text.data(), length);
  buffer[length] = L'\0';
}

// The program's own icon (the first icon group in the executable) at the notification
// area's size; the system's generic application icon where the program has none.
BOOL CALLBACK first_icon_group(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
  auto* out = reinterpret_cast<std::wstring*>(found);
  if (IS_INTRESOURCE(name)) {
    *out = L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name));
  } else {
    *out = name;
  }
  return FALSE;  // the first one is enough
}

struct TrayIcon {
  HICON handle = nullptr;
  UniqueIcon owned;  // empty for a shared system icon
};

TrayIcon program_icon() {
  HMODULE module = GetModuleHandleW(nullptr);
  std::wstring group;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, &first_icon_group,
                     reinterpret_cast<LONG_PTR>(&group));
  if (!group.empty()) {
    auto* icon = static_cast<HICON>(LoadImageW(module, group.c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (icon != nullptr) return {icon, UniqueIcon(icon)};
  }
  return {LoadIconW(nullptr, IDI_APPLICATION), UniqueIcon()};
}

class NotifyIconTray final : public TrayHost {
 public:
  ~NotifyIconTray() override {
    if (!window_) return;
    if (shown_) {
      NOTIFYICONDATAW data = icon_data();
      Shell_NotifyIconW(NIM_DELETE, &data);
    }
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  }

  Result<void> create(TraySpec spec) override {
    if (window_) return fail("The tray icon exists already.");
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &NotifyIconTray::window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kTrayWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return fail("The tray icon's window could not be set up: " + system_error_text(GetLastError()));
    }
    // A top-level window, never shown: message-only windows miss the "TaskbarCreated"
    // broadcast and cannot own a popup menu.
    UniqueWindow window(CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"Zenlark tray", WS_POPUP, 0, 0, 0, 0,
                                        nullptr, nullptr, instance, nullptr));
    if (!window) return fail("The tray icon's window could not be created: " + system_error_text(GetLastError()));
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // An encoded picture (the SVG the host passes) would need a renderer; the program's own
    // icon, made from the same picture, is the default window icon the tray shows.
    icon_ = program_icon();
    spec_ = std::move(spec);
    tooltip_ = to_wide(spec_.tooltip);
    SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = std::move(window);

    if (!add_icon()) {
      return fail("The taskbar's notification area is not available (" + system_error_text(GetLastError()) +
                  "); the icon appears as soon as it starts.");
    }
    return {};
  }

 private:
  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_.get();
    data.uID = kTrayIconId;
    return data;
  }

  bool add_icon() {
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = icon_.handle;
    copy_truncated(data.szTip, tooltip_);
    SetLastError(ERROR_SUCCESS);
    shown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return shown_;
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<NotifyIconTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == kTrayCallbackMessage && wparam == kTrayIconId) {
        self->on_icon_message(static_cast<UINT>(lparam));
        return 0;
      }
      if (message == self->taskbar_created_ && message != 0) {
        // A new taskbar knows no icons: the old one is gone with its Explorer.
        self->shown_ = false;
        self->add_icon();
        return 0;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void on_icon_message(UINT mouse) {
    switch (mouse) {
      case WM_LBUTTONDOWN:
        return report(TrayEventKind::Click, MouseButton::Left, ButtonState::Down);
      case WM_LBUTTONUP:
        report(TrayEventKind::Click, MouseButton::Left, ButtonState::Up);
        if (spec_.menu_on_left_click) show_menu();
        return;
      case WM_LBUTTONDBLCLK:
        return report(TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Down);
      case WM_MBUTTONDOWN:
        return report(TrayEventKind::Click, MouseButton::Middle, ButtonState::Down);
      case WM_MBUTTONUP:
        return report(TrayEventKind::Click, MouseButton::Middle, ButtonState::Up);
      case WM_MBUTTONDBLCLK:
        return report(TrayEventKind::DoubleClick, MouseButton::Middle, ButtonState::Down);
      case WM_RBUTTONDOWN:
        return report(TrayEventKind::Click, MouseButton::Right, ButtonState::Down);
      case WM_RBUTTONUP:
        report(TrayEventKind::Click, MouseButton::Right, ButtonState::Up);
        show_menu();
        return;
      case WM_RBUTTONDBLCLK:
        return report(TrayEventKind::DoubleClick, MouseButton::Right, ButtonState::Down);
      case WM_MOUSEMOVE:
        return report(TrayEventKind::Move, MouseButton::NoButton, ButtonState::Up);
      default:
        return;
    }
  }

  void report(TrayEventKind kind, MouseButton button, ButtonState state) {
    if (spec_.on_icon) spec_.on_icon({kind, button, state});
  }

  void show_menu() {
    if (menu_open_ || spec_.menu.empty()) return;
    UniqueMenu menu(CreatePopupMenu());
    if (!menu) return;
    for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
      const auto& item = spec_.menu[i];
      const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
      AppendMenuW(menu.get(), flags, i + 1, menu_text(item.label).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window_.get());
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    menu_open_ = true;
    const auto chosen = static_cast<UINT>(
        TrackPopupMenuEx(menu.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x,
                         at.y, window_.get(), nullptr));
    menu_open_ = false;
    PostMessageW(window_.get(), WM_NULL, 0, 0);  // lets the menu close on the next click elsewhere
    if (chosen == 0 || chosen > spec_.menu.size()) return;
    const std::string id = spec_.menu[chosen - 1].id;  // copied: the handler may replace the menu
    if (spec_.on_menu) spec_.on_menu(id);
  }

  UniqueWindow window_;
  TraySpec spec_;
  std::wstring tooltip_;
  TrayIcon icon_;
  UINT taskbar_created_ = 0;
  bool shown_ = false;
  bool menu_open_ = false;
};

}  // namespace

std::unique_ptr<TrayHost> make_notify_icon_tray() {
  return std::make_unique<NotifyIconTray>();
}

}  // namespace tolva::platform
