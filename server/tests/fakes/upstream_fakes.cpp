#include "fakes/upstream_fakes.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "http/reply.h"
#include "proxy/audio.h"
#include "proxy/youtube.h"

namespace tolva::server::testing {

namespace asio = http::asio;
using nlohmann::json;

constexpr std::chrono::seconds kWaitLimit{20};

struct FakeUpstreams::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  AnthropicBehaviour anthropic;
  bool released = false;
  bool holding = false;
  std::string groq_text = "Transcribed by the fake.";
  std::map<std::string, std::string> videos;
  std::vector<SeenRequest> requests;

  // Records the request; its index, for marking it when its client leaves.
  std::size_t record(const http::Exchange& exchange) {
    SeenRequest seen;
    const auto& request = exchange.request();
    seen.method = std::string(request.method_string());
    seen.target = std::string(request.target());
    for (const auto& field : request) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[name] = std::string(field.value());
    }
    seen.body = request.body();
    std::lock_guard lock(mutex);
    requests.push_back(std::move(seen));
    changed.notify_all();
    return requests.size() - 1;
  }

  void mark_gone(std::size_t index) {
    std::lock_guard lock(mutex);
    requests[index].client_gone = true;
    requests[index].gone_at = std::chrono::steady_clock::now();
    changed.notify_all();
  }
};

namespace {

std::string header(const http::Exchange& exchange, std::string_view name) {
  const auto found = exchange.request().find(name);
  return found == exchange.request().end() ? std::string() : std::string(found->value());
}

std::string sse(std::string_view type, const json& data) {
  return "event: " + std::string(type) + "\ndata: " + data.dump() + "\n\n";
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(out.empty() ? word : " " + word);
  return out;
}

json anthropic_error(std::string_view type, std::string_view message) {
  return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
}

}  // namespace

FakeUpstreams::FakeUpstreams(FakeKeys keys) : keys_(std::move(keys)), state_(std::make_shared<State>()) {
  http::ServerOptions options;
  options.limits.max_body = 64 * 1024 * 1024;
  server_ = std::make_unique<http::Server>(io_, options, routes());
  auto bound = server_->listen("127.0.0.1", 0);
  if (!bound) throw std::runtime_error(bound.error());
  port_ = bound->port();
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

FakeUpstreams::~FakeUpstreams() {
  release_stream();
  server_->stop();
  for (auto& thread : threads_) thread.join();
}

std::string FakeUpstreams::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeUpstreams::set_anthropic(AnthropicBehaviour behaviour) {
  std::lock_guard lock(state_->mutex);
  state_->anthropic = std::move(behaviour);
  state_->released = false;
  state_->holding = false;
}

void FakeUpstreams::release_stream() {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
}

void FakeUpstreams::set_groq_text(std::string text) {
  std::lock_guard lock(state_->mutex);
  state_->groq_text = std::move(text);
}

void FakeUpstreams::add_video(std::string id, std::string transcript) {
  std::lock_guard lock(state_->mutex);
  state_->videos[std::move(id)] = std::move(transcript);
}

std::vector<SeenRequest> FakeUpstreams::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeUpstreams::count(std::string_view path_prefix) const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& seen : state_->requests) n += seen.target.rfind(path_prefix, 0) == 0 ? 1 : 0;
  return n;
}

std::optional<SeenRequest> FakeUpstreams::wait_for_request(std::string_view path_prefix) {
  std::unique_lock lock(state_->mutex);
  std::optional<SeenRequest> found;
  state_->changed.wait_for(lock, kWaitLimit, [&] {
    for (const auto& seen : state_->requests) {
      if (seen.target.rfind(path_prefix, 0) == 0) found = seen;
    }
    return found.has_value();
  });
  return found;
}

std::optional<SeenRequest> FakeUpstreams::wait_for_gone() {
  std::unique_lock lock(state_->mutex);
  std::optional<SeenRequest> found;
  state_->changed.wait_for(lock, kWaitLimit, [&] {
    for (const auto& seen : state_->requests) {
      if (seen.client_gone) found = seen;
    }
    return found.has_value();
  });
  return found;
}

bool FakeUpstreams::wait_until_holding() {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, kWaitLimit, [&] { return state_->holding; });
}

// Anthropic's Messages API: a JSON message, or its SSE stream.
json fake_usage(const AnthropicBehaviour& behaviour) {
  return {{"input_tokens", behaviour.input_tokens},
          {"cache_creation_input_tokens", 0},
          {"cache_read_input_tokens", behaviour.cache_read_tokens},
          {"output_tokens", behaviour.output_tokens},
          {"server_tool_use", {{"web_search_requests", behaviour.web_searches}}}};
}

// The whole reply when the request is answered at once; std::nullopt for a stream.
std::optional<http::Response> immediate_reply(const AnthropicBehaviour& behaviour, const json& body) {
  if (behaviour.status != 200) {
    auto reply = http::json_response(static_cast<http::Status>(behaviour.status),
                                     anthropic_error(behaviour.error_type, behaviour.error_message));
    reply.set("request-id", "req_fake_error");
    if (behaviour.status == 429) reply.set("retry-after", "7");
    return reply;
  }
  if (body.is_object() && body.value("stream", false)) return std::nullopt;
  const json message = {{"id", "msg_fake"},
                        {"type", "message"},
                        {"role", "assistant"},
                        {"model", body.value("model", "")},
                        {"stop_reason", "end_turn"},
                        {"stop_sequence", nullptr},
                        {"content", json::array({{{"type", "text"}, {"text", behaviour.text}}})},
                        {"usage", fake_usage(behaviour)}};
  auto reply = http::json_response(http::Status::ok, message);
  reply.set("request-id", "req_fake_json");
  return reply;
}

// The stream's events in order, and the index of the first text delta.
std::pair<std::vector<std::string>, std::size_t> stream_events(const AnthropicBehaviour& behaviour,
                                                               const std::string& model) {
  json start_usage = fake_usage(behaviour);
  start_usage["output_tokens"] = 1;
  start_usage.erase("server_tool_use");
  const json start = {{"type", "message_start"},
                      {"message",
                       {{"id", "msg_fake"},
                        {"type", "message"},
                        {"role", "assistant"},
                        {"content", json::array()},
                        {"model", model},
                        {"stop_reason", nullptr},
                        {"stop_sequence", nullptr},
                        {"usage", start_usage}}}};
  std::vector<std::string> events;
  events.push_back(sse("message_start", start));
  events.push_back(
      sse("content_block_start",
          {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
  const std::size_t first_delta = events.size();
  for (const auto& word : words(behaviour.text)) {
    events.push_back(
        sse("content_block_delta",
            {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", word}}}}));
  }
  events.push_back(sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
  const json delta_usage = {{"output_tokens", behaviour.output_tokens},
                            {"server_tool_use", {{"web_search_requests", behaviour.web_searches}}}};
  events.push_back(sse("message_delta", {{"type", "message_delta"},
                                         {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                                         {"usage", delta_usage}}));
  events.push_back(sse("message_stop", {{"type", "message_stop"}}));
  return {std::move(events), first_delta};
}

AnthropicBehaviour current(FakeUpstreams::State& state);
void mark_holding(FakeUpstreams::State& state);
bool released(FakeUpstreams::State& state);

// Anthropic's Messages API: a JSON message, an error, or an SSE stream.
asio::awaitable<void> anthropic_messages(std::shared_ptr<FakeUpstreams::State> state, FakeKeys keys,
                                         http::Exchange& exchange) {
  const std::size_t index = state->record(exchange);
  exchange.on_client_gone([state, index] { state->mark_gone(index); });
  if (header(exchange, "x-api-key") != keys.anthropic) {
    exchange.respond(
        http::json_response(http::Status::unauthorized, anthropic_error("authentication_error", "invalid x-api-key")));
    co_return;
  }
  const AnthropicBehaviour behaviour = current(*state);
  const json body = json::parse(exchange.request().body(), nullptr, false);
  if (auto reply = immediate_reply(behaviour, body)) {
    exchange.respond(std::move(*reply));
    co_return;
  }
  const http::Headers headers = {{"content-type", "text/event-stream; charset=utf-8"},
                                 {"request-id", "req_fake_stream"}};
  if (!co_await exchange.start_stream(http::Status::ok, headers)) co_return;
  const auto [events, first_delta] = stream_events(behaviour, body.value("model", ""));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!co_await exchange.send_chunk(events[i])) co_return;
    if (i == first_delta && behaviour.cut) co_return;
    if (i != first_delta || !behaviour.hold) continue;
    mark_holding(*state);
    while (!released(*state)) {
      if (exchange.client_gone()) co_return;
      timer.expires_after(std::chrono::milliseconds(2));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
  co_await exchange.end_stream();
}

AnthropicBehaviour current(FakeUpstreams::State& state) {
  std::lock_guard lock(state.mutex);
  return state.anthropic;
}

void mark_holding(FakeUpstreams::State& state) {
  std::lock_guard lock(state.mutex);
  state.holding = true;
  state.changed.notify_all();
}

bool released(FakeUpstreams::State& state) {
  std::lock_guard lock(state.mutex);
  return state.released;
}

http::Router FakeUpstreams::routes() {
  http::Router router;
  auto state = state_;
  const FakeKeys keys = keys_;

  router.add(http::Method::post, "/v1/messages",
             [state, keys](http::Exchange& exchange) { return anthropic_messages(state, keys, exchange); },
             {.max_body = 64 * 1024 * 1024, .errors = http::ErrorStyle::anthropic});

  router.add(
      http::Method::post, "/openai/v1/audio/transcriptions",
      [state, keys](http::Exchange& exchange) -> asio::awaitable<void> {
        state->record(exchange);
        auto groq_error = [&exchange](http::Status status, std::string_view type, std::string_view message) {
          exchange.respond(http::json_response(status, {{"error", {{"message", message}, {"type", type}}}}));
        };
        if (header(exchange, "authorization") != "Bearer " + keys.groq) {
          groq_error(http::Status::unauthorized, "invalid_request_error", "Invalid API Key");
          co_return;
        }
        auto boundary = proxy::multipart_boundary(header(exchange, "content-type"));
        const std::string& body = exchange.request().body();
        auto file = boundary ? proxy::multipart_part(body, *boundary, "file") : Result<std::string_view>(fail(""));
        auto model = boundary ? proxy::multipart_part(body, *boundary, "model") : Result<std::string_view>(fail(""));
        if (!file || !model) {
          groq_error(http::Status::bad_request, "invalid_request_error", "file and model are required");
          co_return;
        }
        std::string text;
        {
          std::lock_guard lock(state->mutex);
          text = state->groq_text;
        }
        exchange.respond(
            http::json_response(http::Status::ok, {{"text", text}, {"x_groq", {{"id", "req_fake_transcription"}}}}));
      },
      {.max_body = 64 * 1024 * 1024, .errors = http::ErrorStyle::plain});

  router.add(http::Method::get, "/v1/transcript",
             [state, keys](http::Exchange& exchange) -> asio::awaitable<void> {
               state->record(exchange);
               if (header(exchange, "x-api-key") != keys.supadata) {
                 exchange.respond(http::json_response(http::Status::unauthorized,
                                                      {{"error", "unauthorized"}, {"message", "Invalid API key"}}));
                 co_return;
               }
               const auto url = exchange.query("url");
               auto id = url ? proxy::youtube_video_id(*url) : Result<std::string>(fail(""));
               std::optional<std::string> text;
               if (id) {
                 std::lock_guard lock(state->mutex);
                 if (auto found = state->videos.find(*id); found != state->videos.end()) text = found->second;
               }
               if (!text) {
                 exchange.respond(http::json_response(
                     http::Status::not_found,
                     {{"error", "transcript-unavailable"}, {"message", "No transcript is available for this video."}}));
                 co_return;
               }
               exchange.respond(http::json_response(
                   http::Status::ok, {{"content", *text}, {"lang", "en"}, {"availableLangs", json::array({"en"})}}));
             },
             {.max_body = std::nullopt, .errors = http::ErrorStyle::plain});
  return router;
}

}  // namespace tolva::server::testing
