/*
 * Checks, stores and picks the address of the account server. normalize_account_server is the one
 * gate: text given to a save and text read from the file both pass it, so SAVED holds either "" or
 * a normal form, and plain string comparison is enough to spot a change. AccountServer loads the
 * file once in its constructor and answers from SAVED afterwards. A save runs check,
 * before_switch, file and SAVED in that order, so a failing step leaves the later ones untouched.
 */
#include "lib/account_server.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/address_scope.h"
#include "lib/logging.h"

namespace tolva {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxAddressLength = 2048;
constexpr std::uintmax_t kMaxFileSize = 64 * 1024;
constexpr const char* kKey = "accountServer";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_host_name(std::string_view name) {
  // A leading dot or hyphen and two dots in a row are refused, while a trailing dot passes. A
  // dotted IPv4 address also passes as a name.
  if (name.empty() || name.front() == '.' || name.front() == '-') return false;
  char previous = '\0';
  for (char c : name) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    if (!ok || (c == '.' && previous == '.')) return false;
    previous = c;
  }
  return true;
}

bool is_loopback(std::string_view host, bool bracketed) {
  if (!bracketed && lower(host) == "localhost") return true;
  auto address = parse_ip_address(host);
  if (!address) return false;
  if (address->size() == 4) return (*address)[0] == 127;
  return std::all_of(address->begin(), address->end() - 1, [](std::uint8_t b) { return b == 0; }) &&
         address->back() == 1;
}

std::string path_text(const fs::path& p) {
  const auto utf8 = p.u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string random_suffix() {
  std::random_device device;
  std::ostringstream out;
  out << std::hex << device() << device();
  return out.str();
}

}  // namespace

Result<std::string> normalize_account_server(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::string();
  if (text.size() > kMaxAddressLength) return fail("The account server's address is too long.");
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos)
    return fail("Enter the account server's whole address, starting with https://.");
  const auto scheme = lower(text.substr(0, scheme_end));
  if (scheme != "https" && scheme != "http") return fail("The account server's address must start with https://.");
  auto rest = text.substr(scheme_end + 3);
  // Just one slash is dropped: with two, the one left is refused below as a path.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (auto special = rest.find_first_of("/?#"); special != std::string_view::npos) {
    if (rest[special] == '/')
      return fail("The account server's address can't have a path: give only https:// and the server's name.");
    return fail("The account server's address can't have a query or a fragment.");
  }
  // Has to come before the split at ":", or the password in "user:password@host" would be taken
  // for a port.
  if (rest.find('@') != std::string_view::npos)
    return fail("The account server's address can't contain a user name or password.");
  if (rest.empty()) return fail("The account server's address needs a server name after " + scheme + "://.");

  std::string_view host;
  std::string_view port;
  bool bracketed = false;
  if (rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return fail("The account server's name is not a valid address.");
    // For "[::1]:8080" close is 4, so host is "::1", after is ":8080" and port is "8080".
    host = rest.substr(1, close - 1);
    bracketed = true;
    auto after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("The account server's name is not a valid address.");
      port = after.substr(1);
      if (port.empty()) return fail("The account server's port must be a number from 1 to 65535.");
    }
    auto parsed = parse_ip_address(host);
    if (!parsed || parsed->size() != 16) return fail("The account server's name is not a valid address.");
  } else {
    // Splitting at the first colon leaves further colons in port, so an IPv6 address without
    // brackets is refused by the host or the port test.
    const auto colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return fail("The account server's port must be a number from 1 to 65535.");
    }
    if (!is_host_name(host)) return fail("The account server's name can only hold letters, digits, hyphens and dots.");
  }
  if (!port.empty()) {
    // Five digits at most keep std::stoi from overflowing; anything else becomes 0 and fails the
    // same range test, as 70000 does.
    const bool digits =
        port.size() <= 5 && std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    const int number = digits ? std::stoi(std::string(port)) : 0;
    if (number < 1 || number > 65535) return fail("The account server's port must be a number from 1 to 65535.");
  }
  if (scheme == "http" && !is_loopback(host, bracketed))
    return fail(
        "Plain http:// is only for a server on this computer (127.0.0.1, [::1] or localhost); use https:// for any "
        "other server.");
  // Only case, outer blanks and one final slash are evened out: a port stays as typed, so an
  // address with ":443" and one without it differ.
  return scheme + "://" + lower(rest);
}

std::optional<std::string> read_account_server_file(const fs::path& folder) {
  if (folder.empty()) return std::nullopt;
  const fs::path file = folder / kAccountServerFile;
  auto log = log_target("tolva_lib");
  std::error_code error;
  const auto status = fs::status(file, error);
  // No file is the normal state before the first save and passes without a warning; other errors
  // are logged.
  if (error || status.type() == fs::file_type::not_found) {
    if (error && error != std::errc::no_such_file_or_directory)
      log->warn("[account server] ignoring {}: {}", path_text(file), error.message());
    return std::nullopt;
  }
  const auto size = fs::file_size(file, error);
  if (error || size > kMaxFileSize) {
    log->warn("[account server] ignoring {}: {}", path_text(file), error ? error.message() : "it is too large");
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open sets the fail bit without end-of-file and is caught here, before the empty text
  // could be reported as bad JSON.
  if (!in.good() && !in.eof()) {
    log->warn("[account server] ignoring {}: it could not be read", path_text(file));
    return std::nullopt;
  }
  const auto json = nlohmann::json::parse(text, nullptr, false);
  // The order matters: parse was told not to throw and returns a discarded value on bad input, and
  // operator[] on a const object needs the key to exist.
  if (json.is_discarded() || !json.is_object() || !json.contains(kKey) || !json[kKey].is_string()) {
    log->warn("[account server] ignoring {}: it is not the expected JSON", path_text(file));
    return std::nullopt;
  }
  auto address = normalize_account_server(json[kKey].get<std::string>());
  if (!address) {
    log->warn("[account server] ignoring {}: {}", path_text(file), address.error());
    return std::nullopt;
  }
  if (address->empty()) return std::nullopt;
  return *address;
}

Result<void> write_account_server_file(const fs::path& folder, const std::string& address) {
  if (folder.empty()) return fail("The app's configuration folder is unknown, so the account server can't be saved.");
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail("Couldn't create the folder " + path_text(folder) + ": " + error.message() + ".");
  const fs::path file = folder / kAccountServerFile;
  // The temporary file sits in the same folder so that the rename stays on one file system, and
  // the random suffix keeps two writers apart.
  const fs::path temporary = folder / (std::string(kAccountServerFile) + "." + random_suffix() + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << nlohmann::json{{kKey, address}}.dump() << "\n";
    // Buffered output may fail only when it is written out, so the flush comes before the check.
    out.flush();
    if (!out.good()) {
      out.close();
      fs::remove(temporary, error);
      return fail("Couldn't write " + path_text(file) + ".");
    }
  }
  fs::rename(temporary, file, error);
  if (error) {
    // Copied first, because the remove below overwrites error.
    const auto reason = error.message();
    fs::remove(temporary, error);
    return fail("Couldn't replace " + path_text(file) + ": " + reason + ".");
  }
  return {};
}

std::string effective_account_server(const std::optional<std::string>& environment, const std::string& saved,
                                     const std::string& build_default) {
  if (environment) return *environment;
  if (!saved.empty()) return saved;
  return build_default;
}

AccountServer::AccountServer(std::string build_default, std::optional<std::string> environment, fs::path folder)
    : build_default_(std::move(build_default)), environment_(std::move(environment)), folder_(std::move(folder)) {
  SAVED.set(read_account_server_file(folder_).value_or(""));
}

AccountServer::View AccountServer::view() {
  auto saved = SAVED.get();
  auto effective = effective_account_server(environment_, saved, build_default_);
  return View{std::move(effective), std::move(saved)};
}

Result<std::string> AccountServer::save(std::string_view text, const std::function<Result<void>()>& before_switch) {
  auto address = normalize_account_server(text);
  if (!address) return address;
  const std::string before = SAVED.get();
  if (*address == before) return address;
  // With an override set, or when the user types exactly the build's default while nothing is
  // saved, the address in use stays the same: the file is written but before_switch is not called.
  if (effective_account_server(environment_, *address, build_default_) != effective()) {
    if (auto ready = before_switch(); !ready) return fail(ready.error());
  }
  if (auto written = write_account_server_file(folder_, *address); !written) return fail(written.error());
  // Comes last, so SAVED never takes on an address whose write was reported as failed.
  SAVED.set(*address);
  return address;
}

}  // namespace tolva
