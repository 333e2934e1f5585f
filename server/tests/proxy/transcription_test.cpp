// /v1/transcribe (Groq fake) and /v1/youtube-transcript (Supadata fake).
#include <gtest/gtest.h>

#include "proxy/proxy_fixture.h"

namespace tolva::server::proxy::testing {
namespace {

using nlohmann::json;
using store::QuotaKind;

constexpr const char* kVideo = "dQw4w9WgXcQ";

std::string transcript_target(const std::string& address) {
  std::string encoded;
  for (unsigned char c : address) {
    if (std::isalnum(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return "/v1/youtube-transcript?url=" + encoded;
}

class TranscribeTest : public ProxyTest {
 protected:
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
  EXPECT_EQ(json::parse(reply.body(), nullptr, false), json({{"text", "Hello, world."}}));
  auto seen = fakes_.wait_for_request("/openai/v1/audio/transcriptions");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->headers["authorization"], "Bearer " + fakes_.keys().groq);
  EXPECT_EQ(seen->headers["content-type"], content_type);
  EXPECT_EQ(seen->body, body);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcription_seconds), 3);
}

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
  EXPECT_EQ(fakes_.count("/openai"), 0u);
}

TEST_F(TranscribeTest, GroqRefusingTheServersKeyIsNotASessionEnd) {
  const std::string token = sign_in("ada@example.com");
  config_.groq.key = Secret("gsk-wrong");
  const auto reply = upload(token, multipart_upload("b", wav_file(1)), "multipart/form-data; boundary=b");
  EXPECT_EQ(reply.result(), http::Status::bad_gateway);
  EXPECT_EQ(fakes_.count("/openai"), 1u);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcription_seconds), 0);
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
  EXPECT_EQ(seen->headers.count("authorization"), 0u);
  EXPECT_NE(seen->target.find("text=true"), std::string::npos);

  // The same video under another address form: the cache answers, at no cost.
  const auto again = send("GET", transcript_target(std::string("https://www.youtube.com/watch?v=") + kVideo), token);
  EXPECT_EQ(json::parse(again.body(), nullptr, false), json({{"text", "Never gonna give you up"}}));
  EXPECT_EQ(fakes_.count("/v1/transcript"), 1u);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcripts), 1);

  // Once the cache time has passed, Supadata is asked again.
  clock_ += std::chrono::duration_cast<std::chrono::seconds>(config_.transcript_cache).count() + 1;
  const auto later = send("GET", transcript_target(std::string("https://youtu.be/") + kVideo), token);
  EXPECT_EQ(later.result(), http::Status::ok);
  EXPECT_EQ(fakes_.count("/v1/transcript"), 2u);
}

TEST_F(TranscriptTest, OnlyYouTubeVideoAddressesAreAccepted) {
  const std::string token = sign_in("ada@example.com");
  for (const std::string& address : std::vector<std::string>{
           std::string("https://example.com/watch?v=") + kVideo,
           std::string("https://www.youtube.com.evil.test/watch?v=") + kVideo, std::string("https://vimeo.com/12345"),
           std::string("https://www.youtube.com/watch?v=tooShort"), std::string("javascript:alert(1)")}) {
    const auto reply = send("GET", transcript_target(address), token);
    EXPECT_EQ(reply.result(), http::Status::bad_request) << address;
    const json body = json::parse(reply.body(), nullptr, false);
    EXPECT_EQ(body.value("text", "?"), "") << address;
    EXPECT_FALSE(body.value("error", "").empty()) << address;
  }
  const auto missing = send("GET", "/v1/youtube-transcript", token);
  EXPECT_EQ(missing.result(), http::Status::bad_request);
  EXPECT_EQ(fakes_.count("/v1/transcript"), 0u);
}

TEST_F(TranscriptTest, AVideoWithoutTranscriptSaysSoAndCostsNothing) {
  const std::string token = sign_in("ada@example.com");
  const auto reply = send("GET", transcript_target(std::string("https://youtu.be/") + kVideo), token);
  EXPECT_EQ(reply.result(), http::Status::not_found);
  EXPECT_EQ(json::parse(reply.body(), nullptr, false),
            json({{"text", ""}, {"error", "This video has no captions to summarize."}}));
  EXPECT_EQ(fakes_.count("/v1/transcript"), 1u);
  EXPECT_EQ(used_today("ada@example.com", QuotaKind::transcripts), 0);
}

}  // namespace
}  // namespace tolva::server::proxy::testing
