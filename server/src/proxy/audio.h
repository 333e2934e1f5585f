// The audio length of a transcription upload: the WAV file inside its
// multipart/form-data body, read from the WAV header (what the quota counts).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace tolva::server::proxy {

// The boundary of a multipart/form-data content type.
Result<std::string> multipart_boundary(std::string_view content_type);

// The bytes of the part named `name` (a view into `body`).
Result<std::string_view> multipart_part(std::string_view body, std::string_view boundary, std::string_view name);

// Where the content of the part named `name` begins in `body`, which may be only
// the first bytes of the upload; std::nullopt while that is not known from them
// (the part's headers, or an earlier part, are not all there).
std::optional<std::size_t> multipart_part_start(std::string_view body, std::string_view boundary,
                                                std::string_view name);

// Seconds of audio in a PCM WAV file, rounded up.
Result<std::int64_t> wav_seconds(std::string_view wav);
// The same from the file's first bytes (through its data chunk's header) when the
// file is at most `file_size` bytes long.
Result<std::int64_t> wav_seconds(std::string_view start, std::uint64_t file_size);

}  // namespace tolva::server::proxy
