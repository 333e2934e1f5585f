// The name a download is saved under, from whatever name the web offers.
#include <cstdint>
#include <string>

#include "downloads/download_names.h"
#include "fuzz_checks.h"

namespace {

using tolva::fuzz::check;

// What every name written into the downloads folder must be.
void check_file_name(const std::string& name, std::size_t max_bytes) {
  check(!name.empty(), "the name is not empty", name);
  check(name != "." && name != "..", "the name is not \".\" or \"..\"", name);
  check(name.find('/') == std::string::npos, "the name has no \"/\"", name);
  check(name.find('\\') == std::string::npos, "the name has no \"\\\"", name);
  check(name.front() != '.', "the name has no leading dot", name);
  check(name.back() != '.', "the name has no trailing dot", name);
  check(name.back() != ' ' && name.back() != '\t', "the name has no trailing blank", name);
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte != 0x7F, "the name has no control characters", name);
  }
  check(tolva::fuzz::is_valid_utf8(name), "the name is valid UTF-8", name);
  check(name.size() <= max_bytes, "the name fits the length limit", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto offered = tolva::fuzz::as_text(data, size);
  const std::string name = tolva::downloads::safe_file_name(offered);
  check_file_name(name, 200);
  check(tolva::downloads::safe_file_name(name) == name, "a safe name stays as it is", name);

  // The numbers a crowded folder reaches: " (n)" goes before the extension.
  for (const int n : {1, 2, 10, 9999}) {
    const std::string numbered = tolva::downloads::numbered_name(name, n);
    check_file_name(numbered, 255);
    check(numbered != name, "a numbered name differs from the plain one", numbered);
  }
  return 0;
}
