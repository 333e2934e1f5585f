/*
 * Checks a message request against the configuration and estimates its input tokens, and filters
 * the beta names a client sends. The check stops at the first problem and estimates only once all
 * fields it looks at have passed. The estimate walks the JSON recursively and adds up its strings.
 * The caller reserves quota for the estimate plus max_tokens.
 */
#include "proxy/message_check.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace tolva::server::proxy {
namespace {

constexpr std::int64_t kTokensPerImage = 1600;

// value() throws when the member has another type; odd input is estimated, not refused here.
std::string string_member(const nlohmann::json& from, const char* key) {
  const auto found = from.find(key);
  return found != from.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t estimate(const nlohmann::json& value) {
  // Counts bytes, not characters, so non-ASCII text is estimated higher. "hello" gives 5 / 3 + 1 =
  // 2, and an empty string still counts 1.
  if (value.is_string()) return static_cast<std::int64_t>(value.get_ref<const std::string&>().size()) / 3 + 1;
  if (value.is_array()) {
    std::int64_t sum = 0;
    for (const auto& item : value) sum += estimate(item);
    return sum;
  }
  // Numbers, booleans and null cost nothing.
  if (!value.is_object()) return 0;
  const std::string type = string_member(value, "type");
  // Returns before going into the members, so the image's encoded data is never counted.
  if (type == "image") return kTokensPerImage;
  std::int64_t sum = 0;
  for (const auto& [key, item] : value.items()) {
    // A document's base64 bytes: a page of text is a few thousand bytes of PDF.
    if (key == "data" && type == "base64") {
      // One token for 16 base64 characters: 48000 of them count as 3000, where the text rule would
      // give 16001.
      sum += static_cast<std::int64_t>(item.is_string() ? item.get_ref<const std::string&>().size() / 16 : 0);
    } else {
      sum += estimate(item);
    }
  }
  return sum;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::int64_t estimate_input_tokens(const nlohmann::json& body) {
  std::int64_t sum = 0;
  for (const char* key : {"system", "messages", "tools"}) {
    // The test is required: operator[] on a const JSON object is undefined for a missing key.
    if (body.contains(key)) sum += estimate(body[key]);
  }
  return sum;
}

Result<MessageRequest> check_message_request(const nlohmann::json& body, const Config& config) {
  // On a body that is not an object find() returns end(), so such a body is refused here.
  const auto model = body.find("model");
  if (model == body.end() || !model->is_string()) return fail("The request needs a model.");
  if (std::find(config.models.begin(), config.models.end(), model->get<std::string>()) == config.models.end()) {
    return fail(fmt::format("The model {} is not available on this server.", model->get<std::string>()));
  }
  const auto max_tokens = body.find("max_tokens");
  if (max_tokens == body.end() || !max_tokens->is_number_integer()) {
    return fail("The request needs max_tokens, a whole number.");
  }
  // An unsigned value too large for int64 turns negative here (18446744073709551615 becomes -1)
  // and is refused by the next check.
  const auto tokens = max_tokens->get<std::int64_t>();
  if (tokens < 1) return fail("max_tokens must be at least 1.");
  // The cast is sound only because values below 1 are already gone.
  if (static_cast<std::uint64_t>(tokens) > config.max_tokens_cap) {
    return fail(fmt::format("max_tokens may be at most {} on this server.", config.max_tokens_cap));
  }
  const auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array()) return fail("The request needs a list of messages.");
  const auto stream = body.find("stream");
  // A missing stream means false, but an explicit null is refused.
  if (stream != body.end() && !stream->is_boolean()) return fail("stream must be true or false.");
  return MessageRequest{tokens, stream != body.end() && stream->get<bool>(), estimate_input_tokens(body)};
}

// Names that are not allowed are dropped silently, and the client's order is kept: "a, x,b" with a
// and b allowed gives "a,b". The comparison is exact, including case.
std::string allowed_betas(std::string_view header, const std::vector<std::string>& allowed) {
  std::string out;
  while (!header.empty()) {
    const auto comma = header.find(',');
    const std::string_view value = trim(header.substr(0, comma));
    // Moves on before the continue below, so that a skipped value can't loop forever; after the
    // last value header is empty.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (value.empty() || std::find(allowed.begin(), allowed.end(), value) == allowed.end()) continue;
    if (!out.empty()) out.push_back(',');
    out.append(value);
  }
  return out;
}

}  // namespace tolva::server::proxy
