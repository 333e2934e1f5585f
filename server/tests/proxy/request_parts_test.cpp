// The pieces the proxy routes read requests and replies with.
#include <gtest/gtest.h>

#include "proxy/audio.h"
#include "proxy/message_check.h"
#include "proxy/proxy_fixture.h"
#include "proxy/usage.h"
#include "proxy/youtube.h"

namespace tolva::server::proxy {
namespace {

using nlohmann::json;

// Each refused row breaks one rule, and its fragment must occur in the error, so a request refused
// for the wrong reason fails too. The cap is inclusive: 4096 passes and 4097 does not.
TEST(MessageCheck, RefusesWhatMustNotGoUpstream) {
  Config config;
  config.max_tokens_cap = 4096;
  const json messages = json::array({{{"role", "user"}, {"content", "Hi"}}});
  struct Case {
    const char* why;
    json body;
    const char* sentence;  // empty: accepted
  } cases[] = {
      {"fine", {{"model", "claude-sonnet-4-6"}, {"max_tokens", 4096}, {"messages", messages}}, ""},
      {"unknown model", {{"model", "claude-3-opus"}, {"max_tokens", 10}, {"messages", messages}}, "not available"},
      {"model not text", {{"model", 7}, {"max_tokens", 10}, {"messages", messages}}, "needs a model"},
      {"no max_tokens", {{"model", "claude-sonnet-4-6"}, {"messages", messages}}, "needs max_tokens"},
      {"max_tokens text", {{"model", "claude-sonnet-4-6"}, {"max_tokens", "10"}, {"messages", messages}}, "max_tokens"},
      {"max_tokens fraction",
       {{"model", "claude-sonnet-4-6"}, {"max_tokens", 1.5}, {"messages", messages}},
       "max_tokens"},
      {"over the cap", {{"model", "claude-sonnet-4-6"}, {"max_tokens", 4097}, {"messages", messages}}, "at most 4096"},
      {"zero", {{"model", "claude-sonnet-4-6"}, {"max_tokens", 0}, {"messages", messages}}, "at least 1"},
      {"no messages", {{"model", "claude-sonnet-4-6"}, {"max_tokens", 10}}, "messages"},
      {"stream not boolean",
       {{"model", "claude-sonnet-4-6"}, {"max_tokens", 10}, {"messages", messages}, {"stream", "yes"}},
       "stream"},
  };
  for (const auto& c : cases) {
    auto checked = check_message_request(c.body, config);
    if (std::string_view(c.sentence).empty()) {
      EXPECT_TRUE(checked.ok()) << c.why;
    } else {
      // Stops the test here, because the lines below read an error that exists only when the check
      // refused the body.
      ASSERT_FALSE(checked.ok()) << c.why;
      EXPECT_NE(checked.error().find(c.sentence), std::string::npos) << c.why << ": " << checked.error();
      EXPECT_EQ(checked.error().back(), '.') << c.why;
    }
  }
}

// The bounds leave room for a fixed charge for the image plus a few tokens of text. Three million
// characters counted as text, at three to a token, would come to about a million.
TEST(MessageCheck, AnImageCountsAsAnImageNotAsItsBase64Length) {
  const std::string picture(3'000'000, 'A');
  const json body = {
      {"messages",
       json::array({{{"role", "user"},
                     {"content",
                      json::array({{{"type", "image"},
                                    {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", picture}}}},
                                   {{"type", "text"}, {"text", "What is this?"}}})}}})}};
  const auto estimate = estimate_input_tokens(body);
  EXPECT_GE(estimate, 1600);
  EXPECT_LT(estimate, 2000);
  // With no messages the whole estimate must come from the system prompt: 30 000 characters have
  // to count for at least 10 000 tokens, one for each three.
  const json text_only = {{"system", std::string(30'000, 'x')}, {"messages", json::array()}};
  EXPECT_GE(estimate_input_tokens(text_only), 10'000);
}

TEST(MessageCheck, OnlyAllowedBetasPass) {
  const std::vector<std::string> allowed = {"prompt-caching-2024-07-31", "web-search-2025-03-05"};
  EXPECT_EQ(allowed_betas("prompt-caching-2024-07-31", allowed), "prompt-caching-2024-07-31");
  // The result keeps the order of the request, not that of the allowed list, drops the spaces
  // around names and joins with a bare comma.
  EXPECT_EQ(allowed_betas(" web-search-2025-03-05 ,evil-beta, prompt-caching-2024-07-31", allowed),
            "web-search-2025-03-05,prompt-caching-2024-07-31");
  EXPECT_EQ(allowed_betas("evil-beta", allowed), "");
  EXPECT_EQ(allowed_betas("", allowed), "");
}

TEST(StreamUsage, ReadsUsageWhateverTheChunking) {
  // The first event ends its lines with CRLF and the others with LF, and both must be understood.
  // The text delta holds the word "usage" and escaped line breaks, which must be taken neither for
  // a usage record nor for the end of an event.
  const std::string stream =
      "event: message_start\r\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":25,"
      "\"cache_creation_input_tokens\":4,\"cache_read_input_tokens\":6,\"output_tokens\":1}}}\r\n\r\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
      "\"text_delta\",\"text\":\"usage\\n\\n\"}}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":40,"
      "\"server_tool_use\":{\"web_search_requests\":2}}}\n\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  // Pieces of one byte split each line end and each key; 7 and 64 cut at uneven places, and the
  // last size feeds the stream in one go.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, stream.size()}) {
    StreamUsage usage;
    for (std::size_t at = 0; at < stream.size(); at += piece) usage.feed(std::string_view(stream).substr(at, piece));
    EXPECT_EQ(usage.usage().input_tokens, 25) << piece;
    EXPECT_EQ(usage.usage().cache_creation_tokens, 4) << piece;
    EXPECT_EQ(usage.usage().cache_read_tokens, 6) << piece;
    // The count in message_delta replaces the 1 from message_start; adding them would give 41.
    EXPECT_EQ(usage.usage().output_tokens, 40) << piece;
    EXPECT_EQ(usage.usage().web_searches, 2) << piece;
    // 25 input, 4 cache creation, 6 cache read and 40 output tokens make 75. The two web searches
    // are not part of the sum.
    EXPECT_EQ(usage.usage().tokens(), 75) << piece;
  }
}

TEST(StreamUsage, AStreamCutShortKeepsWhatItSaw) {
  StreamUsage usage;
  usage.feed("data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":9,\"output_tokens\":1}}}\n\n");
  // This event breaks off inside a key, so it adds nothing and the total stays at 9 + 1 from the
  // first event.
  usage.feed("data: {\"type\":\"message_delta\",\"usage\":{\"output_tok");
  EXPECT_EQ(usage.usage().tokens(), 10);
}

TEST(Audio, WavLengthFromTheHeader) {
  // Part seconds round up: 80 000 bytes at 32 000 a second are 2.5, reported as 3. An exact 10
  // stays 10.
  EXPECT_EQ(*wav_seconds(testing::wav_file(2.5)), 3);
  EXPECT_EQ(*wav_seconds(testing::wav_file(10)), 10);
  // A recorder that never went back to write the data size.
  std::string open_ended = testing::wav_file(4);
  // Offset 40 is the data size field of the 44-byte header. With the largest possible value there,
  // the length has to come from the bytes really present: 128 000 / 32 000 = 4.
  open_ended.replace(40, 4, "\xff\xff\xff\xff");
  EXPECT_EQ(*wav_seconds(open_ended), 4);
  // A chunk before "fmt " is skipped by its size (odd sizes are padded).
  std::string with_list = testing::wav_file(1);
  // Offset 12 is just after "WAVE". The chunk is 4 bytes of name, 4 of size, 3 of content and 1 of
  // padding, 12 in all; the explicit length keeps the zero bytes. The literal is split before
  // "abc" because those letters are hex digits and would be read as part of the \x00 escape.
  with_list.insert(12, std::string("LIST\x03\x00\x00\x00"
                                   "abc\x00",
                                   12));
  EXPECT_EQ(*wav_seconds(with_list), 1);

  const std::string wav = testing::wav_file(1);
  // The cuts and patches follow the layout wav_file writes: the format chunk's size is at 16, its
  // content runs from 20 to 36, the byte rate is at 28, and "data" starts at 36. The zero rate
  // matters because the length is found by dividing by it.
  for (const auto& [why, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"empty", ""},
           {"not RIFF", "RIFX" + wav.substr(4)},
           {"not WAVE", wav.substr(0, 8) + "AVI " + wav.substr(12)},
           {"cut inside fmt", wav.substr(0, 30)},
           {"no data chunk", wav.substr(0, 36)},
           {"zero byte rate", wav.substr(0, 28) + std::string(4, '\0') + wav.substr(32)},
           {"a chunk size past the end", wav.substr(0, 16) + "\xff\xff\xff\x7f" + wav.substr(20)}}) {
    auto seconds = wav_seconds(bytes);
    EXPECT_FALSE(seconds.ok()) << why;
  }
}

TEST(Audio, FindsTheFilePartOfTheUpload) {
  const std::string wav = testing::wav_file(1);
  // The boundary has "--" inside it, the same two characters that introduce a delimiter, so a
  // parser that splits on them alone would fail here.
  const std::string body = testing::multipart_upload("XyZ--123", wav);
  auto boundary = multipart_boundary("multipart/form-data; boundary=XyZ--123");
  ASSERT_TRUE(boundary.ok());
  auto file = multipart_part(body, *boundary, "file");
  ASSERT_TRUE(file.ok()) << file.error();
  // An exact match also shows that the line break before the next delimiter is not counted as part
  // of the file.
  EXPECT_EQ(*file, wav);
  EXPECT_EQ(*multipart_part(body, *boundary, "model"), "whisper-large-v3-turbo");
  EXPECT_FALSE(multipart_part(body, *boundary, "language").ok());
  // A quoted boundary loses its quotes but keeps the space inside.
  EXPECT_EQ(*multipart_boundary("multipart/form-data; boundary=\"a b\""), "a b");
  EXPECT_FALSE(multipart_boundary("application/json").ok());
  EXPECT_FALSE(multipart_boundary("multipart/form-data").ok());
  // Half the body ends inside the audio, so the model part is not there to be found.
  EXPECT_FALSE(multipart_part(body.substr(0, body.size() / 2), *boundary, "model").ok());
}

TEST(YouTube, VideoIdsFromEveryAddressForm) {
  const std::string id = "dQw4w9WgXcQ";
  // The id may follow other parameters or be followed by them, and the scheme and host match in
  // either case. The id itself must come back with its letters' case unchanged.
  for (const std::string& address : std::vector<std::string>{
           "https://www.youtube.com/watch?v=" + id, "https://youtube.com/watch?feature=share&v=" + id + "&t=42",
           "https://m.youtube.com/watch?v=" + id, "https://music.youtube.com/watch?v=" + id, "https://youtu.be/" + id,
           "https://youtu.be/" + id + "?si=abc", "https://www.youtube.com/shorts/" + id,
           "https://www.youtube.com/embed/" + id, "https://www.youtube.com/live/" + id,
           "HTTPS://WWW.YOUTUBE.COM/watch?v=" + id}) {
    auto found = youtube_video_id(address);
    ASSERT_TRUE(found.ok()) << address << ": " << found.error();
    EXPECT_EQ(*found, id) << address;
  }
  // Near misses: a host that merely begins with the right name, a subdomain that is not accepted,
  // and ids of the wrong length. The one with %27 is 12 characters as written and 10 once decoded,
  // so it is wrong either way.
  for (const std::string& address : std::vector<std::string>{
           "https://example.com/watch?v=" + id, "https://www.youtube.com.example.com/watch?v=" + id,
           "https://gaming.youtube.com/watch?v=" + id, "https://www.youtube.com/watch?v=short",
           "https://www.youtube.com/watch?v=" + id + "x", "https://www.youtube.com/watch?v=dQw4w9WgX%27",
           "not an address", "ftp://youtu.be/" + id, "https://www.youtube.com/", "https://youtu.be/", std::string()}) {
    EXPECT_FALSE(youtube_video_id(address).ok()) << address;
  }
}

TEST(YouTube, SupadataReplyForms) {
  EXPECT_EQ(supadata_text(R"({"content":"Never gonna give you up","lang":"en"})"), "Never gonna give you up");
  // The texts are joined with one space. The entry without text still takes its place as an empty
  // piece, hence two spaces between "a" and "b".
  EXPECT_EQ(supadata_text(R"({"content":[{"text":"a","offset":0},{"offset":5},{"text":"b"}]})"), "a  b");
  // Content of nothing but spaces counts as missing, so the transcript field is used instead.
  EXPECT_EQ(supadata_text(R"({"content":"  ","transcript":"from transcript"})"), "from transcript");
  EXPECT_EQ(supadata_text(R"({"jobId":"123"})"), "");
  EXPECT_EQ(supadata_text("not json"), "");
}

}  // namespace
}  // namespace tolva::server::proxy
