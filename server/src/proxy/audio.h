// The audio length of a transcription upload: the WAV file inside its
// multipart/form-data body, read from the WAV header (what the quota counts).
#pragma once

#include <string_view>

#include "core/result.h"

namespace tolva::server::proxy {

// The boundary of a multipart/form-data content type.
Result<std::string> multipart_boundary(std::string_view content_type);

// The bytes of the part named `name` (a view into `body`).
Result<std::string_view> multipart_part(std::string_view body, std::string_view boundary, std::string_view name);

// Seconds of audio in a PCM WAV file, rounded up.
Result<std::int64_t> wav_seconds(std::string_view wav);

}  // namespace tolva::server::proxy
