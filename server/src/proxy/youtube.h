// YouTube video addresses: the hosts that serve watch pages and short links, and
// the forms an address names its video in.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tolva::server::proxy {

// The 11-character video id of a YouTube address (watch?v=, youtu.be/, shorts/,
// embed/, live/, v/); a refusal sentence for anything else.
Result<std::string> youtube_video_id(std::string_view address);

// The text of a Supadata transcript reply: `content` (text or segments with
// `text`), else `transcript`; empty when there is none.
std::string supadata_text(std::string_view body);

}  // namespace tolva::server::proxy
