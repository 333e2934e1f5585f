#include "platform/windows/win_clipboard.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "lib/utf8.h"
#include "platform/windows/wide_text.h"

namespace tolva::platform {
namespace {

// Another program may hold the clipboard open for a moment (a clipboard manager copying
// what was just put there): OpenClipboard is asked a few times before giving up.
constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenPauseMs = 10;

struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

struct GlobalFreer {
  void operator()(HGLOBAL memory) const { GlobalFree(memory); }
};
using UniqueGlobal = std::unique_ptr<std::remove_pointer_t<HGLOBAL>, GlobalFreer>;

// The clipboard, open until destruction.
class OpenClipboardGuard {
 public:
  explicit OpenClipboardGuard(HWND owner) {
    for (int attempt = 0; attempt < kOpenAttempts && !open_; ++attempt) {
      if (attempt > 0) Sleep(kOpenPauseMs);
      open_ = OpenClipboard(owner) != FALSE;
      if (!open_) error_ = GetLastError();
    }
  }
  ~OpenClipboardGuard() {
    if (open_) CloseClipboard();
  }
  OpenClipboardGuard(const OpenClipboardGuard&) = delete;
  OpenClipboardGuard& operator=(const OpenClipboardGuard&) = delete;

  bool open() const { return open_; }
  std::string failure() const { return "The clipboard could not be opened: " + system_error_text(error_); }

 private:
  bool open_ = false;
  DWORD error_ = ERROR_SUCCESS;
};

class LockedGlobal {
 public:
  explicit LockedGlobal(HGLOBAL memory) : memory_(memory), data_(GlobalLock(memory)) {}
  ~LockedGlobal() {
    if (data_ != nullptr) GlobalUnlock(memory_);
  }
  LockedGlobal(const LockedGlobal&) = delete;
  LockedGlobal& operator=(const LockedGlobal&) = delete;
  void* data() const { return data_; }

 private:
  HGLOBAL memory_;
  void* data_;
};

class WinClipboard final : public Clipboard {
 public:
  Result<void> write_text(const std::string& text) override {
    if (utf8_lossy(text) != text) return fail("The text to copy is not valid UTF-8.");
    const std::wstring wide = to_wide(text);
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    UniqueGlobal memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!memory) return fail("The text to copy is too long.");
    {
      LockedGlobal lock(memory.get());
      if (lock.data() == nullptr) return fail("The text to copy could not be prepared.");
      std::memcpy(lock.data(), wide.c_str(), bytes);
    }
    // Text put there by a clipboard opened without a window has no owner, and
    // SetClipboardData refuses it.
    if (!owner_) {
      owner_.reset(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
      if (!owner_) return fail("The clipboard could not be reached: " + system_error_text(GetLastError()));
    }
    OpenClipboardGuard clipboard(owner_.get());
    if (!clipboard.open()) return fail(clipboard.failure());
    if (!EmptyClipboard()) return fail("The clipboard could not be emptied: " + system_error_text(GetLastError()));
    if (SetClipboardData(CF_UNICODETEXT, memory.get()) == nullptr) {
      return fail("The clipboard refused the text: " + system_error_text(GetLastError()));
    }
    memory.release();  // the clipboard owns it now
    return {};
  }

  Result<std::optional<std::string>> read_text() override {
    OpenClipboardGuard clipboard(owner_.get());
    if (!clipboard.open()) return fail(clipboard.failure());
    HANDLE memory = GetClipboardData(CF_UNICODETEXT);
    if (memory == nullptr) return std::optional<std::string>{};
    LockedGlobal lock(memory);
    if (lock.data() == nullptr) return fail("The clipboard's text could not be read.");
    // Up to the first zero, and never past the block's end.
    const std::size_t capacity = GlobalSize(memory) / sizeof(wchar_t);
    const auto* units = static_cast<const wchar_t*>(lock.data());
    std::size_t length = 0;
    while (length < capacity && units[length] != L'\0') ++length;
    return std::optional<std::string>{from_wide(std::wstring_view(units, length))};
  }

 private:
  UniqueWindow owner_;  // made on the first write, by the thread that writes
};

}  // namespace

std::unique_ptr<Clipboard> make_win_clipboard() {
  return std::make_unique<WinClipboard>();
}

}  // namespace tolva::platform
