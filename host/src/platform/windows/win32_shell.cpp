// The Win32 shell's windows (their classes, messages and creation), its message loop and
// the main thread's task queue. The operations on a window are in win32_window_operations.cpp.
#include "platform/windows/win32_shell.h"

#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "lib/logging.h"
#include "lib/window_labels.h"
#include "platform/windows/win32_shell_text.h"
#include "platform/windows/win32_window.h"

namespace tolva::platform::win32 {

namespace {

// Tells the queue's window that tasks are waiting; it carries no data, as the tasks stay in the
// queue.
constexpr UINT kRunQueue = WM_APP + 1;
// The page's background until it draws: the UI's own dark colour.
constexpr COLORREF kBackground = RGB(11, 11, 15);
// The application icon's resource id in the executable.
constexpr int kIconResource = 1;

HINSTANCE this_module() {
  return GetModuleHandleW(nullptr);
}

// Null until WM_NCCREATE has stored the record and again after WM_DESTROY has cleared it, so
// callers must check.
Win32Shell::Window* window_of(HWND hwnd) {
  return reinterpret_cast<Win32Shell::Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Passes a new client size on in two units: physical pixels to the web views, logical ones to the
// page host. A client 1200 pixels wide at 150% is reported as 800.
void report_size(Win32Shell::Window& window) {
  RECT client{};
  GetClientRect(window.hwnd.get(), &client);
  const double scale = window_scale(window.hwnd.get());
  const int width = static_cast<int>(std::lround((client.right - client.left) / scale));
  const int height = static_cast<int>(std::lround((client.bottom - client.top) / scale));
  auto& impl = *window.owner;
  // This comes before the comparison below because a move to another DPI can change the physical
  // size while the logical one stays the same.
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
  // The position is relative to the monitor, not the desktop: on a monitor starting at x = 1920
  // with the taskbar at the bottom, it is 0.
  info.ptMaxPosition.x = monitor.rcWork.left - monitor.rcMonitor.left;
  info.ptMaxPosition.y = monitor.rcWork.top - monitor.rcMonitor.top;
  info.ptMaxSize.x = monitor.rcWork.right - monitor.rcWork.left;
  info.ptMaxSize.y = monitor.rcWork.bottom - monitor.rcWork.top;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    // The record passed to CreateWindowExW is tied to the handle here, so the messages that follow
    // during creation can find it. The record's own hwnd is still unset at that point.
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* window = window_of(hwnd);
  // Windows can send WM_GETMINMAXINFO before WM_NCCREATE, when there is no record yet.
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
      // A minimum of zero or less leaves the system's own limit in place.
      if (window->spec.min_width > 0) info.ptMinTrackSize.x = to_physical(window->spec.min_width, scale);
      if (window->spec.min_height > 0) info.ptMinTrackSize.y = to_physical(window->spec.min_height, scale);
      if (!window->spec.decorated && window->spec.resizable) limit_maximised(hwnd, info);
      return 0;
    }
    case WM_DPICHANGED: {
      // Windows suggests a rectangle that suits the new DPI. Taking it resizes the window, and the
      // resulting WM_SIZE reports the size at the new scale.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // A minimised window has an empty client area, which the page should not be laid out for.
      if (wparam != SIZE_MINIMIZED) report_size(*window);
      return 0;
    case WM_SHOWWINDOW:
      // Showing the window starts the wait for the page's frame; if the timer below fires first,
      // the still is dropped anyway.
      if (wparam) arm_still_timer(*window);
      break;
    case WM_SETFOCUS:
      // The keyboard belongs to the web view, so the focus the frame receives is handed on.
      if (impl.views) impl.views->focus(window->label);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // Reporting a key does not consume it: the message goes on to DefWindowProcW, which keeps
      // system keys such as Alt+F4 working.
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
      // The window class has no background brush, so the fill happens here; returning 1 tells
      // Windows the erasing is done.
      RECT client{};
      GetClientRect(hwnd, &client);
      HBRUSH brush = CreateSolidBrush(kBackground);
      FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
      DeleteObject(brush);
      return 1;
    }
    case WM_CLOSE:
      // Hiding keeps the window, its record and its page alive, so showing it again needs no new
      // creation.
      if (window->spec.hide_on_close) {
        ShowWindow(hwnd, SW_HIDE);
        return 0;
      }
      break;  // DefWindowProc destroys the window
    case WM_DESTROY:
      // A window closed by other means is created again on demand (create_window drops
      // the stale record then).
      window->destroyed = true;
      // The view is detached while the label and the handle are still in the record. The handles
      // are then released rather than reset, since Windows is already destroying these windows.
      if (impl.views) impl.views->detach(window->label);
      (void)window->still.release();  // destroyed with its parent
      (void)window->hwnd.release();
      // Later messages, such as WM_NCDESTROY, then find no record and get the default handling.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Runs the posted tasks in order on the thread that created the queue's window. One message drains
// the whole queue, including tasks added meanwhile, so a later message may find nothing left and
// simply returns.
LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == kRunQueue) {
    auto* impl = reinterpret_cast<Win32Shell::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    for (;;) {
      std::function<void()> task;
      {
        // The lock covers just the removal. The task runs without it, so it can call post itself
        // without a deadlock.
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
  // The small icon is loaded at the system's small size instead of being shrunk from the large
  // one.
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

// Used both to compute the outer size and to create the window; the two must agree or the client
// area comes out wrong. A frameless resizable window still gets WS_THICKFRAME, whose border
// WM_NCCALCSIZE then hides.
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
  // A tool window has no taskbar button, and it is missing from Alt+Tab as well.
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
  // The frame is added around the client area, which makes left and top negative; hence the size
  // below is a difference of edges. A frameless window needs no addition, its client area being
  // the whole window.
  if (spec.decorated) AdjustWindowRectExForDpi(&rect, window_style(spec), FALSE, window_ex_style(spec), dpi);
  InitialPlace place;
  place.width = rect.right - rect.left;
  place.height = rect.bottom - rect.top;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (spec.centered && GetMonitorInfoW(monitor, &info)) {
    const RECT& work = info.rcWork;
    // Centring uses the work area, so the taskbar is not counted: 800 pixels in a work area from 0
    // to 1920 start at 560.
    place.x = work.left + ((work.right - work.left) - place.width) / 2;
    place.y = work.top + ((work.bottom - work.top) - place.height) / 2;
  }
  return place;
}

}  // namespace

double window_scale(HWND window) {
  // GetDpiForWindow gives 0 for an invalid handle, which ends up as a scale of 1 like a null one.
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
  // Virtual key codes for letters and digits equal their ASCII capitals, so "A" is reported with
  // or without Shift.
  if ((virtual_key >= 'A' && virtual_key <= 'Z') || (virtual_key >= '0' && virtual_key <= '9'))
    return std::string(1, static_cast<char>(virtual_key));
  // The function keys' codes are consecutive: VK_F1 + 4 gives "F5".
  if (virtual_key >= VK_F1 && virtual_key <= VK_F24) return "F" + std::to_string(virtual_key - VK_F1 + 1);
  // An empty name means the key is not reported to the page host.
  return {};
}

// ---- Win32Shell -----------------------------------------------------------------------

Win32Shell::Win32Shell(WindowPagesFactory make_pages) : impl_(std::make_unique<Impl>()) {
  // The factory is just kept here; start calls it once there is a page host to give it.
  impl_->make_pages = std::move(make_pages);
  register_classes(this_module());
  // A message-only window is never shown but can receive posted messages. Its messages go to the
  // constructing thread, so run must be called on that same thread for tasks to be carried out.
  impl_->queue_window.reset(
      CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), impl_.get()));
}

Win32Shell::~Win32Shell() {
  // The pages go before their windows.
  impl_->views.reset();
  // A WM_DESTROY raised while the records go finds no views left and skips the detaching.
  impl_->windows.clear();
}

void* Win32Shell::native_window(const std::string& label) const {
  auto* window = impl_->find(label);
  return window ? window->hwnd.get() : nullptr;
}

void Win32Shell::start(PageHost& pages) {
  // A plain pointer is kept, so the page host must outlive its use by the shell. Windows created
  // before this call get no web view, as create_window attaches one only if the views exist.
  impl_->pages = &pages;
  if (impl_->make_pages) impl_->views = impl_->make_pages(pages, *this);
}

Result<void> Win32Shell::create_window(const WindowSpec& spec) {
  // A refused label ends the call before anything has been created.
  if (auto room = free_window_label(impl_->windows, spec.label); !room) return room;
  auto window = std::make_unique<Window>();
  window->owner = impl_.get();
  window->label = spec.label;
  window->spec = spec;

  // No window exists yet to ask for its DPI, so the primary monitor's is used for the first size.
  POINT origin{0, 0};
  HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
  const InitialPlace at = initial_place(spec, monitor, monitor_dpi(monitor));
  // The window procedure keeps this raw pointer. The record is allocated on the heap, so moving
  // its owner into the map below leaves the address valid.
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
  // The order matters: the view is attached first so that report_size can give it its size, and
  // both happen before the window is shown.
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
  // GetMessageW returns 0 for WM_QUIT and -1 for an error; either one ends the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The code comes from exit, not from the quit message, which is why the 0 posted from another
  // thread does no harm.
  return impl_->exit_code;
}

void Win32Shell::exit(int code) {
  impl_->exit_code = code;
  // PostQuitMessage reaches only the calling thread's queue, so from another thread the call has
  // to travel through post.
  if (is_main_thread())
    PostQuitMessage(code);
  else
    post([] { PostQuitMessage(0); });
}

void Win32Shell::post(std::function<void()> task) {
  bool schedule;
  {
    std::lock_guard lock(impl_->queue_mutex);
    // A message is needed only when the queue was empty, since one message drains it all: three
    // posts before the loop gets to run send just one.
    schedule = impl_->queue.empty();
    impl_->queue.push_back(std::move(task));
  }
  if (schedule) PostMessageW(impl_->queue_window.get(), kRunQueue, 0, 0);
}

}  // namespace tolva::platform::win32
