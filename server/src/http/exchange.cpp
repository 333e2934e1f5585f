/*
 * Gives a handler its view of one request and its ways to answer: a whole reply, or a stream
 * written through the connection's link. A stream runs start_stream, then send_chunk as often as
 * needed, then end_stream; calls out of that order return false. Once the client is marked as
 * gone, these calls return false as well and the registered callbacks run.
 */
#include "http/exchange.h"

#include <cctype>

#include "http/reply.h"
#include "http/router.h"

namespace tolva::server::http {
namespace {

// Turns "a%20b+c" into "a b c". A percent sign without two hex digits after it stays as it is, so
// "100%" is unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

Exchange::Exchange(detail::Link& link, Request& request, std::string request_id, ErrorStyle style)
    : link_(link), request_(request), request_id_(std::move(request_id)), style_(style) {}

std::string_view Exchange::path() const {
  return target_path(request_.target());
}

std::optional<std::string> Exchange::query(std::string_view key) const {
  const std::string_view target = request_.target();
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(mark + 1);
  // The first matching key wins. A key without "=" gives an empty string, which differs from the
  // nullopt for an absent key.
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

void Exchange::refuse(Status status, std::string_view message, std::string_view code) {
  reply_ = error_response(status, style_, message, code);
}

Result<nlohmann::json> Exchange::json_body() {
  // The false turns off exceptions: a syntax error comes back as a discarded value and gets the
  // same 400 as JSON that is not an object.
  auto body = nlohmann::json::parse(request_.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    const std::string message = "The request body is not a JSON object.";
    refuse(Status::bad_request, message);
    return fail(message);
  }
  return body;
}

asio::awaitable<Result<BodyPiece>> Exchange::read_body() {
  if (streamed_body_) co_return co_await link_.read_body_piece();
  BodyPiece piece;
  piece.last = true;
  // The body is moved out once; later calls return an empty last piece.
  if (!body_taken_) piece.bytes = std::move(request_.body());
  body_taken_ = true;
  co_return piece;
}

asio::awaitable<bool> Exchange::start_stream(Status status, const Headers& headers) {
  if (gone_ || stream_started_) co_return false;
  stream_started_ = true;
  stream_status_ = status;
  bhttp::response<bhttp::empty_body> header{status, 11};
  for (const auto& [name, value] : headers) header.set(name, value);
  // Tells a buffering reverse proxy (nginx) to pass each chunk on at once.
  header.set("X-Accel-Buffering", "no");
  header.set(bhttp::field::cache_control, "no-cache");
  // Runs after the handler's headers, so the common ones win where names clash.
  if (add_common_) add_common_(header);
  header.keep_alive(keep_alive_);
  header.chunked(true);
  co_return co_await link_.write_stream_header(header);
}

asio::awaitable<bool> Exchange::send_chunk(std::string_view data) {
  if (gone_ || !stream_started_ || stream_ended_) co_return false;
  if (data.empty()) co_return true;  // an empty chunk would end the body
  char size[20];
  // The chunk size is in hex: 26 bytes are announced as "1a".
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string frame(size, static_cast<std::size_t>(n));
  frame.append(data);
  frame.append("\r\n");
  co_return co_await link_.write_raw(std::move(frame));
}

asio::awaitable<bool> Exchange::end_stream() {
  if (gone_ || !stream_started_ || stream_ended_) co_return false;
  // Set before the write suspends, so no chunk can follow the end marker.
  stream_ended_ = true;
  co_return co_await link_.write_raw("0\r\n\r\n");
}

void Exchange::on_client_gone(std::function<void()> callback) {
  if (gone_) {
    callback();
    return;
  }
  gone_callbacks_.push_back(std::move(callback));
}

void Exchange::mark_gone() {
  if (gone_) return;
  // Set before the callbacks run: one that registers another has it called at once, and the list
  // being walked does not change.
  gone_ = true;
  auto callbacks = std::move(gone_callbacks_);
  for (auto& callback : callbacks) callback();
}

}  // namespace tolva::server::http
