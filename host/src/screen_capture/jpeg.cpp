#include "screen_capture/jpeg.h"

#include <turbojpeg.h>

#include <climits>
#include <mutex>
#include <utility>
#include <vector>

namespace tolva::screen_capture {
namespace {

struct HandleDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using CompressorHandle = std::unique_ptr<void, HandleDestroy>;

// Creating a compressor allocates libjpeg state, so finished ones wait here for the next
// image instead of being made per image. They are kept apart from threads: a thread_local
// handle would be destroyed at thread exit, and with mingw's emulated TLS that destructor
// can run after the thread's storage is gone and hand tjDestroy a stale pointer.
class CompressorPool {
 public:
  CompressorHandle take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CompressorHandle handle = std::move(idle_.back());
        idle_.pop_back();
        return handle;
      }
    }
    return CompressorHandle(tjInitCompress());
  }

  void give_back(CompressorHandle handle) {
    if (!handle) return;
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(handle));
  }

 private:
  std::mutex mutex_;
  std::vector<CompressorHandle> idle_;
};

CompressorPool& compressor_pool() {
  static CompressorPool pool;
  return pool;
}

// Borrows a compressor for one image.
class BorrowedCompressor {
 public:
  BorrowedCompressor() : handle_(compressor_pool().take()) {}
  ~BorrowedCompressor() { compressor_pool().give_back(std::move(handle_)); }
  BorrowedCompressor(const BorrowedCompressor&) = delete;
  BorrowedCompressor& operator=(const BorrowedCompressor&) = delete;

  tjhandle get() const { return handle_.get(); }

 private:
  CompressorHandle handle_;
};

}  // namespace

void TurboJpegFree::operator()(unsigned char* p) const {
  tjFree(p);
}

std::optional<JpegBytes> encode_jpeg(const PixelView& pixels, platform::PixelFormat format, int quality) {
  if (pixels.data == nullptr || pixels.width == 0 || pixels.height == 0 || pixels.width > INT_MAX ||
      pixels.height > INT_MAX || pixels.stride > INT_MAX) {
    return std::nullopt;
  }
  const BorrowedCompressor borrowed;
  tjhandle compressor = borrowed.get();
  if (compressor == nullptr) return std::nullopt;

  const int width = static_cast<int>(pixels.width);
  const int height = static_cast<int>(pixels.height);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int flags = 0;
  // Worst-case size up front, so the encoder never grows and copies its output; only the
  // pages it fills get touched. Past tjAlloc's int range it grows its own buffer instead.
  const unsigned long capacity = tjBufSize(width, height, TJSAMP_420);
  if (capacity != static_cast<unsigned long>(-1) && capacity <= INT_MAX) {
    buffer = tjAlloc(static_cast<int>(capacity));
    if (buffer == nullptr) return std::nullopt;
    size = capacity;
    flags = TJFLAG_NOREALLOC;
  }
  const int pixel_format = format == platform::PixelFormat::BGRA ? TJPF_BGRX : TJPF_RGBX;
  const int rc = tjCompress2(compressor, pixels.data, width, static_cast<int>(pixels.stride), height, pixel_format,
                             &buffer, &size, TJSAMP_420, quality, flags);
  JpegBytes out{std::unique_ptr<unsigned char, TurboJpegFree>(buffer), size};
  if (rc != 0) return std::nullopt;
  return out;
}

}  // namespace tolva::screen_capture
