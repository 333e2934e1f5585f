/*
 * Lists the monitors and copies one monitor's pixels off the screen with GDI. monitors() has to
 * succeed before capture(), because it stores the rectangles that capture() picks from by index; a
 * failed listing leaves the earlier ones in place. capture() blits the screen into a bitmap whose
 * memory the process can read, then copies that memory into the returned frame. Small scope
 * classes hold the thread's DPI setting and the GDI handles, so early returns restore and release
 * them too, in reverse order of creation.
 */
#include "platform/windows/gdi_screen_grabber.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/windows/wide_text.h"

namespace tolva::platform {

namespace {

// Runs the scope with the thread per-monitor DPI aware (v2), so that monitor rectangles
// and the screen DC are in physical pixels even on a thread of a process that is not
// (a DPI-unaware thread sees scaled, virtualised coordinates and a resampled picture).
// Systems before Windows 10 1607 have no per-thread awareness: nothing changes there.
class PhysicalPixelsScope {
 public:
  PhysicalPixelsScope() {
    using SetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    // The function is looked up at run time because a direct import would stop the program from
    // loading on systems that lack it. GetModuleHandleW adds no reference, so there is nothing to
    // free.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    set_ = user32 ? reinterpret_cast<SetContext>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "SetThreadDpiAwarenessContext")))
                  : nullptr;
    if (set_) previous_ = set_(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
  ~PhysicalPixelsScope() {
    // A null previous_ means the switch did not take effect, so there is nothing to restore.
    if (set_ && previous_) set_(previous_);
  }
  PhysicalPixelsScope(const PhysicalPixelsScope&) = delete;
  PhysicalPixelsScope& operator=(const PhysicalPixelsScope&) = delete;

 private:
  DPI_AWARENESS_CONTEXT(WINAPI* set_)(DPI_AWARENESS_CONTEXT) = nullptr;
  DPI_AWARENESS_CONTEXT previous_ = nullptr;
};

// The DC of the whole screen, across monitors. It is borrowed from the system, hence ReleaseDC and
// not DeleteDC.
class ScreenDc {
 public:
  ScreenDc() : dc_(GetDC(nullptr)) {}
  ~ScreenDc() {
    if (dc_) ReleaseDC(nullptr, dc_);
  }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// A new memory DC holds only a 1x1 monochrome bitmap, so a real one must be selected before
// drawing into it.
class MemoryDc {
 public:
  explicit MemoryDc(HDC compatible_with) : dc_(CreateCompatibleDC(compatible_with)) {}
  ~MemoryDc() {
    if (dc_) DeleteDC(dc_);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// Takes ownership of the handle, which may be null. DeleteObject fails on a bitmap still selected
// into a DC, so a Selection of it must end first.
class Bitmap {
 public:
  explicit Bitmap(HBITMAP bitmap) : bitmap_(bitmap) {}
  ~Bitmap() {
    if (bitmap_) DeleteObject(bitmap_);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  HBITMAP get() const { return bitmap_; }

 private:
  HBITMAP bitmap_;
};

// Keeps a bitmap selected into a DC for the scope; the DC's own bitmap comes back at the end.
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  ~Selection() {
    if (previous_ && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  bool ok() const { return previous_ && previous_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// Call it directly after the failing function, before another call can change the error code. Some
// GDI functions set none; with code 0 only `what` is returned.
std::string last_error_sentence(const std::string& what) {
  const DWORD code = GetLastError();
  return code ? what + " " + system_error_text(code) : what;
}

class GdiScreenGrabber final : public ScreenGrabber {
 public:
  Result<std::vector<MonitorCorner>> monitors() override {
    PhysicalPixelsScope physical;
    std::vector<RECT> found;
    // Captures nothing, so that it converts to the plain callback pointer; the vector travels
    // through the LPARAM instead. Returning TRUE keeps the enumeration going.
    const auto collect = [](HMONITOR, HDC, LPRECT rect, LPARAM data) -> BOOL {
      reinterpret_cast<std::vector<RECT>*>(data)->push_back(*rect);
      return TRUE;
    };
    if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&found)))
      return fail(last_error_sentence("The monitors cannot be listed."));
    if (found.empty()) return fail("The system reports no monitor.");
    last_ = std::move(found);
    std::vector<MonitorCorner> corners;
    for (const RECT& r : last_) corners.push_back(MonitorCorner{r.left, r.top});
    return corners;
  }

  Result<CapturedFrame> capture(std::size_t index) override {
    if (index >= last_.size()) return fail("There is no monitor number " + std::to_string(index) + ".");
    const RECT r = last_[index];
    // Right and bottom are exclusive: a monitor left of the primary one, from -1920 to 0, is 1920
    // wide.
    const LONG width = r.right - r.left;
    const LONG height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return fail("The monitor has no area.");

    // Must come before the screen DC is taken, so that the blit reads unscaled pixels at the
    // coordinates monitors() stored.
    PhysicalPixelsScope physical;
    ScreenDc screen;
    if (!screen.get()) return fail("The screen cannot be read.");
    MemoryDc memory(screen.get());
    if (!memory.get()) return fail(last_error_sentence("The screen cannot be copied."));

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows, as the frame wants them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Will point at the pixel memory owned by the bitmap; it is valid only while the bitmap
    // exists, so the frame needs its own copy.
    void* bits = nullptr;
    Bitmap bitmap(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap.get() || !bits) return fail(last_error_sentence("There is not enough memory for the screen's pixels."));
    {
      // The inner block ends the selection before `bitmap` is destroyed, which happens ahead of
      // the memory DC's own destruction.
      Selection selected(memory.get(), bitmap.get());
      if (!selected.ok()) return fail("The screen cannot be copied.");
      // CAPTUREBLT: layered windows are part of what the user sees.
      if (!BitBlt(memory.get(), 0, 0, width, height, screen.get(), r.left, r.top, SRCCOPY | CAPTUREBLT))
        return fail(last_error_sentence("The screen's pixels cannot be copied."));
    }
    // GDI may batch drawing calls; the blit has to be finished before the bitmap's memory is read
    // directly.
    GdiFlush();

    CapturedFrame frame;
    frame.width = static_cast<std::uint32_t>(width);
    frame.height = static_cast<std::uint32_t>(height);
    frame.format = PixelFormat::BGRA;
    // Widened before multiplying, so the product is not computed in 32-bit LONG. At 4 bytes a
    // pixel the rows need no padding, so one copy takes them all: 1920 x 1080 gives 8,294,400
    // bytes.
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    frame.pixels.resize(bytes);
    std::memcpy(frame.pixels.data(), bits, bytes);
    // GDI leaves the fourth byte undefined (mostly 0): the screen is opaque.
    for (std::size_t i = 3; i < bytes; i += 4) frame.pixels[i] = 0xFF;
    return frame;
  }

 private:
  // Rectangles in physical pixels from the last successful monitors() call, in the order of the
  // corners it returned; empty before that, so any index is refused.
  std::vector<RECT> last_;
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_gdi_screen_grabber() {
  return std::make_unique<GdiScreenGrabber>();
}

}  // namespace tolva::platform
