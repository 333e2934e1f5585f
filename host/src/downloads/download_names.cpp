#include "downloads/download_names.h"

#include <system_error>

#include "lib/utf8.h"

namespace tolva::downloads {

namespace {

// Leaves room for " (n)" within the usual 255-byte file name limit.
constexpr std::size_t kMaxNameBytes = 200;
constexpr int kMaxNumber = 9999;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Cuts to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Splits before the extension's dot; a name that starts with its only dot has none.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// At most kMaxNameBytes of valid UTF-8 text; a short extension survives the cut.
std::string cut_keeping_extension(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  const std::size_t ext = extension_start(name);
  const std::string_view extension = std::string_view(name).substr(ext);
  if (extension.size() >= kMaxNameBytes / 2) return cut_utf8(name, kMaxNameBytes);
  return cut_utf8(std::string_view(name).substr(0, ext), kMaxNameBytes - extension.size()) + std::string(extension);
}

// Names are UTF-8 throughout; a path built from a plain std::string would read it in the
// ANSI code page on Windows and garble every non-ASCII name.
std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// "/home/ann/" and "/home/ann" name the same folder.
std::filesystem::path folder_key(const std::filesystem::path& dir) {
  return (dir.lexically_normal() / "").parent_path();
}

}  // namespace

std::filesystem::path downloads_folder(const std::optional<std::string>& configured, const std::string& home) {
  if (configured && !configured->empty()) {
    const std::filesystem::path dir = utf8_path(*configured);
    if (dir.is_absolute() && folder_key(dir) != folder_key(utf8_path(home))) return dir;
  }
  return utf8_path(home) / "Downloads";
}

std::string safe_file_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);

  std::string printable;
  for (char c : base) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) printable.push_back(c);
  }
  // Valid text first, so that the cut below only ever steps back over a character's own
  // bytes; then the cut, so that no rule below can be undone by it.
  std::string name = cut_keeping_extension(utf8_lossy(printable));

  std::size_t first = 0;
  while (first < name.size() && (is_blank(name[first]) || name[first] == '.')) ++first;
  std::size_t last = name.size();
  while (last > first && (is_blank(name[last - 1]) || name[last - 1] == '.')) --last;
  name = name.substr(first, last - first);
  return name.empty() ? std::string(kFallbackName) : name;
}

std::string numbered_name(std::string_view name, int n) {
  if (n <= 0) return std::string(name);
  const std::size_t ext = extension_start(name);
  return std::string(name.substr(0, ext)) + " (" + std::to_string(n) + ")" + std::string(name.substr(ext));
}

Result<std::filesystem::path> choose_destination(const std::filesystem::path& folder, std::string_view suggested,
                                                 const std::set<std::filesystem::path>& reserved) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec))
    return fail("Couldn't create the downloads folder " + utf8_text(folder) + ".");

  const std::string name = safe_file_name(suggested);
  for (int n = 0; n <= kMaxNumber; ++n) {
    std::filesystem::path candidate = folder / utf8_path(numbered_name(name, n));
    const auto status = std::filesystem::symlink_status(candidate, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) break;
    if (!std::filesystem::exists(status) && !reserved.contains(candidate)) return candidate;
  }
  return fail("Couldn't find a free file name for " + name + " in " + utf8_text(folder) + ".");
}

}  // namespace tolva::downloads
