/*
 * Frames the traffic between a page and the host as plain strings. The page's script numbers a
 * call and sends it as text, parse_bridge_call splits that text, and bridge_reply wraps the answer
 * under the same number, so answers may come back in another order than the calls. The host's side
 * keeps no state for this: the waiting promises live in the script's own map.
 */
#include "platform/windows/webview2_protocol.h"

#include <charconv>

#include "lib/app_identity.h"

namespace tolva::platform::win32 {

std::string bridge_script() {
  // The reply arrives as a message {id, reply}; a call's promise settles exactly once.
  return R"JS((() => {
  const view = window.chrome && window.chrome.webview;
  if (!view || window.webkit) return;
  const pending = new Map();
  let next = 1;
  view.addEventListener('message', (event) => {
    const data = event.data;
    if (!data || typeof data.id !== 'number' || !pending.has(data.id)) return;
    const settle = pending.get(data.id);
    pending.delete(data.id);
    settle(data.reply);
  });
  const tolva = Object.freeze({
    postMessage(message) {
      return new Promise((resolve) => {
        const text = JSON.stringify(message === undefined ? null : message);
        const id = next++;
        pending.set(id, resolve);
        view.postMessage(id + ':' + text);
      });
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ tolva }) }),
  });
})();)JS";
}

Result<BridgeCall> parse_bridge_call(std::string_view text) {
  const auto colon = text.find(':');
  BridgeCall call;
  if (colon == std::string_view::npos || colon == 0) return fail("Malformed bridge message: it has no call number.");
  // The digits must reach right up to the colon: "7:{}" gives 7, while "7a:{}" stops early and a
  // number beyond 64 bits reports an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + colon, call.id);
  if (error != std::errc() || end != text.data() + colon)
    return fail("Malformed bridge message: its call number is not a number.");
  // The split is at the first colon, so those inside the JSON stay in the message.
  call.message_json = std::string(text.substr(colon + 1));
  return call;
}

std::string bridge_reply(std::uint64_t id, std::string_view reply_json) {
  // The reply is pasted in unquoted, so it must already be one complete JSON value.
  return "{\"id\":" + std::to_string(id) + ",\"reply\":" + std::string(reply_json) + "}";
}

std::optional<std::string> own_asset_path(std::string_view uri) {
  // The origin ends in a slash, so a longer host name that merely begins alike does not match. The
  // slash is put back: what follows the origin, "index.html", becomes "/index.html".
  if (!uri.starts_with(kPageOrigin)) return std::nullopt;
  return "/" + std::string(uri.substr(kPageOrigin.size()));
}

bool is_own_page(std::string_view uri) {
  return uri.starts_with(kPageOrigin) || uri == "about:blank";
}

std::string response_headers(std::string_view mime_type, std::string_view content_security_policy) {
  std::string headers = "Content-Type: " + std::string(mime_type);
  headers += "\r\nContent-Security-Policy: " + std::string(content_security_policy);
  headers += "\r\nX-Content-Type-Options: nosniff";
  return headers;
}

std::filesystem::path web_data_folder(const std::filesystem::path& local_app_data) {
  return local_app_data / kAppIdentifier / "EBWebView";
}

}  // namespace tolva::platform::win32
