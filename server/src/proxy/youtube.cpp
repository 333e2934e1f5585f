/*
 * Finds the video id in an address a user gives, and the text in a transcript reply. The address
 * is parsed by libcurl's URL functions, then passes checks of scheme and host before the id is
 * taken from the path or the query. Whatever form it came in, the id must pass valid_id before it
 * is returned. The reply is read without exceptions for malformed JSON, and unusable content ends
 * as an empty string.
 */
#include "proxy/youtube.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

namespace tolva::server::proxy {
namespace {

// Compared with the whole host, so any other subdomain is refused; entries must be lower case.
constexpr std::string_view kHosts[] = {"youtube.com", "www.youtube.com", "m.youtube.com", "music.youtube.com",
                                       "youtu.be"};
constexpr std::string_view kIdPaths[] = {"/shorts/", "/embed/", "/live/", "/v/"};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// curl allocates the text, so it is copied and then freed with curl_free. A part the address lacks
// comes back empty.
std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

bool valid_id(std::string_view id) {
  return id.size() == 11 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

// The first path segment after `prefix`.
std::string_view segment_after(std::string_view path, std::string_view prefix) {
  // For "/shorts/abc/x" and "/shorts/" this gives "abc"; with no further slash, the rest of the
  // path. The result points into the caller's path, which must outlive it.
  if (path.rfind(prefix, 0) != 0) return {};
  path.remove_prefix(prefix.size());
  return path.substr(0, path.find('/'));
}

std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The size test keeps the index in range. For key "v", the pair "vq=1" fails because its
    // second character is not '='. The first match wins, and its value is not percent-decoded.
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
      return std::string(pair.substr(key.size() + 1));
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return {};
}

// True for an empty string too. The unsigned char matters: isspace is undefined for negative
// values.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

Result<std::string> youtube_video_id(std::string_view address) {
  const auto refused = fail("Only YouTube video addresses can be transcribed.");
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // With no flags set, curl rejects an address without a scheme. The copy into a string supplies
  // the terminating null that a string_view may lack.
  if (!url || address.empty() || address.size() > 2048 ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) {
    return refused;
  }
  const std::string scheme = part(url.get(), CURLUPART_SCHEME);
  std::string host = part(url.get(), CURLUPART_HOST);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if ((scheme != "https" && scheme != "http") ||
      std::find(std::begin(kHosts), std::end(kHosts), host) == std::end(kHosts)) {
    return refused;
  }
  const std::string path = part(url.get(), CURLUPART_PATH);
  std::string id;
  if (host == "youtu.be") {
    id = std::string(segment_after(path, "/"));
  } else if (path == "/watch") {
    id = query_value(part(url.get(), CURLUPART_QUERY), "v");
  } else {
    for (std::string_view prefix : kIdPaths) {
      // No prefix begins another, so at most one can match.
      if (auto found = segment_after(path, prefix); !found.empty()) id = std::string(found);
    }
  }
  // Also catches the empty id left when no form matched.
  if (!valid_id(id)) return fail("That YouTube address names no video.");
  return id;
}

std::string supadata_text(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return {};
  const auto content = json.find("content");
  if (content != json.end() && content->is_string() && !blank(content->get<std::string>())) {
    return content->get<std::string>();
  }
  // Segments "Hello" and "world" become "Hello world". If the joined text is blank, the transcript
  // member is still tried.
  if (content != json.end() && content->is_array()) {
    std::string joined;
    for (const auto& segment : *content) {
      if (!joined.empty()) joined.push_back(' ');
      if (segment.is_object() && segment.contains("text") && segment["text"].is_string()) {
        joined += segment["text"].get<std::string>();
      }
    }
    if (!blank(joined)) return joined;
  }
  const auto transcript = json.find("transcript");
  if (transcript != json.end() && transcript->is_string() && !blank(transcript->get<std::string>())) {
    return transcript->get<std::string>();
  }
  return {};
}

}  // namespace tolva::server::proxy
