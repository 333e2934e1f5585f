#include "proxy/upstream.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include <fmt/format.h>

namespace tolva::server::proxy {

namespace detail {

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, UpstreamPiece)>;
// Pieces of a streamed body; an empty one ends it. The caller only ever try_sends:
// closing a channel does not wake a blocked sender, so a full queue is waited out
// on `space` instead, which the upstream thread signals after each take and closes
// at the end.
using UploadChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
using SpaceChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The caller's end: only the caller owns the channel, so it is destroyed on the
// caller's side while its execution context still exists.
struct Inbox {
  Inbox(const asio::any_io_executor& executor, std::size_t capacity, std::size_t upload_capacity)
      : channel(executor, capacity), upload(executor, upload_capacity), space(executor, 1) {}
  Channel channel;
  UploadChannel upload;
  SpaceChannel space;
};

struct Transfer {
  explicit Transfer(UpstreamRequest r) : request(std::move(r)) {}

  // The caller's channel while the call exists; the upstream thread sends only under the lock.
  std::mutex inbox_mutex;
  Channel* channel = nullptr;
  // Set by the upstream thread before it tries a full channel; the caller then
  // asks it to go on after taking a piece (a spare request is harmless).
  std::atomic<bool> stalled{false};
  std::atomic<bool> cancelled{false};
  // The caller's upload channels while the call exists, under inbox_mutex like `channel`.
  UploadChannel* upload = nullptr;
  SpaceChannel* space = nullptr;
  // Set by the read callback before it looks for a piece; the caller, having
  // sent one, then asks for the upload to go on (a spare request is harmless).
  std::atomic<bool> upload_stalled{false};
  // Bytes of the streamed body between send_body and curl.
  std::atomic<std::size_t> upload_held{0};

  // The upstream thread's alone from here on.
  UpstreamRequest request;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> header_list;
  char error_text[CURL_ERROR_SIZE] = {};
  UpstreamHead head;
  bool head_sent = false;
  bool paused = false;
  bool running = false;
  bool ended = false;
  std::deque<UpstreamPiece> outbox;  // at most a head and one chunk: the channel is the buffer
  std::string upload_piece;          // the streamed body's piece curl is reading
  std::size_t upload_offset = 0;
  bool upload_done = false;
  bool send_paused = false;
  std::atomic<std::size_t>* paused_count = nullptr;
};

}  // namespace detail

using detail::Transfer;

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

bool is_loopback_host(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "localhost" || host == "[::1]";
}

// Sends what waits in the outbox as far as the channel takes it.
void flush(Transfer& t) {
  std::lock_guard lock(t.inbox_mutex);
  if (t.channel == nullptr) t.outbox.clear();  // the caller is gone
  while (!t.outbox.empty()) {
    t.stalled = true;
    if (!t.channel->try_send(boost::system::error_code{}, std::move(t.outbox.front()))) return;
    t.outbox.pop_front();
  }
  t.stalled = false;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    t.head.headers.clear();  // a new response (after a 100 Continue, say)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    t.head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
}

void queue_head(Transfer& t) {
  if (t.head_sent) return;
  long status = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  t.head.status = static_cast<int>(status);
  t.outbox.emplace_back(std::move(t.head));
  t.head_sent = true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  flush(t);
  if (!t.outbox.empty()) {
    // curl keeps this chunk and hands it over again once the transfer goes on.
    if (!t.paused) ++*t.paused_count;
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  queue_head(t);
  t.outbox.emplace_back(std::string(data, size * count));
  flush(t);
  return size * count;
}

// curl asks for more of a streamed body: from the piece at hand, else the next
// one the caller has sent; none yet pauses the upload.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t room = size * count;
  for (;;) {
    if (t.upload_offset < t.upload_piece.size()) {
      const std::size_t n = std::min(room, t.upload_piece.size() - t.upload_offset);
      std::memcpy(buffer, t.upload_piece.data() + t.upload_offset, n);
      t.upload_offset += n;
      t.upload_held -= n;
      return n;
    }
    if (t.upload_done) return 0;
    t.upload_stalled = true;
    bool got = false;
    {
      std::lock_guard lock(t.inbox_mutex);
      if (t.upload == nullptr) return CURL_READFUNC_ABORT;  // the caller is gone
      t.upload->try_receive([&](boost::system::error_code ec, std::string piece) {
        if (ec) return;
        got = true;
        t.upload_piece = std::move(piece);
      });
      if (got) t.space->try_send(boost::system::error_code{});  // already signalled when it fails
    }
    if (!got) {
      t.send_paused = true;
      return CURL_READFUNC_PAUSE;
    }
    t.upload_stalled = false;
    t.upload_offset = 0;
    if (t.upload_piece.empty()) t.upload_done = true;
  }
}

}  // namespace

Result<void> check_upstream_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return fail("The upstream address is not a valid URL.");
  }
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme == "https") return {};
  if (scheme == "http" && is_loopback_host(url_part(parsed.get(), CURLUPART_HOST))) return {};
  return fail("Upstream addresses must use https; plain http is allowed only on loopback.");
}

struct UpstreamClient::Loop {
  CURLM* multi = nullptr;
  std::map<CURL*, std::shared_ptr<Transfer>> running;
  UpstreamClient* client = nullptr;

  void end(Transfer& t, std::string error, bool cancelled) {
    if (t.ended) return;
    t.ended = true;
    if (t.paused) {
      t.paused = false;
      --client->paused_;
    }
    if (t.running) {
      curl_multi_remove_handle(multi, t.easy.get());
      running.erase(t.easy.get());
      t.running = false;
      --client->active_;
    }
    if (error.empty()) queue_head(t);
    t.outbox.emplace_back(UpstreamEnd{std::move(error), cancelled});
    flush(t);
    {
      // A caller waiting to send more of the body learns that nobody will take it.
      std::lock_guard lock(t.inbox_mutex);
      if (t.upload != nullptr) {
        t.upload->close();
        t.space->close();
      }
    }
    t.easy.reset();
  }

  // curl_easy_pause sets both directions at once: each stays as it is unless resumed here.
  void set_pause(Transfer& t) {
    curl_easy_pause(t.easy.get(), (t.paused ? CURLPAUSE_RECV : 0) | (t.send_paused ? CURLPAUSE_SEND : 0));
  }

  void go_on(Transfer& t) {
    flush(t);
    if (t.outbox.empty() && t.paused && t.running) {
      t.paused = false;
      --client->paused_;
      set_pause(t);  // may deliver (and pause) again at once
    }
  }

  void go_on_sending(Transfer& t) {
    if (t.send_paused && t.running) {
      t.send_paused = false;
      set_pause(t);  // may read (and pause) again at once
    }
  }
};

UpstreamCall::UpstreamCall(UpstreamClient& client, std::shared_ptr<Transfer> transfer,
                           std::shared_ptr<detail::Inbox> inbox)
    : client_(client), transfer_(std::move(transfer)), inbox_(std::move(inbox)) {
  std::lock_guard lock(transfer_->inbox_mutex);
  transfer_->channel = &inbox_->channel;
  transfer_->upload = &inbox_->upload;
  transfer_->space = &inbox_->space;
}

UpstreamCall::~UpstreamCall() {
  if (!ended_) cancel();
  std::lock_guard lock(transfer_->inbox_mutex);
  transfer_->channel = nullptr;
  transfer_->upload = nullptr;
  transfer_->space = nullptr;
}

asio::awaitable<bool> UpstreamCall::send_body(std::string bytes) {
  if (bytes.empty()) co_return true;  // an empty piece would end the body
  const std::size_t size = bytes.size();
  const std::size_t held = transfer_->upload_held += size;
  std::size_t high = client_.upload_high_water_.load();
  while (held > high && !client_.upload_high_water_.compare_exchange_weak(high, held)) {
  }
  if (co_await put_upload(std::move(bytes))) co_return true;
  transfer_->upload_held -= size;
  co_return false;
}

asio::awaitable<bool> UpstreamCall::end_body() {
  co_return co_await put_upload(std::string());
}

asio::awaitable<bool> UpstreamCall::put_upload(std::string bytes) {
  auto token = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    if (!inbox_->upload.is_open()) co_return false;
    // A failed try_send leaves `bytes` as they were.
    if (inbox_->upload.try_send(boost::system::error_code{}, std::move(bytes))) break;
    auto [ec] = co_await inbox_->space.async_receive(token);
    if (ec) co_return false;
  }
  if (transfer_->upload_stalled.exchange(false)) {
    auto transfer = transfer_;
    client_.command([transfer](UpstreamClient::Loop& loop) { loop.go_on_sending(*transfer); });
  }
  co_return true;
}

asio::awaitable<UpstreamPiece> UpstreamCall::next() {
  if (ended_) co_return UpstreamEnd{"The upstream request has already ended.", transfer_->cancelled};
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec, piece] = co_await inbox_->channel.async_receive(token);
  if (ec) piece = UpstreamEnd{"The upstream request ended without an answer.", transfer_->cancelled};
  if (std::holds_alternative<UpstreamEnd>(piece)) ended_ = true;
  if (!ended_ && transfer_->stalled) {
    auto transfer = transfer_;
    client_.command([transfer](UpstreamClient::Loop& loop) { loop.go_on(*transfer); });
  }
  co_return piece;
}

std::function<void()> UpstreamCall::canceller() {
  std::weak_ptr<Transfer> weak = transfer_;
  UpstreamClient* client = &client_;
  return [weak, client] {
    auto transfer = weak.lock();
    if (!transfer || transfer->cancelled.exchange(true)) return;
    client->command(
        [transfer](UpstreamClient::Loop& loop) { loop.end(*transfer, "The request was cancelled.", true); });
  };
}

void UpstreamCall::cancel() {
  canceller()();
}

UpstreamClient::UpstreamClient(std::size_t queue_chunks, std::size_t upload_chunks)
    : queue_chunks_(queue_chunks), upload_chunks_(upload_chunks), loop_(std::make_unique<Loop>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') ca_file_ = ca;
  loop_->client = this;
  loop_->multi = curl_multi_init();
  thread_ = std::thread([this] {
    Loop& loop = *loop_;
    for (;;) {
      std::vector<std::function<void(Loop&)>> commands;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        commands.swap(commands_);
        stopping = stopping_;
      }
      for (auto& command : commands) command(loop);
      if (stopping) break;
      int still_running = 0;
      curl_multi_perform(loop.multi, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(loop.multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = loop.running.find(message->easy_handle);
        if (found == loop.running.end()) continue;
        auto transfer = found->second;
        const CURLcode code = message->data.result;
        std::string error;
        if (code != CURLE_OK) {
          error = fmt::format("The upstream request failed: {}.",
                              transfer->error_text[0] ? transfer->error_text : curl_easy_strerror(code));
        }
        loop.end(*transfer, std::move(error), false);
      }
      curl_multi_poll(loop.multi, nullptr, 0, 1000, nullptr);
    }
    auto running = loop.running;
    for (auto& [easy, transfer] : running) loop.end(*transfer, "The server is shutting down.", false);
  });
}

UpstreamClient::~UpstreamClient() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(loop_->multi);
  thread_.join();
  curl_multi_cleanup(loop_->multi);
}

bool UpstreamClient::command(std::function<void(Loop&)> action) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    commands_.push_back(std::move(action));
  }
  curl_multi_wakeup(loop_->multi);
  return true;
}

Result<std::unique_ptr<UpstreamCall>> UpstreamClient::start(UpstreamRequest request,
                                                            const asio::any_io_executor& executor) {
  if (auto checked = check_upstream_url(request.url); !checked) return fail(checked.error());
  auto transfer = std::make_shared<Transfer>(std::move(request));
  auto call = std::make_unique<UpstreamCall>(*this, transfer,
                                             std::make_shared<detail::Inbox>(executor, queue_chunks_, upload_chunks_));
  Transfer& t = *transfer;
  t.paused_count = &paused_;
  t.easy.reset(curl_easy_init());
  if (!t.easy) return fail("The upstream request could not be set up.");
  CURL* easy = t.easy.get();
  curl_slist* list = nullptr;
  for (const auto& [name, value] : t.request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  list = curl_slist_append(list, "Expect:");  // no 100-continue round trip for large bodies
  t.header_list.reset(list);
  curl_easy_setopt(easy, CURLOPT_URL, t.request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_text);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.request.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(t.request.total_timeout.count()));
  // Less than a byte a second for the idle time is a stalled provider.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max<std::int64_t>(1, t.request.idle_timeout.count() / 1000)));
  if (!ca_file_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
  if (t.request.method == "POST" && t.request.streamed_body_size) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &t);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*t.request.streamed_body_size));
  } else if (t.request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
  } else if (t.request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
  }
  const bool queued = command([transfer](UpstreamClient::Loop& loop) {
    if (transfer->ended) return;  // cancelled before it started
    if (curl_multi_add_handle(loop.multi, transfer->easy.get()) != CURLM_OK) {
      loop.end(*transfer, "The upstream request could not be started.", false);
      return;
    }
    transfer->running = true;
    ++loop.client->active_;
    loop.running.emplace(transfer->easy.get(), transfer);
  });
  if (!queued) return fail("The server is shutting down.");
  return call;
}

}  // namespace tolva::server::proxy
