// In-memory stand-ins for the platform interfaces, for unit tests of host logic.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_services.h"
#include "platform/http_client.h"
#include "platform/window_shell.h"

namespace tolva::testing {

// Queues posted tasks; a test runs them explicitly, like one turn of an event loop.
class FakeMainThread : public platform::MainThread {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs queued tasks (including ones they post) until none are left.
  int run_pending() {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return ran;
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

class FakeShell : public platform::WindowShell {
 public:
  std::vector<std::pair<std::string, std::string>> scripts;  // (window, script)
  std::vector<std::string> operations;
  std::optional<int> exit_code;

  bool has_window(const std::string& label) const override { return label == "main" || label == "overlay"; }
  Result<void> show(const std::string& l) override { return record("show " + l); }
  Result<void> hide(const std::string& l) override { return record("hide " + l); }
  Result<void> focus(const std::string& l) override { return record("focus " + l); }
  Result<void> minimize(const std::string& l) override { return record("minimize " + l); }
  Result<void> unminimize(const std::string& l) override { return record("unminimize " + l); }
  Result<void> maximize(const std::string& l) override { return record("maximize " + l); }
  Result<void> unmaximize(const std::string& l) override { return record("unmaximize " + l); }
  Result<void> toggle_maximize(const std::string& l) override { return record("toggle_maximize " + l); }
  Result<bool> is_maximized(const std::string&) const override { return false; }
  Result<void> request_close(const std::string& l) override { return record("close " + l); }
  Result<void> start_drag(const std::string& l) override { return record("drag " + l); }
  Result<void> start_resize_drag(const std::string& l, platform::ResizeEdge edge) override {
    return record("resize " + l + " " + std::to_string(static_cast<int>(edge)));
  }
  void run_script(const std::string& label, const std::string& script) override { scripts.emplace_back(label, script); }
  void exit(int code) override { exit_code = code; }

 private:
  Result<void> record(std::string op) {
    operations.push_back(std::move(op));
    return {};
  }
};

class FakeClipboard : public platform::Clipboard {
 public:
  std::optional<std::string> text;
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
  Result<void> open(const std::string& url) override {
    opened.push_back(url);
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

// Answers from a function; the test controls timing through the stop token.
class FakeHttpClient : public platform::HttpClient {
 public:
  std::function<Result<platform::HttpResponse>(const platform::HttpRequest&, std::stop_token)> respond =
      [](const platform::HttpRequest& r, std::stop_token) -> Result<platform::HttpResponse> {
    return platform::HttpResponse{200, "OK", r.url, {}, "body"};
  };
  Result<platform::HttpResponse> fetch(const platform::HttpRequest& r, std::stop_token stop) override {
    return respond(r, stop);
  }
};

}  // namespace tolva::testing
