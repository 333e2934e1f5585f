// The providers the proxy talks to, as one loopback HTTP server speaking their
// wire formats: Anthropic's /v1/messages (JSON and SSE, errors in Anthropic's
// form), Groq's /openai/v1/audio/transcriptions and Supadata's /v1/transcript.
// It records every request it gets, and when a stream's client went away.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/exchange.h"
#include "http/server.h"

namespace tolva::server::testing {

struct FakeKeys {
  std::string anthropic = "sk-ant-fake-key";
  std::string groq = "gsk-fake-key";
  std::string supadata = "sd-fake-key";
};

// How the Anthropic fake answers the next requests.
struct AnthropicBehaviour {
  int status = 200;  // other than 200: an error in Anthropic's form with this status
  std::string error_type = "overloaded_error";
  std::string error_message = "Overloaded";
  std::string text = "Hello from the fake.";  // sent as one delta per word
  std::int64_t input_tokens = 12;
  std::int64_t output_tokens = 7;
  std::int64_t cache_read_tokens = 3;
  std::int64_t web_searches = 0;
  // Streams stop after the first text delta until release_stream(), or the client leaves.
  bool hold = false;
  // Streams end after the first text delta without finishing the body (a dropped connection).
  bool cut = false;
};

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool client_gone = false;  // the client left before the answer ended
  std::chrono::steady_clock::time_point gone_at;
};

class FakeUpstreams {
 public:
  explicit FakeUpstreams(FakeKeys keys = {});
  ~FakeUpstreams();
  FakeUpstreams(const FakeUpstreams&) = delete;
  FakeUpstreams& operator=(const FakeUpstreams&) = delete;

  const FakeKeys& keys() const { return keys_; }
  std::string base_url() const;
  std::string anthropic_url() const { return base_url(); }
  std::string groq_url() const { return base_url() + "/openai/v1"; }
  std::string supadata_url() const { return base_url() + "/v1"; }

  void set_anthropic(AnthropicBehaviour behaviour);
  void release_stream();
  void set_groq_text(std::string text);
  void add_video(std::string id, std::string transcript);

  std::vector<SeenRequest> requests() const;
  std::size_t count(std::string_view path_prefix) const;
  // Waits (up to the tests' failure limit) until a request to the path has
  // arrived, or one whose client left has been recorded.
  std::optional<SeenRequest> wait_for_request(std::string_view path_prefix);
  std::optional<SeenRequest> wait_for_gone();
  // Whether a held stream has sent its first delta (the test then knows what is in flight).
  bool wait_until_holding();

  struct State;  // shared with the handlers

 private:
  http::Router routes();

  FakeKeys keys_;
  std::shared_ptr<State> state_;
  http::asio::io_context io_;
  std::unique_ptr<http::Server> server_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

}  // namespace tolva::server::testing
