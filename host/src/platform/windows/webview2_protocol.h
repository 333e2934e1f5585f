// What the WebView2 page host says to its pages, free of any Windows header: the pages'
// origin, the browser arguments, the bridge's framing over postMessage and the headers
// of a served file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tolva::platform::win32 {

// The pages' own origin, answered from the embedded files by the host itself.
inline constexpr std::string_view kPageOrigin = "https://tolva.localhost/";

// Given to both windows' web views: no background throttling of a hidden window's page.
inline constexpr std::string_view kBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

// Run in every page before its own scripts: gives the page the message handler it calls
// the host through (window.webkit.messageHandlers.tolva.postMessage, answering with a
// promise), carried over WebView2's postMessage.
std::string bridge_script();

// One call from a page: "<id>:<message as JSON text>".
struct BridgeCall {
  std::uint64_t id = 0;
  std::string message_json;
};
Result<BridgeCall> parse_bridge_call(std::string_view text);
// The answer to call `id`, as the JSON the page's script waits for.
std::string bridge_reply(std::uint64_t id, std::string_view reply_json);

// The path ("/index.html") of an address under the pages' origin, or none for any other.
std::optional<std::string> own_asset_path(std::string_view uri);
// Whether a window may show the address: only the pages' own (and the empty page).
bool is_own_page(std::string_view uri);

// The headers of a served file, CRLF-separated as WebView2 takes them.
std::string response_headers(std::string_view mime_type, std::string_view content_security_policy);

// The web views' data (storage, cache) under the user's local application data.
std::filesystem::path web_data_folder(const std::filesystem::path& local_app_data);

}  // namespace tolva::platform::win32
