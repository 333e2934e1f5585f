// GET /v1/youtube-transcript?url=: a YouTube video's transcript from Supadata,
// cached by video id. The reply is {"text": …}, or {"text": "", "error": sentence}.
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "auth/sessions.h"
#include "http/reply.h"
#include "proxy/relay.h"
#include "proxy/routes.h"
#include "proxy/youtube.h"
#include "quota/quota.h"

namespace tolva::server::proxy {
namespace {

// A longer reply comes back from collect as an error, so it is answered as a failed fetch and is
// neither cached nor charged.
constexpr std::size_t kMaxReply = 16 * 1024 * 1024;

// Percent-encodes each byte except ASCII letters, digits and - _ . ~, so ':' (0x3A) becomes %3A.
// The loop variable is unsigned because a negative char would index outside kHex.
std::string query_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// JSON is built outside the coroutine: GCC 12 mishandles initializer lists in coroutine frames.
void answer(http::Exchange& exchange, http::Status status, std::string_view error) {
  exchange.respond(http::json_response(status, {{"text", ""}, {"error", error}}));
}

void answer_text(http::Exchange& exchange, const std::string& text) {
  exchange.respond(http::json_response(http::Status::ok, {{"text", text}}));
}

store::Transcript make_transcript(const std::string& id, const std::string& text, store::Seconds now) {
  store::Transcript transcript;
  transcript.video_id = id;
  transcript.text = text;
  transcript.fetched_at = now;
  return transcript;
}

// The watch address is itself a query value, so it is encoded whole: its "?v=" goes out as
// "%3Fv%3D" and cannot be taken for part of the outer query.
UpstreamRequest supadata_request(const Config& config, const std::string& id, std::chrono::milliseconds idle) {
  UpstreamRequest upstream;
  upstream.method = "GET";
  upstream.url =
      config.supadata.base_url + "/transcript?text=true&url=" + query_encode("https://www.youtube.com/watch?v=" + id);
  upstream.headers = {{"x-api-key", config.supadata.key.reveal()}, {"accept", "application/json"}};
  upstream.idle_timeout = idle;
  return upstream;
}

// Answers from Supadata's reply; the transcript when there is one.
std::optional<std::string> answer_from(http::Exchange& exchange, const Collected& reply) {
  // Status 0 stands for no usable reply. A 200 whose body then broke off or grew too large also
  // lands here, so a partial transcript is never answered or cached.
  const int status = reply.head && reply.end.error.empty() ? reply.head->status : 0;
  std::string text = status == 200 ? supadata_text(reply.body) : std::string();
  if (status == 0) {
    // A cancelled end is no provider failure, so it is not logged.
    if (!reply.end.cancelled) exchange.log(spdlog::level::warn, "the Supadata request failed: {}", reply.end.error);
    answer(exchange, http::Status::bad_gateway, "Couldn't fetch the transcript — try again later.");
  } else if (!text.empty()) {
    answer_text(exchange, text);
    // Returning the text is what makes the handler cache it and charge for it; the other branches
    // fall through to nullopt.
    return text;
  } else if (status == 200 || status == 206 || status == 404 || status == 422) {
    // 206: Supadata found the video but no transcript in it.
    answer(exchange, http::Status::not_found, "This video has no captions to summarize.");
  } else if (status == 202) {
    // A long video becomes a job on Supadata's side; its result is fetched on a later try.
    answer(exchange, http::Status::service_unavailable, "The transcript isn't ready yet — try again in a minute.");
  } else {
    exchange.log(spdlog::level::warn, "Supadata answered {}: {}", status, reply.body.substr(0, 300));
    answer(exchange, http::Status::bad_gateway, "Couldn't fetch the transcript — try again later.");
  }
  return std::nullopt;
}

// The cached transcript if it is young enough.
asio::awaitable<std::optional<std::string>> cached_text(http::Exchange& exchange, Services& services,
                                                        const std::string& id) {
  // Whole seconds, the unit fetched_at is compared in below.
  const auto max_age = std::chrono::duration_cast<std::chrono::seconds>(services.config.transcript_cache).count();
  const store::Seconds now = services.now();
  auto lookup = [id](store::Store& store) { return store.get_transcript(id); };
  auto cached = co_await services.store.run(std::move(lookup), asio::use_awaitable);
  if (!cached) {
    // A failed read counts as a miss: the request goes on to Supadata instead of failing.
    exchange.log(spdlog::level::warn, "the transcript cache could not be read: {}", cached.error());
    co_return std::nullopt;
  }
  // An entry exactly max_age old has expired: fetched at 1000 with a max_age of 600, it is served
  // at 1599 but not at 1600.
  if (!*cached || (*cached)->fetched_at + max_age <= now) co_return std::nullopt;
  co_return (*cached)->text;
}

// Runs after the answer has been given, so a failed write is only logged; the next request for
// this video then asks Supadata again.
asio::awaitable<void> keep_text(http::Exchange& exchange, Services& services, store::Transcript transcript) {
  auto keep = [transcript = std::move(transcript)](store::Store& store) { return store.put_transcript(transcript); };
  auto kept = co_await services.store.run(std::move(keep), asio::use_awaitable);
  if (!kept.ok()) exchange.log(spdlog::level::warn, "the transcript could not be cached: {}", kept.error());
}

// Asks Supadata and answers; the transcript when it gave one.
asio::awaitable<std::optional<std::string>> fetch_text(http::Exchange& exchange, Services& services, ProxyParts& parts,
                                                       const std::string& id) {
  const auto executor = co_await asio::this_coro::executor;
  auto started = parts.upstream.start(supadata_request(services.config, id, parts.idle_timeout), executor);
  if (!started) {
    exchange.log(spdlog::level::err, "the Supadata request could not start: {}", started.error());
    answer(exchange, http::Status::bad_gateway, "Couldn't fetch the transcript — try again later.");
    co_return std::nullopt;
  }
  // Set before the wait in collect, so a client that leaves meanwhile cancels the transfer and
  // collect returns with a cancelled end.
  exchange.on_client_gone((*started)->canceller());
  Collected reply = co_await collect(**started, kMaxReply);
  co_return answer_from(exchange, reply);
}

}  // namespace

// Checks run from cheap to costly: session, address, cache, key, quota, then Supadata. Every
// return before the reservation leaves the quota untouched; once it is made, control must reach
// settle.
asio::awaitable<void> handle_youtube_transcript(http::Exchange& exchange, Services& services, ProxyParts& parts) {
  auto session = co_await auth::require_session(exchange, services);
  if (!session) co_return;
  const auto address = exchange.query("url");
  if (!address || address->empty()) {
    answer(exchange, http::Status::bad_request, "The request needs the video's address in url.");
    co_return;
  }
  auto video = youtube_video_id(*address);
  if (!video) {
    answer(exchange, http::Status::bad_request, video.error());
    co_return;
  }
  // The cache is keyed by video id, not by the address given, so different addresses that yield
  // the same id share one entry.
  const std::string id = *video;
  // Comes before the key check and the reservation, so a cached transcript costs no quota and is
  // served even with no Supadata key set.
  if (auto cached = co_await cached_text(exchange, services, id)) {
    answer_text(exchange, *cached);
    co_return;
  }
  if (services.config.supadata.key.empty()) {
    answer(exchange, http::Status::service_unavailable, "Video transcripts are not set up on this server.");
    co_return;
  }

  std::vector<quota::Need> needs;
  needs.push_back({store::QuotaKind::transcripts, 1});
  // Reserved before Supadata is asked, so a user without quota left causes no upstream request.
  auto reservation = co_await quota::reserve(exchange, services, session->user.id, std::move(needs));
  if (!reservation) co_return;
  // Taken before the fetch, so the time spent waiting for Supadata counts towards the entry's age.
  const store::Seconds now = services.now();
  auto text = co_await fetch_text(exchange, services, parts, id);
  if (text) {
    store::Transcript transcript = make_transcript(id, *text, now);
    co_await keep_text(exchange, services, std::move(transcript));
  }
  std::vector<store::Usage> spent;
  // Settles the reserved 1 with what was really used: 1 when a transcript came, 0 after a failure,
  // a video without captions or a client that left, so those cost the user nothing.
  spent.push_back({store::QuotaKind::transcripts, text ? 1 : 0});
  co_await quota::settle(exchange, services, *reservation, std::move(spent));
}

}  // namespace tolva::server::proxy
