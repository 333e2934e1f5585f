// What the WebView2 page host says to its pages: the bridge's framing, which addresses
// are the app's own, the served files' headers and the browser arguments.
#include <gtest/gtest.h>

#include "lib/service_addresses.h"
#include "platform/windows/webview2_protocol.h"

namespace tolva::platform::win32 {
namespace {

// The message holds colons of its own, so only the first colon, the one after 42, separates number
// from message. What follows must come through byte for byte. The reply is spliced in as raw JSON
// under "reply", not quoted as a string.
TEST(BridgeFraming, ACallCarriesItsNumberAndTheMessageAsItWasSent) {
  auto call = parse_bridge_call(R"(42:{"cmd":"get_settings","args":{"a":"x:y"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 42u);
  EXPECT_EQ(call->message_json, R"({"cmd":"get_settings","args":{"a":"x:y"}})");
  EXPECT_EQ(bridge_reply(42, R"({"ok":null})"), R"({"id":42,"reply":{"ok":null}})");
}

TEST(BridgeFraming, MalformedCallsAreRefusedWithAReason) {
  // The reason depends on what stands before the first colon. Nothing there, as in ":{}", means no
  // number; a bare JSON object fails differently, because its own colon makes {"cmd" the would-be
  // number. A minus sign, a trailing letter and a value beyond 64 bits all count as not a number.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Malformed bridge message: it has no call number."},
      {R"({"cmd":"x"})", "Malformed bridge message: its call number is not a number."},
      {":{}", "Malformed bridge message: it has no call number."},
      {"12x:{}", "Malformed bridge message: its call number is not a number."},
      {"-1:{}", "Malformed bridge message: its call number is not a number."},
      {"99999999999999999999999:{}", "Malformed bridge message: its call number is not a number."},
  };
  for (const auto& [text, reason] : cases) {
    auto call = parse_bridge_call(text);
    // Stops here on a wrongly accepted call, since error() is only meaningful on a failed result.
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error(), reason) << text;
  }
}

// The query string stays in the returned path. Scheme and whole host must match: one refused host
// merely begins with the app's, and one address only contains the app's origin further on.
TEST(OwnPages, OnlyTheAppsOriginServesFilesAndIsShown) {
  EXPECT_EQ(own_asset_path("https://tolva.localhost/index.html"), "/index.html");
  EXPECT_EQ(own_asset_path("https://tolva.localhost/assets/app.js?v=1"), "/assets/app.js?v=1");
  EXPECT_EQ(own_asset_path("https://tolva.localhost/"), "/");
  for (const char* other : {"https://tolva.localhost.evil.example/index.html", "http://tolva.localhost/index.html",
                            "https://example.com/https://tolva.localhost/", "about:blank", ""})
    EXPECT_FALSE(own_asset_path(other)) << other;

  // about:blank is where the two checks differ: it may be shown, yet own_asset_path gives it no
  // file.
  EXPECT_TRUE(is_own_page("https://tolva.localhost/index.html#/overlay"));
  EXPECT_TRUE(is_own_page("about:blank"));
  for (const char* other :
       {"https://example.com/", "file:///C:/Windows/win.ini", "https://tolva.localhost.evil.example/"})
    EXPECT_FALSE(is_own_page(other)) << other;
}

TEST(ServedFiles, CarryTheirTypeAndTheContentSecurityPolicy) {
  // The same policy string goes in and is expected back, so this pins the header layout, with no
  // line break after the last header, and not the policy's content.
  const std::string policy = content_security_policy(ServiceAddresses{});
  EXPECT_EQ(response_headers("text/html; charset=utf-8", policy),
            "Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: " + policy +
                "\r\nX-Content-Type-Options: nosniff");
}

TEST(BrowserArguments, TurnOffBackgroundThrottlingForBothWindows) {
  EXPECT_EQ(kBrowserArguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-background-timer-throttling "
            "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows");
}

TEST(WebData, LivesUnderLocalAppDataByTheAppsIdentifier) {
  EXPECT_EQ(web_data_folder("C:\\Users\\u\\AppData\\Local"),
            std::filesystem::path("C:\\Users\\u\\AppData\\Local") / "com.tolva.app" / "EBWebView");
}

}  // namespace
}  // namespace tolva::platform::win32
