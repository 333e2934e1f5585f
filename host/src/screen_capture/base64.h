// Standard-alphabet base64 with '=' padding and no line breaks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tolva::screen_capture {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace tolva::screen_capture
