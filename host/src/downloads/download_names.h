// Where a file the web view downloads is written: a plain name inside the user's
// downloads folder, never outside it and never over an existing file.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tolva::downloads {

// Used when an offered name has nothing usable left.
inline constexpr std::string_view kFallbackName = "download";

// The downloads folder: the desktop's configured one, unless it is unset, relative or the
// home folder itself (which the desktop uses to mean "none"); then <home>/Downloads.
std::filesystem::path downloads_folder(const std::optional<std::string>& configured, const std::string& home);

// Reduces an offered name to a base name: the part after the last "/" or "\", without
// control characters, as valid UTF-8 (bad bytes become U+FFFD), at most 200 bytes, with
// no leading blank or dot and no trailing blank or dot; "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// "name.png" with n = 0 is itself; n > 0 gives "name (n).png" ("name (n)" without extension).
std::string numbered_name(std::string_view name, int n);

// Creates `folder` if missing and returns the first free path for `suggested` in it.
// Anything already there (a file, a folder, even a dangling link) counts as taken, and so
// does any path in `reserved` (downloads under way whose files may not exist yet).
Result<std::filesystem::path> choose_destination(const std::filesystem::path& folder, std::string_view suggested,
                                                 const std::set<std::filesystem::path>& reserved = {});

}  // namespace tolva::downloads
