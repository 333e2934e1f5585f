// The Win32 shell's windows, their operations and the main thread's task queue.
#include "platform/windows/win32_shell.h"

#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "lib/logging.h"
#include "platform/windows/win32_shell_text.h"
#include "platform/windows/win32_window.h"

namespace tolva::platform::win32 {

namespace {

constexpr UINT kRunQueue = WM_APP + 1;
// The page's background until it draws: the UI's own dark colour.
constexpr COLORREF kBackground = RGB(11, 11, 15);
// The application icon's resource id in the executable.
constexpr int kIconResource = 1;

HINSTANCE this_module() {
  return GetModuleHandleW(nullptr);
}

Win32Shell::Window* window_of(HWND hwnd) {
  return reinterpret_cast<Win32Shell::Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

Result<void> no_window(const std::string& label) {
  return fail("There is no window labelled \"" + label + "\".");
}

int to_physical(double logical, double scale) {
  return static_cast<int>(std::lround(logical * scale));
}

void report_size(Win32Shell::Window& window) {
  RECT client{};
  GetClientRect(window.hwnd.get(), &client);
  const double scale = window_scale(window.hwnd.get());
  const int width = static_cast<int>(std::lround((client.right - client.left) / scale));
  const int height = static_cast<int>(std::lround((client.bottom - client.top) / scale));
  auto& impl = *window.owner;
  if (impl.views) impl.views->resized(window.label, client.right - client.left, client.bottom - client.top);
  fit_still(window);
  if (width == window.width && height == window.height) return;
  window.width = width;
  window.height = height;
  if (impl.pages) impl.pages->on_resized(window.label, width, height);
}

// The monitor's work area, for a frameless window that maximises (Windows would give it
// the whole monitor, over the taskbar).
void limit_maximised(HWND hwnd, MINMAXINFO& info) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) return;
  info.ptMaxPosition.x = monitor.rcWork.left - monitor.rcMonitor.left;
  info.ptMaxPosition.y = monitor.rcWork.top - monitor.rcMonitor.top;
  info.ptMaxSize.x = monitor.rcWork.right - monitor.rcWork.left;
  info.ptMaxSize.y = monitor.rcWork.bottom - monitor.rcWork.top;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* window = window_of(hwnd);
  if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
  auto& impl = *window->owner;
  switch (message) {
    case WM_NCCALCSIZE:
      // A frameless window's client area is all of it; the frame style stays for the
      // system's resizing, snapping and maximising.
      if (wparam && !window->spec.decorated) return 0;
      break;
    case WM_GETMINMAXINFO: {
      auto& info = *reinterpret_cast<MINMAXINFO*>(lparam);
      const double scale = window_scale(hwnd);
      if (window->spec.min_width > 0) info.ptMinTrackSize.x = to_physical(window->spec.min_width, scale);
      if (window->spec.min_height > 0) info.ptMinTrackSize.y = to_physical(window->spec.min_height, scale);
      if (!window->spec.decorated && window->spec.resizable) limit_maximised(hwnd, info);
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) report_size(*window);
      return 0;
    case WM_SHOWWINDOW:
      if (wparam) arm_still_timer(*window);
      break;
    case WM_SETFOCUS:
      if (impl.views) impl.views->focus(window->label);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (auto name = key_name(static_cast<unsigned>(wparam)); !name.empty() && impl.pages)
        impl.pages->on_key(window->label, name);
      break;
    case WM_TIMER:
      if (wparam == kStillTimer) {
        log_target("tolva_lib")->warn("{} page did not confirm its frame; showing it anyway", window->label);
        drop_still(*window);
        return 0;
      }
      break;
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd, &client);
      HBRUSH brush = CreateSolidBrush(kBackground);
      FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
      DeleteObject(brush);
      return 1;
    }
    case WM_CLOSE:
      if (window->spec.hide_on_close) {
        ShowWindow(hwnd, SW_HIDE);
        return 0;
      }
      break;  // DefWindowProc destroys the window
    case WM_DESTROY:
      // A window closed by other means is created again on demand (create_window drops
      // the stale record then).
      window->destroyed = true;
      if (impl.views) impl.views->detach(window->label);
      (void)window->still.release();  // destroyed with its parent
      (void)window->hwnd.release();
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == kRunQueue) {
    auto* impl = reinterpret_cast<Win32Shell::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(impl->queue_mutex);
        if (impl->queue.empty()) return 0;
        task = std::move(impl->queue.front());
        impl->queue.pop_front();
      }
      task();
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void register_classes(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  window_class.hIconSm =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);

  WNDCLASSEXW queue_class{};
  queue_class.cbSize = sizeof queue_class;
  queue_class.lpfnWndProc = queue_proc;
  queue_class.hInstance = instance;
  queue_class.lpszClassName = kQueueClass;
  RegisterClassExW(&queue_class);

  register_still_class(instance);
}

DWORD window_style(const WindowSpec& spec) {
  DWORD style = WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  if (spec.decorated)
    style |= WS_CAPTION;
  else
    style |= WS_POPUP;
  if (spec.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  return style;
}

DWORD window_ex_style(const WindowSpec& spec) {
  DWORD style = 0;
  if (spec.skip_taskbar) style |= WS_EX_TOOLWINDOW;
  if (spec.keep_above) style |= WS_EX_TOPMOST;
  return style;
}

struct InitialPlace {
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  int width = 0;
  int height = 0;
};

// The outer size, in physical pixels, for an inner size in logical ones on `monitor`,
// and the place centred on it when asked.
InitialPlace initial_place(const WindowSpec& spec, HMONITOR monitor, UINT dpi) {
  const double scale = dpi / 96.0;
  RECT rect{0, 0, to_physical(spec.width, scale), to_physical(spec.height, scale)};
  if (spec.decorated) AdjustWindowRectExForDpi(&rect, window_style(spec), FALSE, window_ex_style(spec), dpi);
  InitialPlace place;
  place.width = rect.right - rect.left;
  place.height = rect.bottom - rect.top;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (spec.centered && GetMonitorInfoW(monitor, &info)) {
    const RECT& work = info.rcWork;
    place.x = work.left + ((work.right - work.left) - place.width) / 2;
    place.y = work.top + ((work.bottom - work.top) - place.height) / 2;
  }
  return place;
}

}  // namespace

double window_scale(HWND window) {
  const UINT dpi = window ? GetDpiForWindow(window) : 0;
  return dpi ? dpi / 96.0 : 1.0;
}

std::string key_name(unsigned virtual_key) {
  switch (virtual_key) {
    case VK_ESCAPE:
      return "Escape";
    case VK_RETURN:
      return "Return";
    case VK_TAB:
      return "Tab";
    case VK_SPACE:
      return "space";
    case VK_BACK:
      return "BackSpace";
    case VK_DELETE:
      return "Delete";
    case VK_LEFT:
      return "Left";
    case VK_RIGHT:
      return "Right";
    case VK_UP:
      return "Up";
    case VK_DOWN:
      return "Down";
    default:
      break;
  }
  if ((virtual_key >= 'A' && virtual_key <= 'Z') || (virtual_key >= '0' && virtual_key <= '9'))
    return std::string(1, static_cast<char>(virtual_key));
  if (virtual_key >= VK_F1 && virtual_key <= VK_F24) return "F" + std::to_string(virtual_key - VK_F1 + 1);
  return {};
}

// ---- Win32Shell -----------------------------------------------------------------------

Win32Shell::Win32Shell(WindowPagesFactory make_pages) : impl_(std::make_unique<Impl>()) {
  impl_->make_pages = std::move(make_pages);
  register_classes(this_module());
  impl_->queue_window.reset(
      CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), impl_.get()));
}

Win32Shell::~Win32Shell() {
  // The pages go before their windows.
  impl_->views.reset();
  impl_->windows.clear();
}

void* Win32Shell::native_window(const std::string& label) const {
  auto* window = impl_->find(label);
  return window ? window->hwnd.get() : nullptr;
}

void Win32Shell::start(PageHost& pages) {
  impl_->pages = &pages;
  if (impl_->make_pages) impl_->views = impl_->make_pages(pages, *this);
}

Result<void> Win32Shell::create_window(const WindowSpec& spec) {
  if (auto it = impl_->windows.find(spec.label); it != impl_->windows.end()) {
    if (!it->second->destroyed) return fail("A window labelled \"" + spec.label + "\" already exists.");
    impl_->windows.erase(it);
  }
  auto window = std::make_unique<Window>();
  window->owner = impl_.get();
  window->label = spec.label;
  window->spec = spec;

  POINT origin{0, 0};
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  const InitialPlace at = initial_place(spec, monitor, monitor_dpi(monitor));
  HWND hwnd = CreateWindowExW(window_ex_style(spec), kWindowClass, to_wide(spec.title).c_str(), window_style(spec),
                              at.x, at.y, at.width, at.height, nullptr, nullptr, this_module(), window.get());
  if (!hwnd)
    return fail("The window \"" + spec.label + "\" could not be created (error " + std::to_string(GetLastError()) +
                ").");
  window->hwnd.reset(hwnd);
  // The frameless window's client area takes in the frame from here on.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  auto* record = window.get();
  impl_->windows.emplace(spec.label, std::move(window));
  if (impl_->views) impl_->views->attach(hwnd, spec);
  report_size(*record);
  if (spec.visible) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd);
  }
  return {};
}

int Win32Shell::run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return impl_->exit_code;
}

void Win32Shell::exit(int code) {
  impl_->exit_code = code;
  if (is_main_thread())
    PostQuitMessage(code);
  else
    post([] { PostQuitMessage(0); });
}

void Win32Shell::post(std::function<void()> task) {
  bool schedule;
  {
    std::lock_guard lock(impl_->queue_mutex);
    schedule = impl_->queue.empty();
    impl_->queue.push_back(std::move(task));
  }
  if (schedule) PostMessageW(impl_->queue_window.get(), kRunQueue, 0, 0);
}

// ---- window operations ------------------------------------------------------------------

bool Win32Shell::has_window(const std::string& label) const {
  return impl_->find(label) != nullptr;
}

Result<bool> Win32Shell::is_visible(const std::string& label) const {
  auto* window = impl_->find(label);
  if (!window) return Error{no_window(label).error()};
  return IsWindowVisible(window->hwnd.get()) != FALSE;
}

Result<void> Win32Shell::show(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  ShowWindow(window->hwnd.get(), IsWindowVisible(window->hwnd.get()) ? SW_SHOW : SW_SHOWNA);
  return {};
}

Result<void> Win32Shell::hide(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  ShowWindow(window->hwnd.get(), SW_HIDE);
  return {};
}

Result<void> Win32Shell::focus(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  HWND hwnd = window->hwnd.get();
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOW);
  // Windows hands the foreground only to the thread that has the input; joining the
  // foreground thread's input for the call lets a tray click or a shortcut bring us up.
  const DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  const DWORD ours = GetCurrentThreadId();
  const bool joined = foreground && foreground != ours && AttachThreadInput(foreground, ours, TRUE);
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  if (joined) AttachThreadInput(foreground, ours, FALSE);
  if (impl_->views) impl_->views->focus(label);
  return {};
}

Result<void> Win32Shell::minimize(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  ShowWindow(window->hwnd.get(), SW_MINIMIZE);
  return {};
}

Result<void> Win32Shell::unminimize(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  if (IsIconic(window->hwnd.get())) ShowWindow(window->hwnd.get(), SW_RESTORE);
  return {};
}

Result<void> Win32Shell::toggle_maximize(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  ShowWindow(window->hwnd.get(), IsZoomed(window->hwnd.get()) ? SW_RESTORE : SW_MAXIMIZE);
  return {};
}

Result<bool> Win32Shell::is_maximized(const std::string& label) const {
  auto* window = impl_->find(label);
  if (!window) return Error{no_window(label).error()};
  return IsZoomed(window->hwnd.get()) != FALSE;
}

Result<void> Win32Shell::request_close(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  SendMessageW(window->hwnd.get(), WM_CLOSE, 0, 0);
  return {};
}

namespace {

// The system's own move or resize loop, as if the press had landed on the frame.
Result<void> system_drag(HWND hwnd, WPARAM hit, const char* what) {
  if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000))
    return fail(std::string("The window can only be ") + what + " while a mouse button is down.");
  POINT pointer{};
  GetCursorPos(&pointer);
  // The page's view holds the mouse capture; the frame loop needs it back.
  ReleaseCapture();
  PostMessageW(hwnd, WM_NCLBUTTONDOWN, hit, MAKELPARAM(pointer.x, pointer.y));
  return {};
}

WPARAM hit_for(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::North:
      return HTTOP;
    case ResizeEdge::South:
      return HTBOTTOM;
    case ResizeEdge::East:
      return HTRIGHT;
    case ResizeEdge::West:
      return HTLEFT;
    case ResizeEdge::NorthEast:
      return HTTOPRIGHT;
    case ResizeEdge::NorthWest:
      return HTTOPLEFT;
    case ResizeEdge::SouthEast:
      return HTBOTTOMRIGHT;
    case ResizeEdge::SouthWest:
      return HTBOTTOMLEFT;
  }
  return HTBOTTOMRIGHT;
}

}  // namespace

Result<void> Win32Shell::start_drag(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  return system_drag(window->hwnd.get(), HTCAPTION, "dragged");
}

Result<void> Win32Shell::start_resize_drag(const std::string& label, ResizeEdge edge) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  return system_drag(window->hwnd.get(), hit_for(edge), "resized");
}

Result<void> Win32Shell::set_always_on_top(const std::string& label, bool on_top) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  SetWindowPos(window->hwnd.get(), on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return {};
}

Result<void> Win32Shell::place(const std::string& label, double x, double y, double width, double height) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  // Logical desktop coordinates are physical ones over the scale of the monitor they
  // fall on: find the monitor under the rectangle's middle in those terms.
  double scale = window_scale(window->hwnd.get());
  if (auto monitors = available_monitors()) {
    const double cx = x + width / 2, cy = y + height / 2;
    for (const auto& m : *monitors) {
      const double left = m.x / m.scale, top = m.y / m.scale;
      if (cx >= left && cy >= top && cx < left + m.width / m.scale && cy < top + m.height / m.scale) {
        scale = m.scale;
        break;
      }
    }
  }
  RECT rect{to_physical(x, scale), to_physical(y, scale), to_physical(x + std::max(width, 1.0), scale),
            to_physical(y + std::max(height, 1.0), scale)};
  HWND hwnd = window->hwnd.get();
  if (window->spec.decorated)
    AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)),
                             static_cast<UINT>(std::lround(scale * 96)));
  if (IsZoomed(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetWindowPos(hwnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}

Result<void> Win32Shell::request_attention(const std::string& label) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window->hwnd.get();
  // Flashes until the user comes to the window.
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  FlashWindowEx(&flash);
  return {};
}

Result<void> Win32Shell::set_excluded_from_capture(const std::string& label, bool excluded) {
  auto* window = impl_->find(label);
  if (!window) return no_window(label);
  constexpr DWORD kExcludeFromCapture = 0x11;  // WDA_EXCLUDEFROMCAPTURE, Windows 10 2004 and later
  if (SetWindowDisplayAffinity(window->hwnd.get(), excluded ? kExcludeFromCapture : WDA_NONE)) return {};
  return fail(system_error_text(GetLastError()));
}

void Win32Shell::run_script(const std::string& label, const std::string& script) {
  if (!impl_->find(label) || !impl_->views) return;
  impl_->views->run_script(label, script);
}

}  // namespace tolva::platform::win32
