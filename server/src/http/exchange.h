// One request and its answer, as a handler sees it. A handler either sets a
// reply with respond()/refuse() (sent when it returns) or streams: a status and
// headers, then chunks each written to the socket at once. While the handler
// runs the connection watches the socket, so a client that leaves is reported
// at once (client_gone(), on_client_gone()), not only at the next write.
#pragma once

#include <spdlog/spdlog.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "http/types.h"

namespace tolva::server::http {

// Bytes of a request body as they arrived; `last`: the body ends with them.
struct BodyPiece {
  std::string bytes;
  bool last = false;
};

namespace detail {
// The connection's side: writes on the socket, and reads a streamed body, on the connection's strand.
class Link {
 public:
  virtual ~Link() = default;
  virtual asio::awaitable<bool> write_stream_header(bhttp::response<bhttp::empty_body>& header) = 0;
  virtual asio::awaitable<bool> write_raw(std::string data) = 0;
  virtual asio::awaitable<Result<BodyPiece>> read_body_piece() = 0;
};
}  // namespace detail

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

class Exchange {
 public:
  Exchange(detail::Link& link, Request& request, std::string request_id, ErrorStyle style);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const Request& request() const { return request_; }
  std::string_view path() const;
  // A decoded query value; std::nullopt when the key is absent.
  std::optional<std::string> query(std::string_view key) const;
  const std::string& request_id() const { return request_id_; }
  // The address of the socket's other end (a reverse proxy, when there is one in front).
  const std::string& peer_address() const { return peer_address_; }
  ErrorStyle error_style() const { return style_; }

  void respond(Response response) { reply_ = std::move(response); }
  void refuse(Status status, std::string_view message, std::string_view code = {});
  // The body as a JSON object; on failure the refusal (400) is already set.
  Result<nlohmann::json> json_body();

  // The body piece by piece. On a stream_body route each piece is what has come
  // so far (at most 64 KB; the read time-out applies to each); elsewhere the whole
  // body is one last piece, moved out of request(). After the last piece, empty
  // last pieces. A failure means the body cannot be had (too large, not valid, the
  // client left or stalled): the connection then sends its own refusal or closes,
  // whatever reply the handler sets.
  asio::awaitable<Result<BodyPiece>> read_body();

  // Streaming. Each returns false once the client is gone (nothing more is sent).
  asio::awaitable<bool> start_stream(Status status, const Headers& headers = {});
  asio::awaitable<bool> send_chunk(std::string_view data);
  asio::awaitable<bool> end_stream();

  bool client_gone() const { return gone_; }
  // Called once, on the connection's strand, when the client goes away while the
  // handler runs (at once if it already has).
  void on_client_gone(std::function<void()> callback);

  // Log lines of a request carry its id.
  template <typename... Args>
  void log(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) const {
    spdlog::log(level, "{} {}", request_id_, fmt::format(format, std::forward<Args>(args)...));
  }

  // For the connection.
  void mark_gone();
  bool streaming() const { return stream_started_; }
  bool stream_ended() const { return stream_ended_; }
  std::optional<Response>& reply() { return reply_; }
  Status stream_status() const { return stream_status_; }
  void set_keep_alive(bool keep) { keep_alive_ = keep; }
  void set_peer_address(std::string address) { peer_address_ = std::move(address); }
  void set_common_headers(std::function<void(bhttp::fields&)> add) { add_common_ = std::move(add); }
  void set_streamed_body() { streamed_body_ = true; }

 private:
  detail::Link& link_;
  Request& request_;
  std::string request_id_;
  std::string peer_address_;
  ErrorStyle style_;
  std::optional<Response> reply_;
  bool keep_alive_ = true;
  std::function<void(bhttp::fields&)> add_common_;
  bool stream_started_ = false;
  bool stream_ended_ = false;
  Status stream_status_ = Status::ok;
  bool gone_ = false;
  bool streamed_body_ = false;
  bool body_taken_ = false;
  std::vector<std::function<void()>> gone_callbacks_;
};

}  // namespace tolva::server::http
