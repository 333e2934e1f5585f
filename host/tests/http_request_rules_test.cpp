#include "platform/http_request_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolva::platform {
namespace {

// ---- the request ----

TEST(HttpRequestRules, OnlyHttpsAddressesAreSent) {
  const struct {
    const char* url;
    bool https;
  } cases[] = {
      {"https://example.com/", true},
      {"HTTPS://example.com", true},
      {"hTtPs://x", true},
      {"http://example.com/", false},
      {"https:/example.com", false},
      {" https://example.com", false},
      {"https", false},
      {"", false},
      {"ftp://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_https(c.url), c.https) << c.url;
}

TEST(HttpRequestRules, StandardMethodsAreUpperCasedOthersKeptAsGiven) {
  const struct {
    const char* given;
    const char* sent;
  } cases[] = {
      {"get", "GET"},         {"Post", "POST"},   {"pUt", "PUT"},           {"delete", "DELETE"}, {"head", "HEAD"},
      {"options", "OPTIONS"}, {"patch", "patch"}, {"PROPFIND", "PROPFIND"}, {"GETS", "GETS"},     {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_method(c.given), c.sent) << c.given;
}

TEST(HttpRequestRules, TokensAreTheRfcCharactersOnly) {
  for (const char* token : {"GET", "X-Custom_1", "!#$%&'*+-.^_`|~", "a", "0"}) EXPECT_TRUE(is_token(token)) << token;
  for (const std::string& not_token :
       {std::string(""), std::string("GE T"), std::string("a:b"), std::string("a\r\nb"), std::string("(x)"),
        std::string("x/y"), std::string("\"q\""), std::string("a\0b", 3), std::string("caf\xc3\xa9")}) {
    EXPECT_FALSE(is_token(not_token)) << not_token;
  }
}

TEST(HttpRequestRules, InvalidRequestsAreRefusedWithASentence) {
  const struct {
    const char* method;
    std::optional<std::string> body;
    HeaderList headers;
    const char* error;  // "" when valid
  } cases[] = {
      {"GET", std::nullopt, {{"X-A", "1"}, {"X-Empty", ""}}, ""},
      {"POST", "", {}, ""},
      {"PATCH", "p", {}, ""},
      {"DELETE", "d", {}, ""},
      {"GET", "", {}, "A GET request cannot have a body."},
      {"HEAD", "x", {}, "A HEAD request cannot have a body."},
      {"GE T", std::nullopt, {}, "The request method \"GE T\" is not valid."},
      {"", std::nullopt, {}, "The request method \"\" is not valid."},
      {"GET", std::nullopt, {{"Bad Name", "x"}}, "The request header name \"Bad Name\" is not valid."},
      {"GET", std::nullopt, {{"", "x"}}, "The request header name \"\" is not valid."},
      {"GET",
       std::nullopt,
       {{"X-Ok", "1"}, {"X-Bad", "a\r\nX-Injected: 1"}},
       "The value of the request header \"X-Bad\" is not valid."},
      {"GET", std::nullopt, {{"X-Bad", "a\nb"}}, "The value of the request header \"X-Bad\" is not valid."},
      {"GET", std::nullopt, {{"X-Bad", "a\rb"}}, "The value of the request header \"X-Bad\" is not valid."},
      {"GET",
       std::nullopt,
       {{"X-Bad", std::string("a\0b", 3)}},
       "The value of the request header \"X-Bad\" is not valid."},
      // The method is checked first, then the body, then each header in order.
      {"GE T", "x", {{"Bad Name", "x"}}, "The request method \"GE T\" is not valid."},
      {"GET", "x", {{"Bad Name", "x"}}, "A GET request cannot have a body."},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = "https://example.com/";
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    const auto valid = validate_request(request, c.method);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(valid.ok()) << c.method << ": " << valid.error();
    } else {
      ASSERT_FALSE(valid.ok()) << c.error;
      EXPECT_EQ(valid.error(), c.error);
    }
  }
}

TEST(HttpRequestRules, ManagedAndCredentialHeadersInAnyCase) {
  for (const char* name :
       {"Host", "host", "CONTENT-LENGTH", "Transfer-Encoding", "Connection", "Expect", "Accept-Encoding"}) {
    EXPECT_TRUE(is_managed_header(name)) << name;
  }
  for (const char* name : {"Accept", "Content-Type", "X-Host", "Hostname", "Authorization", "Cookie", ""}) {
    EXPECT_FALSE(is_managed_header(name)) << name;
  }
  for (const char* name : {"Authorization", "authorization", "COOKIE", "Cookie"}) {
    EXPECT_TRUE(is_credential_header(name)) << name;
  }
  for (const char* name : {"Proxy-Authorization", "Set-Cookie", "Cookies", "X-Api-Key", ""}) {
    EXPECT_FALSE(is_credential_header(name)) << name;
  }
}

// ---- redirects ----

TEST(HttpRequestRules, RedirectStatusesAndTheirLocation) {
  for (long status : {301L, 302L, 303L, 307L, 308L}) EXPECT_TRUE(is_redirect(status)) << status;
  for (long status : {200L, 300L, 304L, 305L, 306L, 309L, 0L}) EXPECT_FALSE(is_redirect(status)) << status;

  const HeaderList headers = {{"X-A", "1"}, {"location", "/first"}, {"Location", "/second"}};
  EXPECT_EQ(header_value(headers, "LOCATION"), "/first");
  EXPECT_EQ(header_value(headers, "x-a"), "1");
  EXPECT_EQ(header_value(headers, "Locatio"), std::nullopt);
  EXPECT_EQ(header_value({}, "Location"), std::nullopt);
}

TEST(HttpRequestRules, DotSegmentsAreRemoved) {
  const struct {
    const char* path;
    const char* without;
  } cases[] = {
      {"/a/b/c/./../../g", "/a/g"},  // the standard's own examples
      {"mid/content=5/../6", "mid/6"},
      {"/a/b/c", "/a/b/c"},
      {"/a/b/", "/a/b/"},
      {"/./", "/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../../x", "/x"},  // never above the root
      {"/a/..", "/"},
      {"/a/b/..", "/a/"},
      {"/a/b/.", "/a/b/"},
      {"/a/./b", "/a/b"},
      {"/a//b", "/a//b"},  // empty segments are kept
      {"/a/.../b", "/a/.../b"},
      {"/a/..b/c", "/a/..b/c"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_dot_segments(c.path), c.without) << c.path;
}

TEST(HttpRequestRules, LocationsResolveAgainstTheAddress) {
  const std::string base = "https://user@a.example:8443/dir/page?q=1#frag";
  const struct {
    const char* location;
    const char* target;
  } cases[] = {
      // A scheme of its own: taken as it is (a plain one is refused afterwards).
      {"https://b.example/x#keep", "https://b.example/x#keep"},
      {"HTTP://b.example/x", "HTTP://b.example/x"},
      {"mailto:someone", "mailto:someone"},
      // Without a scheme: the base's scheme, and its authority unless one is given.
      {"//b.example/x?y", "https://b.example/x?y"},
      {"/abs", "https://user@a.example:8443/abs"},
      {"/abs?k=v#f", "https://user@a.example:8443/abs?k=v"},
      {"/a/./b/../c", "https://user@a.example:8443/a/c"},
      {"/a?x=/../y", "https://user@a.example:8443/a?x=/../y"},  // a query keeps its dots
      {"rel", "https://user@a.example:8443/dir/rel"},
      {"rel?z", "https://user@a.example:8443/dir/rel?z"},
      {"sub/rel", "https://user@a.example:8443/dir/sub/rel"},
      {"a/b:c", "https://user@a.example:8443/dir/a/b:c"},  // a colon after a slash is no scheme
      {"./", "https://user@a.example:8443/dir/"},
      {".", "https://user@a.example:8443/dir/"},
      {"..", "https://user@a.example:8443/"},
      {"../up", "https://user@a.example:8443/up"},
      {"../../../up", "https://user@a.example:8443/up"},
      // Only a query or a fragment: the same path, never the base's fragment.
      {"?z=2", "https://user@a.example:8443/dir/page?z=2"},
      {"?z=2#f", "https://user@a.example:8443/dir/page?z=2"},
      {"?a/../b", "https://user@a.example:8443/dir/page?a/../b"},
      {"#other", "https://user@a.example:8443/dir/page?q=1"},
      {"", "https://user@a.example:8443/dir/page?q=1"},
      // Blanks around the header value are not part of it.
      {"  /trimmed \t", "https://user@a.example:8443/trimmed"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_location(base, c.location), c.target) << c.location;

  // A base without a path has the root as its directory.
  EXPECT_EQ(resolve_location("https://a.example", "rel"), "https://a.example/rel");
  EXPECT_EQ(resolve_location("https://a.example?q", ""), "https://a.example/?q");
  EXPECT_EQ(resolve_location("https://a.example#f", "?x"), "https://a.example/?x");
  EXPECT_EQ(resolve_location("HTTPS://a.example/x/", "y"), "https://a.example/x/y");
}

TEST(HttpRequestRules, RedirectsChangeTheMethodAsBrowsersDo) {
  const struct {
    long status;
    const char* method;
    bool has_body;
    const char* next_method;
    bool keeps_body;
  } cases[] = {
      {303, "POST", true, "GET", false},   {303, "PUT", true, "GET", false},      {303, "GET", false, "GET", false},
      {303, "HEAD", false, "HEAD", false}, {301, "POST", true, "GET", false},     {302, "POST", true, "GET", false},
      {301, "PUT", true, "PUT", true},     {302, "DELETE", true, "DELETE", true}, {302, "HEAD", false, "HEAD", false},
      {307, "POST", true, "POST", true},   {308, "POST", true, "POST", true},     {307, "PATCH", true, "PATCH", true},
  };
  for (const auto& c : cases) {
    HopRequest hop{"https://a.example/form", c.method, std::nullopt, {}};
    if (c.has_body) hop.body = "payload";
    ASSERT_TRUE(follow_redirect(hop, c.status, "/next").ok());
    EXPECT_EQ(hop.url, "https://a.example/next");
    EXPECT_EQ(hop.method, c.next_method) << c.status << " " << c.method;
    EXPECT_EQ(hop.body.has_value(), c.keeps_body) << c.status << " " << c.method;
    if (c.keeps_body) {
      EXPECT_EQ(hop.body, "payload");
    }
  }
}

TEST(HttpRequestRules, CredentialsStayWithTheirOrigin) {
  const HeaderList sent = {{"Authorization", "Bearer k"}, {"X-Kept", "yes"}, {"cookie", "c=1"}, {"Accept", "*/*"}};
  const HeaderList without_credentials = {{"X-Kept", "yes"}, {"Accept", "*/*"}};
  const struct {
    const char* location;
    bool same_origin;
  } cases[] = {
      {"/other/path?x", true},
      {"https://a.example/elsewhere", true},
      {"HTTPS://A.EXAMPLE/case", true},  // origins compare without case
      {"https://someone@a.example/user", true},
      {"https://b.example/", false},
      {"https://a.example:8443/", false},  // another port
      {"https://sub.a.example/", false},
      {"//b.example/x", false},
  };
  for (const auto& c : cases) {
    HopRequest hop{"https://a.example/start", "GET", std::nullopt, sent};
    ASSERT_TRUE(follow_redirect(hop, 302, c.location).ok()) << c.location;
    EXPECT_EQ(hop.headers, c.same_origin ? sent : without_credentials) << c.location;
  }
}

TEST(HttpRequestRules, RedirectsToAnythingButHttpsAreRefusedAndChangeNothing) {
  for (const std::string location : {"http://a.example/x", "ftp://a.example/x", "file:///etc/passwd", "javascript:1"}) {
    HopRequest hop{"https://a.example/start", "POST", "body", {{"Authorization", "k"}}};
    const auto followed = follow_redirect(hop, 303, location);
    ASSERT_FALSE(followed.ok()) << location;
    EXPECT_EQ(followed.error(), "Only HTTPS addresses can be requested: " + location);
    EXPECT_EQ(hop.url, "https://a.example/start");
    EXPECT_EQ(hop.method, "POST");
    EXPECT_EQ(hop.body, "body");
    EXPECT_EQ(hop.headers.size(), 1u);
  }
}

// ---- addresses ----

TEST(HttpRequestRules, LocalAddressesOnlyWhenAllowed) {
  const std::vector<IpAddress> allowed = {IpAddress{127, 0, 0, 1}, *parse_ip_address("::1")};
  const struct {
    const char* address;
    bool without_list;
    bool with_list;
  } cases[] = {
      {"93.184.216.34", true, true},      {"2606:2800:220:1::1", true, true},
      {"127.0.0.1", false, true},         {"::1", false, true},
      {"127.0.0.2", false, false},        {"10.0.0.1", false, false},
      {"::ffff:127.0.0.1", false, false},  // another spelling is another address
  };
  for (const auto& c : cases) {
    const auto ip = parse_ip_address(c.address);
    ASSERT_TRUE(ip) << c.address;
    EXPECT_EQ(is_allowed_address(*ip, {}), c.without_list) << c.address;
    EXPECT_EQ(is_allowed_address(*ip, allowed), c.with_list) << c.address;
  }
}

TEST(HttpRequestRules, HostAddressesWithBracketsOrZones) {
  const struct {
    const char* text;
    const char* address;  // nullptr: not an address
  } cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"fe80::1%eth0", "fe80::1"},
      {"[fe80::1%25eth0]", "fe80::1"},
      {"[::ffff:127.0.0.1]", "::ffff:127.0.0.1"},
      {"example.com", nullptr},
      {"", nullptr},
      {"[]", nullptr},
      {"1.2.3", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_host_address(c.text);
    if (c.address == nullptr) {
      EXPECT_EQ(parsed, std::nullopt) << c.text;
    } else {
      EXPECT_EQ(parsed, parse_ip_address(c.address)) << c.text;
    }
  }
}

// ---- responses ----

TEST(HttpRequestRules, HeaderBlocksInOrderWithFoldedLinesJoined) {
  const std::string block =
      "HTTP/1.1 200 OK: not a header\r\n"
      "Content-Type: text/plain\r\n"
      "X-Spaced :   padded value  \r\n"
      "X-Folded: first\r\n"
      " second\r\n"
      "\tthird\r\n"
      "no colon here\r\n"
      "Set-Cookie: a=1\r\n"
      "Set-Cookie: b=2\r\n"
      "X-Empty:\r\n"
      "X-Url: https://x.example:1/y\r\n"
      "\r\n";
  const HeaderList expected = {{"Content-Type", "text/plain"},
                               {"X-Spaced", "padded value"},
                               {"X-Folded", "first second third"},
                               {"Set-Cookie", "a=1"},
                               {"Set-Cookie", "b=2"},
                               {"X-Empty", ""},
                               {"X-Url", "https://x.example:1/y"}};
  EXPECT_EQ(parse_header_block(block), expected);
  EXPECT_EQ(parse_header_block("HTTP/1.1 204 No Content\r\n\r\n"), HeaderList{});
  EXPECT_EQ(parse_header_block(""), HeaderList{});
  // Without the final line end the last header still counts.
  EXPECT_EQ(parse_header_block("HTTP/1.1 200 OK\r\nA: 1"), (HeaderList{{"A", "1"}}));

  // Line by line as a library hands them over, with their line ends.
  HeaderList headers;
  for (const char* line : {"A: 1\r\n", "  continued\r\n", "\r\n", "B: 2\n"}) add_header_line(headers, line);
  EXPECT_EQ(headers, (HeaderList{{"A", "1 continued"}, {"B", "2"}}));
}

TEST(HttpRequestRules, FoldingLeavesNoBlankAtEitherEndOfTheValue) {
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"a blank-only continuation", {"A: 1\r\n", "   \r\n"}, "1"},
      {"a tab-only continuation, then text", {"A: 1\r\n", "\t\r\n", " 2\r\n"}, "1 2"},
      {"folded onto an empty value", {"A:\r\n", "  2\r\n"}, "2"},
      {"folded onto a blank-only value", {"A: \t \r\n", "\t2 \r\n"}, "2"},
      {"blank-only onto an empty value", {"A:\r\n", " \r\n", "\t \r\n"}, ""},
      {"inner blanks of a part are kept", {"A: 1\r\n", "  2  3  \r\n"}, "1 2  3"},
  };
  for (const auto& c : cases) {
    HeaderList headers;
    for (const auto& line : c.lines) add_header_line(headers, line);
    EXPECT_EQ(headers, (HeaderList{{"A", c.value}})) << c.label;
  }
}

TEST(HttpRequestRules, StatusTextOfTheStatusLineOrTheStandardPhrase) {
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 200 OK", "OK"},
      {"HTTP/1.1 404 Not Found", "Not Found"},
      {"HTTP/1.1 299 Custom Reason Here", "Custom Reason Here"},
      {"HTTP/1.0 500  Padded \t", "Padded"},
      {"HTTP/2 200", ""},
      {"HTTP/1.1 200 ", ""},
      {"HTTP/1.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(status_line_reason(c.line), c.reason) << c.line;

  EXPECT_EQ(standard_reason_phrase(200), "OK");
  EXPECT_EQ(standard_reason_phrase(302), "Found");
  EXPECT_EQ(standard_reason_phrase(404), "Not Found");
  EXPECT_EQ(standard_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(standard_reason_phrase(299), "");
  EXPECT_EQ(standard_reason_phrase(0), "");
}

// ---- failures ----

TEST(HttpRequestRules, OriginsNeverCarryUserPathQueryOrFragment) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://example.com/a/b?key=secret#f", "https://example.com"},
      {"https://user:password@example.com:8443/x", "https://example.com:8443"},
      {"https://a@b@example.com/x", "https://example.com"},
      {"https://example.com?key=secret", "https://example.com"},
      {"https://example.com#frag", "https://example.com"},
      {"https://[::1]:444/x", "https://[::1]:444"},
      {"HTTPS://Example.COM/", "HTTPS://Example.COM"},  // as written
      {"https://", "https://"},
      {"example.com/key=secret", "the server"},
      {"", "the server"},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(HttpRequestRules, LibraryErrorsBecomeTheEndOfASentence) {
  const struct {
    const char* text;
    const char* tail;
  } cases[] = {
      {"Could not connect to server", "Could not connect to server."},
      {"SSL certificate problem: unable to get local issuer certificate",
       "SSL certificate problem: unable to get local issuer certificate."},
      {"already ends.", "already ends."},
      {"really!", "really!"},
      {"why?", "why?"},
      {"line end\n", "line end."},
      {"system text.\r\n", "system text."},  // the form of a Windows system message
      {"blanks  \r\n \n", "blanks."},
      {"", "unknown error."},
      {" \r\n", "unknown error."},
  };
  for (const auto& c : cases) EXPECT_EQ(as_sentence_tail(c.text), c.tail) << c.text;

  EXPECT_EQ(request_failure("https://u:p@example.com:8443/a?key=secret", "Connection refused\n"),
            "The request to https://example.com:8443 failed: Connection refused.");
  EXPECT_EQ(request_failure("https://example.com/", ""), "The request to https://example.com failed: unknown error.");
  EXPECT_EQ(request_failure("https://example.com/", too_many_redirects_reason()),
            "The request to https://example.com failed: it was redirected more than 10 times.");
  EXPECT_EQ(only_https_refusal("http://example.com/?key=1"),
            "Only HTTPS addresses can be requested: http://example.com/?key=1");
}

}  // namespace
}  // namespace tolva::platform
