// In-memory stand-ins for the platform interfaces, for unit tests of host logic.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_vault.h"
#include "platform/desktop_services.h"
#include "platform/http_client.h"
#include "platform/screen_grabber.h"
#include "platform/window_shell.h"

namespace tolva::testing {

// Queues posted tasks; a test runs them explicitly, like one turn of an event loop.
class FakeMainThread : public platform::MainThread {
 public:
  // Takes the lock because tests also post from other threads. The task waits here until
  // run_pending is called.
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // The answer is true on whatever thread asks, a worker included.
  bool is_main_thread() const override { return true; }
  // Runs queued tasks (including ones they post) until none are left.
  int run_pending() {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        // The count covers tasks that were posted during the run. A task that always posts itself
        // again would keep this loop from ending.
        if (tasks_.empty()) return ran;
        // The task is moved out and the lock released before it runs. A task may call post, which
        // takes the same non-recursive mutex and would otherwise deadlock.
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Records every window request in order; monitors, cursor and failures are set by the test.
class FakeShell : public platform::WindowShell {
 public:
  std::vector<std::pair<std::string, std::string>> scripts;  // (window, script)
  // Requests in call order, failed ones included, in the form "show overlay" or "resize main 3".
  std::vector<std::string> operations;
  // Set by exit() instead of ending the process; empty means that nobody asked to exit.
  std::optional<int> exit_code;
  std::set<std::string> windows = {"main", "overlay"};
  std::map<std::string, bool> visible = {{"main", true}, {"overlay", false}};
  // An entry must equal the full recorded text, including any numbers in it. "is_visible <label>"
  // works here too, although that question is not recorded in operations.
  std::set<std::string> failing;  // operation names that fail, e.g. "show overlay"
  // Empty makes cursor_position fail, as on a desktop without a pointer.
  std::optional<platform::Point> cursor = platform::Point{100, 100};
  std::vector<platform::Monitor> monitors = {{0, 0, 1920, 1080, 1.0, "one"}};
  // Given for any window label. Empty is a successful answer that there is no monitor, not an
  // error.
  std::optional<platform::Monitor> main_monitor;
  std::optional<platform::Monitor> primary;
  // Held while scripts and operations are written. windows and visible change outside it, so
  // requests that create, show or hide windows belong on one thread.
  std::mutex mutex;

  bool has_window(const std::string& label) const override { return windows.contains(label); }
  Result<void> create_window(const platform::WindowSpec& spec) override {
    // A refused creation returns here, so has_window does not come to report a window that was
    // never made.
    if (auto r = record("create " + spec.label); !r) return r;
    windows.insert(spec.label);
    visible[spec.label] = spec.visible;
    return {};
  }
  Result<bool> is_visible(const std::string& l) const override {
    if (failing.contains("is_visible " + l)) return fail("cannot ask");
    auto it = visible.find(l);
    // A label that is not in the map counts as hidden, not as an error.
    return it != visible.end() && it->second;
  }
  Result<void> show(const std::string& l) override { return set_visible(l, true, "show "); }
  Result<void> hide(const std::string& l) override { return set_visible(l, false, "hide "); }
  Result<void> focus(const std::string& l) override { return record("focus " + l); }
  Result<void> show_still(const std::string& l, const platform::CapturedFrame& f, double) override {
    // Of the frame only the size is kept, for example "still overlay 64x48"; the pixels and the
    // last argument leave no trace.
    return record("still " + l + " " + std::to_string(f.width) + "x" + std::to_string(f.height));
  }
  Result<void> reveal_page(const std::string& l) override { return record("reveal " + l); }
  Result<void> minimize(const std::string& l) override { return record("minimize " + l); }
  Result<void> unminimize(const std::string& l) override { return record("unminimize " + l); }
  Result<void> toggle_maximize(const std::string& l) override { return record("toggle_maximize " + l); }
  Result<bool> is_maximized(const std::string&) const override { return false; }
  Result<void> request_close(const std::string& l) override { return record("close " + l); }
  Result<void> start_drag(const std::string& l) override { return record("drag " + l); }
  Result<void> start_resize_drag(const std::string& l, platform::ResizeEdge edge) override {
    return record("resize " + l + " " + std::to_string(static_cast<int>(edge)));
  }
  Result<void> set_always_on_top(const std::string& l, bool on) override {
    return record(std::string(on ? "on_top " : "not_on_top ") + l);
  }
  Result<void> place(const std::string& l, double x, double y, double w, double h) override {
    char text[160];
    // Two fixed decimals make the text predictable for comparison: x = 10.5 is written as 10.50.
    std::snprintf(text, sizeof text, "place %s %.2f,%.2f %.2fx%.2f", l.c_str(), x, y, w, h);
    return record(text);
  }
  Result<void> request_attention(const std::string& l) override { return record("attention " + l); }
  Result<void> set_excluded_from_capture(const std::string& l, bool excluded) override {
    return record(std::string(excluded ? "exclude " : "include ") + l);
  }
  Result<platform::Point> cursor_position() const override {
    if (!cursor) return fail("no pointer");
    return *cursor;
  }
  Result<std::optional<platform::Monitor>> monitor_at(platform::Point p) const override {
    // The right and bottom edges are exclusive: on a 1920 wide monitor at 0, x = 1919 is inside
    // and 1920 belongs to a neighbour. Where monitors overlap, the first in the list wins.
    for (const auto& m : monitors)
      if (p.x >= m.x && p.y >= m.y && p.x < m.x + static_cast<int>(m.width) && p.y < m.y + static_cast<int>(m.height))
        return std::optional<platform::Monitor>(m);
    // No match is a success that holds an empty optional, which callers must tell apart from a
    // failure.
    return std::optional<platform::Monitor>();
  }
  Result<std::optional<platform::Monitor>> current_monitor(const std::string&) const override { return main_monitor; }
  Result<std::optional<platform::Monitor>> primary_monitor() const override { return primary; }
  Result<std::vector<platform::Monitor>> available_monitors() const override { return monitors; }
  void run_script(const std::string& label, const std::string& script) override {
    std::lock_guard lock(mutex);
    scripts.emplace_back(label, script);
  }
  void reload_page(const std::string& label) override { note("reload " + label); }
  void exit(int code) override { exit_code = code; }

  // For requests that return nothing: the operation is still recorded, and a match in failing has
  // no effect.
  void note(std::string op) { (void)record(std::move(op)); }
  Result<void> record(std::string op) {
    std::lock_guard lock(mutex);
    // Looked up before op is moved into the list, since its text is not to be relied on
    // afterwards.
    const bool fails = failing.contains(op);
    operations.push_back(std::move(op));
    if (fails) return fail("The window request failed: " + operations.back() + ".");
    return {};
  }

 private:
  Result<void> set_visible(const std::string& l, bool on, const char* verb) {
    // verb brings its own trailing space, so the text is "show " + "overlay". Visibility changes
    // only if the request did not fail.
    if (auto r = record(verb + l); !r) return r;
    visible[l] = on;
    return {};
  }
};

// Serves frames of a known size per monitor corner.
class FakeGrabber : public platform::ScreenGrabber {
 public:
  // corners and sizes belong together by index. A test that adds a monitor must extend both, as
  // sizes.at throws for an index without a size.
  std::vector<platform::MonitorCorner> corners = {{0, 0}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{64, 48}};
  std::optional<std::string> capture_failure;
  std::vector<std::size_t> captured;

  Result<std::vector<platform::MonitorCorner>> monitors() override { return corners; }
  Result<platform::CapturedFrame> capture(std::size_t index) override {
    // Noted before the failure check, so failed attempts are listed as well.
    captured.push_back(index);
    if (capture_failure) return fail(*capture_failure);
    auto [w, h] = sizes.at(index);
    // w is widened to size_t first, so the product is not computed in 32 bits. The default 64 by
    // 48 frame takes 12288 bytes.
    platform::CapturedFrame frame{w, h, platform::PixelFormat::RGBA, std::vector<std::uint8_t>(size_t{w} * h * 4, 0),
                                  std::nullopt};
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
      // Monitor 0 gets 20 and monitor 1 gets 60, which lets a test tell from a pixel where a frame
      // came from. The value wraps from index 6 on, where 260 becomes 4.
      frame.pixels[i] = static_cast<std::uint8_t>(40 * index + 20);  // a flat colour per monitor
      frame.pixels[i + 1] = 120;
      frame.pixels[i + 2] = 200;
      frame.pixels[i + 3] = 255;
    }
    return frame;
  }
};

class FakeClipboard : public platform::Clipboard {
 public:
  std::optional<std::string> text;
  // Applies to writing only. A failed write leaves text as it was, and reading still succeeds.
  std::optional<std::string> failure;
  Result<void> write_text(const std::string& t) override {
    if (failure) return fail(*failure);
    text = t;
    return {};
  }
  Result<std::optional<std::string>> read_text() override { return text; }
};

class FakeUrlOpener : public platform::UrlOpener {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  Result<void> open(const std::string& url) override {
    // Recorded before the failure check, so a test can see which address was tried.
    opened.push_back(url);
    if (failure) return fail(*failure);
    return {};
  }
};

class FakeAutostart : public platform::Autostart {
 public:
  bool enabled = false;
  Result<void> enable() override {
    enabled = true;
    return {};
  }
  Result<void> disable() override {
    enabled = false;
    return {};
  }
  Result<bool> is_enabled() override { return enabled; }
};

// Keeps entries in a map.
class FakeVault : public platform::CredentialVault {
 public:
  std::map<std::string, std::string> entries;
  // Called at the start of every read, on the reading thread (e.g. to make it wait).
  std::function<void(const std::string& name)> before_read = [](const std::string&) {};

  Result<std::unique_ptr<platform::CredentialEntry>> open(const std::string& name) override {
    // Opening always succeeds and does not look at the map; a missing entry first shows as an
    // empty result from read.
    return std::unique_ptr<platform::CredentialEntry>(std::make_unique<Entry>(entries, name, before_read));
  }

 private:
  // Works directly on the vault's map, so a write through one entry is seen by the others. The
  // vault must outlive its entries.
  struct Entry : platform::CredentialEntry {
    Entry(std::map<std::string, std::string>& e, std::string n, const std::function<void(const std::string&)>& b)
        : entries(e), name(std::move(n)), before_read(b) {}
    Result<std::optional<std::string>> read() override {
      // The hook runs before the lookup, so a read that was made to wait returns the value as it
      // stands after the wait.
      before_read(name);
      auto it = entries.find(name);
      return it == entries.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    Result<void> write(const std::string& value) override {
      entries[name] = value;
      return {};
    }
    // erase gives the number of entries removed, so removing a missing one is a successful false.
    Result<bool> remove() override { return entries.erase(name) > 0; }
    std::map<std::string, std::string>& entries;
    std::string name;
    const std::function<void(const std::string&)>& before_read;
  };
};

// Answers from a function; the test controls timing through the stop token.
class FakeHttpClient : public platform::HttpClient {
 public:
  // The default reply is 200 with the requested address and ignores the token. A replacement that
  // blocks has to watch the token itself, or a stop request will not end it.
  std::function<Result<platform::HttpResponse>(const platform::HttpRequest&, std::stop_token)> respond =
      [](const platform::HttpRequest& r, std::stop_token) -> Result<platform::HttpResponse> {
    return platform::HttpResponse{200, "OK", r.url, {}, "body"};
  };
  Result<platform::HttpResponse> fetch(const platform::HttpRequest& r, std::stop_token stop) override {
    return respond(r, stop);
  }
};

}  // namespace tolva::testing
