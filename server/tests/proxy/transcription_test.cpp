// /v1/transcribe (Groq fake) and /v1/youtube-transcript (Supadata fake).
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "http/reply.h"
#include "proxy/audio.h"
#include "proxy/proxy_fixture.h"

namespace tolva::server::proxy::testing {
namespace {

using nlohmann::json;
using store::QuotaKind;

// It has the 11 characters of a video id, so it passes the address check. The Supadata fake has no
// transcript for it until a test calls add_video.
constexpr const char* kVideo = "dQw4w9WgXcQ";

std::string transcript_target(const std::string& address) {
  std::string encoded;
  // Taken as unsigned because std::isalnum is undefined for negative values other than EOF.
  for (unsigned char c : address) {
    if (std::isalnum(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two hex digits and the closing zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return "/v1/youtube-transcript?url=" + encoded;
}

class TranscribeTest : public ProxyTest {
 protected:
  // The content type is separate from the body so that a test can announce a boundary the body
  // does not use.
  Reply upload(const std::string& token, const std::string& body, const std::string& content_type) {
    return send("POST", "/v1/transcribe", token, body, "Content-Type: " + content_type + "\r\n");
  }
};

TEST_F(TranscribeTest, TheUploadGoesToGroqAsItIsAndTheTextComesBack) {
  const std::string token = sign_in("ada@example.com");
  fakes_.set_groq_text("Hello, world.");
  const std::string body = multipart_upload("----formdata-zenlark-7", wav_file(2.5));
  const std::string content_type = "multipart/form-data; boundary=----formdata-zenlark-7";
  const auto reply = upload(token, body, content_type);
  ASSERT_EQ(reply.result(), http::Status::ok) << reply.body();
  // With exceptions off, a reply that is not JSON parses to a discarded value, which fails the
  // comparison instead of throwing.
  EXPECT_EQ(json::parse(reply.body(), nullptr, false), json({{"text", "Hello, world."}}));
  auto seen = fakes_.wait_for_request("/openai/v1/audio/transcriptions");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->headers["authorization"], "Bearer " + fakes_.keys().groq);
  // The body is forwarded unchanged, so the header has to carry the same boundary or Groq could
  // not split it.
  EXPECT_EQ(seen->headers["content-type"], content_type);
  EXPECT_EQ(seen->body, body);
  // The 2.5 seconds of audio are charged as 3, rounded up by wav_seconds.
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcription_seconds), 3);
}

// The rows fail at different steps: finding the boundary in the header, finding the file part in
// the body, and reading the WAV header inside it. Each must end in a 400 with a message that reads
// as a sentence.
TEST_F(TranscribeTest, AnUploadWhoseLengthCantBeReadIsRefusedBeforeGroq) {
  const std::string token = sign_in("ada@example.com");
  const std::string boundary = "b0undary";
  const std::string multipart = "multipart/form-data; boundary=" + boundary;
  struct Case {
    const char* why;
    std::string body;
    std::string content_type;
  } cases[] = {
      {"not a WAV", multipart_upload(boundary, "ID3 this is an mp3"), multipart},
      {"a WAV cut short", multipart_upload(boundary, wav_file(1).substr(0, 30)), multipart},
      {"no file part",
       "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper\r\n--" + boundary +
           "--\r\n",
       multipart},
      {"not multipart", wav_file(1), "audio/wav"},
      {"another boundary", multipart_upload(boundary, wav_file(1)), "multipart/form-data; boundary=other"},
  };
  for (const auto& c : cases) {
    const auto reply = upload(token, c.body, c.content_type);
    EXPECT_EQ(reply.result(), http::Status::bad_request) << c.why;
    const json body = json::parse(reply.body(), nullptr, false);
    const std::string message = body["error"].value("message", "");
    EXPECT_FALSE(message.empty()) << c.why;
    EXPECT_EQ(message.back(), '.') << c.why;
  }
  // Checked once after the loop: no row may have reached Groq.
  EXPECT_EQ(fakes_.count("/openai"), 0u);
}

TEST_F(TranscribeTest, GroqRefusingTheServersKeyIsNotASessionEnd) {
  const std::string token = sign_in("ada@example.com");
  // Changed while the server is already running; the route uses the key that config_ holds when
  // the request comes in.
  config_.groq.key = Secret("gsk-wrong");
  const auto reply = upload(token, multipart_upload("b", wav_file(1)), "multipart/form-data; boundary=b");
  // A 502 and not Groq's own refusal: a 401 passed on would tell the client that its session had
  // ended.
  EXPECT_EQ(reply.result(), http::Status::bad_gateway);
  EXPECT_EQ(fakes_.count("/openai"), 1u);
  // The failed call is settled at nothing, although the length of the audio was known.
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcription_seconds), 0);
}

// A WAV of `seconds` of 48 kHz 16-bit stereo whose samples are a pattern, so that
// a lost, repeated or misplaced piece of it shows.
std::string patterned_wav(std::uint32_t seconds) {
  std::string wav = wav_file(0);  // the 16 kHz mono header, rewritten below
  // Overwrites four bytes in place, low byte first; the header keeps its 44 bytes.
  auto put32 = [&wav](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // Bytes a second, not samples: 48 000 samples of 2 channels with 2 bytes each make 192 000.
  const std::uint32_t rate = 48000 * 4;
  const std::uint32_t data = seconds * rate;
  put32(4, 36 + data);
  // Just the low byte of a two-byte field is set; the high byte is already zero in the header from
  // wav_file. The 16 bits a sample stay as they were.
  wav[22] = 2;       // channels
  put32(24, 48000);  // samples a second
  put32(28, rate);   // bytes a second
  wav[32] = 4;       // block align
  put32(40, data);
  wav.reserve(wav.size() + data);
  // The first term repeats after 256 bytes, so alone it would miss a shift by a multiple of 256.
  // The second grows by one each 4093 bytes and breaks that up: a shift of 65 536 bytes changes it
  // by 16 or 17. For 105 seconds i * 31 stays near 625 million, within 32 bits.
  for (std::uint32_t i = 0; i < data; ++i) wav.push_back(static_cast<char>((i * 31 + i / 4093) & 0xff));
  return wav;
}

// Groq's endpoint as a streamed-body route: it compares each byte, as it arrives,
// with the upload the test sent, and notes how far it has got.
class StreamingGroq {
 public:
  // Keeps a reference and no copy, so the test can fill the string in later. It has to be complete
  // before the first byte is sent and stay unchanged while a request runs, since take() reads it
  // outside the lock.
  explicit StreamingGroq(const std::string& expected) : expected_(expected) {
    http::Router router;
    // With stream_body the handler starts while the upload is still arriving, which is what lets a
    // test watch its progress.
    router.add(http::Method::post, "/openai/v1/audio/transcriptions",
               [this](http::Exchange& exchange) { return take(exchange); },
               {.max_body = 64 * 1024 * 1024, .errors = http::ErrorStyle::plain, .stream_body = true});
    server_ = std::make_unique<http::testing::TestServer>(std::move(router));
  }
  // Ends in /openai/v1, the base to which the rest of the route's path is added.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/openai/v1"; }

  // What the handler has noted so far. The arrived count and the whole flag describe the latest
  // request, while requests and misplaced add up over the life of the object.
  struct Seen {
    std::size_t requests = 0;
    std::size_t arrived = 0;
    // Bytes that differ from the expected upload at their position, or that lie past its end.
    std::size_t misplaced = 0;
    bool whole = false;
    bool broken_off = false;  // the body stopped before its end
    std::string authorization;
    std::string content_type;
  };
  // Returns a copy made under the lock, so a test can look at several fields that belong to the
  // same moment.
  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Waits until the condition holds, or returns false after kFailureLimit. The condition is tested
  // before the first wait, so a change that came earlier is not missed. It runs with the mutex
  // held and must not call seen(), which would lock it again.
  bool wait(const std::function<bool(const Seen&)>& condition) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, http::testing::kFailureLimit, [&] { return condition(seen_); });
  }

 private:
  // The one way the handler changes seen_: the change is made under the lock, and then the waiting
  // tests check their conditions again.
  void note(const std::function<void(Seen&)>& change) {
    std::lock_guard lock(mutex_);
    change(seen_);
    changed_.notify_all();
  }

  http::asio::awaitable<void> take(http::Exchange& exchange) {
    const std::string authorization(exchange.request()[http::bhttp::field::authorization]);
    const std::string content_type(exchange.request()[http::bhttp::field::content_type]);
    note([&](Seen& s) {
      ++s.requests;
      s.authorization = authorization;
      s.content_type = content_type;
    });
    std::size_t at = 0;
    for (;;) {
      // A failed read means that the sender went away or cut the body off. That is noted and the
      // handler ends without a reply.
      auto piece = co_await exchange.read_body();
      if (!piece) {
        note([](Seen& s) { s.broken_off = true; });
        co_return;
      }
      std::size_t misplaced = 0;
      for (std::size_t i = 0; i < piece->bytes.size(); ++i) {
        // The bounds test comes first, so an upload longer than expected counts its extra bytes as
        // misplaced instead of reading past the end. The conditional covers the whole "or"
        // expression and adds 0 or 1.
        misplaced += at + i >= expected_.size() || piece->bytes[i] != expected_[at + i] ? 1 : 0;
      }
      // Moved on after the comparison, so that at + i above is a position in the whole upload and
      // not in the piece.
      at += piece->bytes.size();
      const bool last = piece->last;
      note([&](Seen& s) {
        s.arrived = at;
        s.misplaced += misplaced;
        s.whole = last;
      });
      if (last) break;
    }
    // Sent after the last piece has been compared, so a test that has its 200 can read the final
    // counts without waiting.
    exchange.respond(http::json_response(http::Status::ok, {{"text", "Streamed through."}}));
  }

  const std::string& expected_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
  // Declared last, so it is destroyed first, while the mutex and the counts its handler uses still
  // exist.
  std::unique_ptr<http::testing::TestServer> server_;
};

TEST(TranscribeUploadStart, TheSecondsComeFromTheFirstBytesWhenTheyHoldTheHeaders) {
  const std::string boundary = "b0undary";
  const std::string upload = multipart_upload(boundary, wav_file(10));  // 320 000 bytes of audio
  // The offset in the upload at which the part's content begins, after its headers and the blank
  // line.
  const auto file = multipart_part_start(upload, boundary, "file");
  ASSERT_TRUE(file);
  EXPECT_EQ(upload.substr(*file, 4), "RIFF");
  struct Case {
    std::size_t first_bytes;
    // The size the file is taken to have, which may be far more than the bytes at hand. Here it
    // also counts the multipart text after the audio, so it is an upper bound.
    std::uint64_t file_size;
    std::optional<std::int64_t> seconds;  // none: not readable from these bytes
  } cases[] = {
      {*file + 44, upload.size() - *file, 10},  // just the WAV header
      {*file + 43, upload.size() - *file, {}},  // one byte short of it
      {*file + 44, 44 + 16000, 1},              // a file shorter than its header says
      {*file + 44, 43, {}},                     // no room for the data it announces
  };
  // The header announces 320 000 bytes of audio, 10 seconds. When the file has room for just 16
  // 000 of them, that is half a second, rounded up to 1. At 43 bytes the file is smaller than its
  // own header and no length is given.
  for (const auto& c : cases) {
    // first_bytes is counted from the start of the upload, so the file's offset is taken off to
    // get the number of WAV bytes.
    auto seconds = wav_seconds(std::string_view(upload).substr(*file, c.first_bytes - *file), c.file_size);
    EXPECT_EQ(seconds.ok(), c.seconds.has_value()) << c.first_bytes;
    if (seconds && c.seconds) {
      EXPECT_EQ(*seconds, *c.seconds) << c.first_bytes;
    }
  }
  // The part's start is known once its headers are in, and never before.
  EXPECT_EQ(multipart_part_start(upload.substr(0, *file), boundary, "file"), file);
  // One byte less leaves the blank line after the headers unfinished, so the start can't be known
  // yet.
  EXPECT_FALSE(multipart_part_start(upload.substr(0, *file - 1), boundary, "file"));
  EXPECT_FALSE(multipart_part_start(upload, "other", "file"));
  EXPECT_FALSE(multipart_part_start(upload, boundary, "language"));
  // A part after another is found past that one's content.
  const std::string model_first =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper\r\n" + upload.substr(0, 200);
  // The 200 bytes taken from the upload cover the file part's headers and the beginning of the
  // WAV, so the part is found although its end is not there.
  const auto later = multipart_part_start(model_first, boundary, "file");
  ASSERT_TRUE(later);
  EXPECT_EQ(model_first.substr(*later, 4), "RIFF");
}

// The route as the server mounts it, streaming its body, with Groq's fake behind it.
class StreamedTranscribeTest : public ProxyTest {
 protected:
  // It begins with dashes of its own, so a delimiter in the body starts with six.
  static constexpr const char* kBoundary = "----formdata-zenlark-streamed";

  // ProxyTest's constructor has already started a server; this one replaces it, and send() and
  // port() then refer to the new one. Only Groq's address changes: the key is still the one from
  // fakes_, which is why the tests compare the authorization with that.
  StreamedTranscribeTest() {
    config_.groq.base_url = groq_.url();
    http::Router router;
    Services* services = &services_;
    ProxyParts* parts = &parts_;
    // The route brings its own, separate body limit for audio, while the server's general limit
    // stays at max_body.
    router.add(http::Method::post, "/v1/transcribe",
               [services, parts](http::Exchange& exchange) { return handle_transcribe(exchange, *services, *parts); },
               {.max_body = config_.transcribe_max_body, .errors = http::ErrorStyle::anthropic, .stream_body = true});
    http::ServerOptions options;
    options.limits.max_body = config_.max_body;
    server_ = std::make_unique<http::testing::TestServer>(std::move(router), options);
  }

  // The request up to and including the blank line. The framing is one header without its line
  // end, either a Content-Length or a chunked Transfer-Encoding, and the test sends the body
  // itself, in whatever pieces it needs.
  std::string head(const std::string& token, const std::string& framing) const {
    return "POST /v1/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary + "\r\n" + framing + "\r\n\r\n";
  }

  std::string upload_;  // before groq_, which compares with it
  StreamingGroq groq_{upload_};
};

TEST_F(StreamedTranscribeTest, GroqHasTheStartOfTheUploadBeforeTheClientSendsTheRest) {
  const std::string token = sign_in("ada@example.com");
  // 3 seconds at 192 000 bytes are 576 000 bytes of audio, far more than the 102 400 sent first.
  // Set before anything is sent, because the Groq fake compares with it.
  upload_ = multipart_upload(kBoundary, patterned_wav(3));
  const std::size_t first = 100 * 1024;
  http::testing::Client client(server_->port());
  client.send(head(token, "Content-Length: " + std::to_string(upload_.size())) + upload_.substr(0, first));
  // The client has sent 102 400 bytes and holds back the rest. A proxy that collected the whole
  // upload first would pass nothing on, and this wait would run out.
  ASSERT_TRUE(groq_.wait([&](const StreamingGroq::Seen& s) { return s.arrived == first; }));
  EXPECT_FALSE(groq_.seen().whole);
  client.send(upload_.substr(first));
  auto reply = client.read_response();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->result(), http::Status::ok) << reply->body();
  EXPECT_EQ(json::parse(reply->body(), nullptr, false), json({{"text", "Streamed through."}}));
  const auto seen = groq_.seen();
  EXPECT_EQ(seen.requests, 1u);
  EXPECT_TRUE(seen.whole);
  EXPECT_EQ(seen.arrived, upload_.size());
  EXPECT_EQ(seen.misplaced, 0u);
  EXPECT_EQ(seen.authorization, "Bearer " + fakes_.keys().groq);
  EXPECT_EQ(seen.content_type, std::string("multipart/form-data; boundary=") + kBoundary);
  // 576 000 bytes at 192 000 a second: the rate comes from the file's own header, not from a fixed
  // 32 000.
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcription_seconds), 3);
  // The whole body was read, so the connection can serve another request.
  EXPECT_TRUE(reply->keep_alive());
}

TEST_F(StreamedTranscribeTest, AnUploadWhoseLengthCantBeReadIsRefusedBeforeGroq) {
  const std::string token = sign_in("ada@example.com");
  struct Case {
    const char* why;
    std::string body;
  } cases[] = {
      {"not a WAV", multipart_upload(kBoundary, "ID3 this is an mp3")},
      {"a WAV cut short", multipart_upload(kBoundary, wav_file(1).substr(0, 30))},
      {"no file part", "--" + std::string(kBoundary) +
                           "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper\r\n--" + kBoundary +
                           "--\r\n"},
      // Larger than the start the server reads before it must know the length.
      {"a large file that is no WAV", multipart_upload(kBoundary, std::string(300 * 1024, 'm'))},
  };
  // Each body is sent complete and with its true length, so the 400 is due to the content and not
  // to a broken request.
  for (const auto& c : cases) {
    http::testing::Client client(server_->port());
    client.send(head(token, "Content-Length: " + std::to_string(c.body.size())) + c.body);
    auto reply = client.read_response();
    ASSERT_TRUE(reply) << c.why;
    EXPECT_EQ(reply->result(), http::Status::bad_request) << c.why;
    const std::string message = json::parse(reply->body(), nullptr, false)["error"].value("message", "");
    EXPECT_FALSE(message.empty()) << c.why;
  }
  // The route streams, so this shows that the length is settled before the request to Groq is
  // opened, not while it runs.
  EXPECT_EQ(groq_.seen().requests, 0u);
}

// The kernel's peak resident size of this process, after resetting it to the current size.
std::optional<std::size_t> peak_rss_kb(bool reset) {
  // On Linux, writing 5 to clear_refs sets the peak back to the present size. Without that, the
  // peak of an earlier test could hide the growth measured here.
  if (reset) {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The stream is buffered, so the flush is what makes a refused write show. It also fails if
    // the file could not be opened.
    if (!clear.flush()) return std::nullopt;
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line holds the label, blanks, a number and "kB". stoul skips the blanks and stops at the
    // unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  }
  return std::nullopt;
}

TEST_F(StreamedTranscribeTest, ATwentyMegabyteUploadIsNeverHeldWhole) {
  const std::string token = sign_in("ada@example.com");
  // 105 × 192 000 = 20 160 000 bytes of audio.
  upload_ = multipart_upload(kBoundary, patterned_wav(105));  // 105 s: 20 MB
  ASSERT_GT(upload_.size(), 20'000'000u);
  // Built before the peak is reset, so that the test's two copies of the upload count in the
  // starting size and not in the growth.
  const std::string request = head(token, "Content-Length: " + std::to_string(upload_.size())) + upload_;
  // Marked as possibly unused because the checks that read it are left out under AddressSanitizer.
  [[maybe_unused]] const auto before = peak_rss_kb(true);
  http::testing::Client client(server_->port());
  client.send(request);
  auto reply = client.read_response();
  [[maybe_unused]] const auto after = peak_rss_kb(false);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->result(), http::Status::ok) << reply->body();
  const auto seen = groq_.seen();
  EXPECT_EQ(seen.arrived, upload_.size());
  EXPECT_EQ(seen.misplaced, 0u);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcription_seconds), 105);
  // The queue to curl held a few pieces at most.
  EXPECT_LE(parts_.upstream.upload_high_water(), 6u * 64 * 1024);
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer keeps freed memory aside, so its peak says nothing here
  // The process's peak size grew by far less than the upload (it holds the test's own copies already).
  ASSERT_TRUE(before && after);
  // The limit is 8 MiB, against an upload of more than 19. Client, proxy and Groq fake share this
  // process, so the growth of all three is in the figure. The subtraction can't wrap, as the peak
  // does not fall between the two readings.
  EXPECT_LT(*after - *before, 8u * 1024) << "kB";
#endif
}

TEST_F(StreamedTranscribeTest, AnUploadPastTheLimitGets413AndGroqStops) {
  const std::string token = sign_in("ada@example.com");
  const std::size_t limit = config_.transcribe_max_body;
  upload_ = multipart_upload(kBoundary, patterned_wav(1));
  // The beginning is a readable WAV of one second, so the refusal comes from the size and not from
  // the check of the header.
  upload_.resize(limit + 1, 'x');  // a valid start, then too much

  // Announced: refused on the header.
  http::testing::Client announced(server_->port());
  // No body follows, so the reply must come from the announced length alone.
  announced.send(head(token, "Content-Length: " + std::to_string(limit + 1)));
  auto refused = announced.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result(), http::Status::payload_too_large);
  EXPECT_EQ(json::parse(refused->body(), nullptr, false)["error"]["type"], "request_too_large") << refused->body();
  EXPECT_EQ(groq_.seen().requests, 0u);

  // Chunked: Groq has had the start when the limit passes, and its request is cut off.
  http::testing::Client chunked(server_->port());
  chunked.send(head(token, "Transfer-Encoding: chunked"));
  // A chunked request gives no total, so the server finds out that it is too long by counting. The
  // last piece is shorter than 256 KiB, as substr stops at the end.
  for (std::size_t at = 0; at < upload_.size(); at += 256 * 1024) {
    const std::string piece = upload_.substr(at, 256 * 1024);
    char size[20];
    // Chunk sizes are written in hex: 262 144 bytes become "40000". The buffer holds 16 digits,
    // the line end and the closing zero.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked.send(size + piece + "\r\n");
  }
  chunked.send("0\r\n\r\n");
  auto cut = chunked.read_response();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->result(), http::Status::payload_too_large);
  const json body = json::parse(cut->body(), nullptr, false);
  EXPECT_EQ(body["type"], "error");
  EXPECT_EQ(body["error"]["type"], "request_too_large") << cut->body();
  // After cutting an upload short the server also ends the connection.
  EXPECT_TRUE(chunked.wait_closed());
  // Waited for, because the fake notices the broken request in its own time, perhaps after the
  // client has its 413.
  EXPECT_TRUE(groq_.wait([](const StreamingGroq::Seen& s) { return s.broken_off; }));
  const auto seen = groq_.seen();
  // One request in all: the announced upload did not add another.
  EXPECT_EQ(seen.requests, 1u);
  EXPECT_FALSE(seen.whole);
  EXPECT_LE(seen.arrived, limit);
  EXPECT_EQ(seen.misplaced, 0u);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcription_seconds), 0);
}

TEST_F(StreamedTranscribeTest, AClientThatLeavesMidUploadCancelsGroqsRequestAndPaysNothing) {
  const std::string token = sign_in("ada@example.com");
  upload_ = multipart_upload(kBoundary, patterned_wav(3));
  const std::size_t first = 100 * 1024;
  {
    // The client lives in this block alone. Leaving it closes the connection with 102 400 bytes
    // sent of the more than 576 000 announced.
    http::testing::Client client(server_->port());
    client.send(head(token, "Content-Length: " + std::to_string(upload_.size())) + upload_.substr(0, first));
    ASSERT_TRUE(groq_.wait([&](const StreamingGroq::Seen& s) { return s.arrived == first; }));
  }
  EXPECT_TRUE(groq_.wait([](const StreamingGroq::Seen& s) { return s.broken_off; }));
  // The reservation made before Groq was asked is settled at nothing.
  const auto limit = std::chrono::steady_clock::now() + http::testing::kFailureLimit;
  // The charge is cleared on the server after the connection breaks, with nothing to signal it to
  // the test, so the store is asked every 2 ms until it shows zero or the time is up. The check
  // after the loop decides which it was.
  while (used_today("ada@example.com", QuotaKind::transcription_seconds) != 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcription_seconds), 0);
  EXPECT_FALSE(groq_.seen().whole);
}

class TranscriptTest : public ProxyTest {};

TEST_F(TranscriptTest, ATranscriptIsFetchedOnceAndThenServedFromTheCache) {
  const std::string token = sign_in("ada@example.com");
  fakes_.add_video(kVideo, "Never gonna give you up");
  const auto first = send("GET", transcript_target(std::string("https://youtu.be/") + kVideo), token);
  ASSERT_EQ(first.result(), http::Status::ok) << first.body();
  EXPECT_EQ(json::parse(first.body(), nullptr, false), json({{"text", "Never gonna give you up"}}));
  auto seen = fakes_.wait_for_request("/v1/transcript");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->headers["x-api-key"], fakes_.keys().supadata);
  // The session token belongs to this server and must not be passed on to Supadata, which gets its
  // own key in x-api-key.
  EXPECT_EQ(seen->headers.count("authorization"), 0u);
  EXPECT_NE(seen->target.find("text=true"), std::string::npos);

  // The same video under another address form: the cache answers, at no cost.
  const auto again = send("GET", transcript_target(std::string("https://www.youtube.com/watch?v=") + kVideo), token);
  EXPECT_EQ(json::parse(again.body(), nullptr, false), json({{"text", "Never gonna give you up"}}));
  EXPECT_EQ(fakes_.count("/v1/transcript"), 1u);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcripts), 1);

  // Once the cache time has passed, Supadata is asked again.
  clock_ += std::chrono::duration_cast<std::chrono::seconds>(config_.transcript_cache).count() + 1;
  // The clock now stands one second past the cache time, so the stored text no longer counts. The
  // same token is used, so the session has to outlast that time.
  const auto later = send("GET", transcript_target(std::string("https://youtu.be/") + kVideo), token);
  EXPECT_EQ(later.result(), http::Status::ok);
  EXPECT_EQ(fakes_.count("/v1/transcript"), 2u);
}

TEST_F(TranscriptTest, OnlyYouTubeVideoAddressesAreAccepted) {
  const std::string token = sign_in("ada@example.com");
  // Among them are a host that merely begins with YouTube's name, another video site, an id that
  // is too short and an address that is not http at all.
  for (const std::string& address : std::vector<std::string>{
           std::string("https://example.com/watch?v=") + kVideo,
           std::string("https://www.youtube.com.evil.test/watch?v=") + kVideo, std::string("https://vimeo.com/12345"),
           std::string("https://www.youtube.com/watch?v=tooShort"), std::string("javascript:alert(1)")}) {
    const auto reply = send("GET", transcript_target(address), token);
    EXPECT_EQ(reply.result(), http::Status::bad_request) << address;
    const json body = json::parse(reply.body(), nullptr, false);
    // The default "?" makes a reply without a text field fail as well: this route answers errors
    // with an empty text beside a plain error string, not with the nested error object of the
    // transcription route.
    EXPECT_EQ(body.value("text", "?"), "") << address;
    EXPECT_FALSE(body.value("error", "").empty()) << address;
  }
  // No url parameter at all is refused like a wrong one.
  const auto missing = send("GET", "/v1/youtube-transcript", token);
  EXPECT_EQ(missing.result(), http::Status::bad_request);
  EXPECT_EQ(fakes_.count("/v1/transcript"), 0u);
}

TEST_F(TranscriptTest, AVideoWithoutTranscriptSaysSoAndCostsNothing) {
  const std::string token = sign_in("ada@example.com");
  // No add_video call came before, so the fake has no transcript to give for this id.
  const auto reply = send("GET", transcript_target(std::string("https://youtu.be/") + kVideo), token);
  EXPECT_EQ(reply.result(), http::Status::not_found);
  EXPECT_EQ(json::parse(reply.body(), nullptr, false),
            json({{"text", ""}, {"error", "This video has no captions to summarize."}}));
  // The request did reach Supadata, so the zero below means that the charge was taken back, not
  // that nothing was asked.
  EXPECT_EQ(fakes_.count("/v1/transcript"), 1u);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcripts), 0);
}

}  // namespace
}  // namespace tolva::server::proxy::testing
