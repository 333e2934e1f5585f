/*
 * Finds one part in a multipart/form-data body and works out how long a WAV file plays. The
 * boundary taken from the content type is what both part searches need; one returns a complete
 * part, the other only where its content starts, for a body still arriving. The WAV reader walks
 * the file's chunks and divides the data size by the byte rate. Nothing is decoded, and the part
 * and its length are read in place from the caller's buffer.
 */
#include "proxy/audio.h"

#include <boost/algorithm/string/predicate.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolva::server::proxy {
namespace {

// Puts the last byte on top: 10 B1 02 00 gives 0x0002B110, or 176400. The caller must have checked
// that four bytes are there.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The value of a `key=value` parameter in a header value; quotes removed.
std::optional<std::string> parameter(std::string_view header, std::string_view key) {
  // Each candidate must start right after a semicolon and its spaces, so a search for name doesn't
  // stop at filename="a.wav".
  std::size_t at = 0;
  while ((at = header.find(';', at)) != std::string_view::npos) {
    ++at;
    while (at < header.size() && header[at] == ' ') ++at;
    std::string_view rest = header.substr(at);
    // The size test comes first because it guards the index rest[key.size()].
    if (rest.size() <= key.size() || !boost::algorithm::istarts_with(rest, key) || rest[key.size()] != '=') continue;
    rest.remove_prefix(key.size() + 1);
    if (!rest.empty() && rest.front() == '"') {
      const auto close = rest.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(rest.substr(1, close - 1));
    }
    return std::string(rest.substr(0, rest.find(';')));
  }
  return std::nullopt;
}

// Whether a part's header lines give it this name.
bool part_named(std::string_view headers, std::string_view name) {
  // The block starts with the line break that follows the delimiter, so the first line is empty
  // and matches nothing. A header without the parameter gives std::nullopt, which equals no name.
  std::size_t line = 0;
  while (line < headers.size()) {
    auto line_end = headers.find("\r\n", line);
    if (line_end == std::string_view::npos) line_end = headers.size();
    const std::string_view header = headers.substr(line, line_end - line);
    if (boost::algorithm::istarts_with(header, "content-disposition:") && parameter(header, "name") == name) {
      return true;
    }
    line = line_end + 2;
  }
  return false;
}

}  // namespace

Result<std::string> multipart_boundary(std::string_view content_type) {
  if (!boost::algorithm::istarts_with(content_type, "multipart/form-data")) {
    return fail("The upload must be multipart/form-data.");
  }
  auto boundary = parameter(content_type, "boundary");
  // 70 characters is the longest boundary the multipart format allows.
  if (!boundary || boundary->empty() || boundary->size() > 70)
    return fail("The upload has no valid multipart boundary.");
  return *boundary;
}

Result<std::string_view> multipart_part(std::string_view body, std::string_view boundary, std::string_view name) {
  const std::string delimiter = "--" + std::string(boundary);
  std::size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    std::size_t start = at + delimiter.size();
    if (body.substr(start, 2) == "--") break;  // the closing delimiter
    const auto headers_end = body.find("\r\n\r\n", start);
    if (headers_end == std::string_view::npos) break;
    const std::string_view headers = body.substr(start, headers_end - start);
    const std::size_t content = headers_end + 4;
    // The line break before a delimiter belongs to the delimiter, so it is searched for along with
    // it and left out of the content: "abc\r\n--X" yields "abc".
    const auto next = body.find("\r\n" + delimiter, content);
    if (next == std::string_view::npos) break;
    if (part_named(headers, name)) return body.substr(content, next - content);
    // Steps over the line break, so that at points to the dashes again, as the top of the loop
    // expects.
    at = next + 2;
  }
  return fail("The upload has no " + std::string(name) + " part.");
}

std::optional<std::size_t> multipart_part_start(std::string_view body, std::string_view boundary,
                                                std::string_view name) {
  const std::string delimiter = "--" + std::string(boundary);
  std::size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    const std::size_t start = at + delimiter.size();
    if (body.substr(start, 2) == "--") break;  // the closing delimiter
    const auto headers_end = body.find("\r\n\r\n", start);
    if (headers_end == std::string_view::npos) break;
    const std::size_t content = headers_end + 4;
    // Returns as soon as the headers are complete, without looking for the part's end as
    // multipart_part does. The offset can equal body.size() when no content has arrived yet.
    if (part_named(body.substr(start, headers_end - start), name)) return content;
    at = body.find("\r\n" + delimiter, content);
    // Adding 2 to npos would wrap round to 1 and restart the search near the beginning.
    if (at != std::string_view::npos) at += 2;
  }
  return std::nullopt;
}

Result<std::int64_t> wav_seconds(std::string_view wav) {
  return wav_seconds(wav, wav.size());
}

Result<std::int64_t> wav_seconds(std::string_view wav, std::uint64_t file_size) {
  const auto bad = fail("The audio is not a WAV file whose length can be read.");
  // The 12 bytes are "RIFF", a size that is not used, and "WAVE"; the chunks follow.
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return bad;
  std::uint32_t byte_rate = 0;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::string_view id = wav.substr(at, 4);
    // Held in 64 bits so that a size near 4 GiB doesn't wrap in the sums below.
    const std::uint64_t size = le32(wav, at + 4);
    const std::size_t data = at + 8;
    if (id == "fmt ") {
      // The fields read below lie in the chunk's first 16 bytes, which must be present in the
      // buffer and not only promised by the size.
      if (size < 16 || data + 16 > wav.size()) return bad;
      byte_rate = le32(wav, data + 8);
      const std::uint16_t block_align = le16(wav, data + 12);
      if (byte_rate == 0 || block_align == 0) return bad;
    } else if (id == "data") {
      if (byte_rate == 0) return bad;  // "fmt " comes first
      // A recorder that could not seek back writes no size (or too large a one): count what the file can hold.
      if (file_size < data) return bad;
      const std::uint64_t bytes = std::min<std::uint64_t>(size, file_size - data);
      // Rounds up. With data at 44, file_size 1000044 and a stated size of 4294967295, bytes is
      // 1000000; at 32000 bytes a second that is 31.25, so 32.
      return static_cast<std::int64_t>((bytes + byte_rate - 1) / byte_rate);
    }
    // A chunk of 3 bytes takes up 4.
    at = data + size + (size & 1);  // chunks are padded to an even length
  }
  return bad;
}

}  // namespace tolva::server::proxy
