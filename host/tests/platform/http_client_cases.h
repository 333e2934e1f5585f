// Cases that every HttpClient's platform test runs against its real client and the local
// HTTPS test server (tests/fixtures/https_test_server.py), so that the clients keep the
// same rules end to end.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace tolva::platform::http_cases {

// A request refused before anything is sent, and the sentence it is refused with.
struct InvalidRequest {
  std::string method;
  std::optional<std::string> body;
  HeaderList headers;
  std::string error;
};

inline std::vector<InvalidRequest> invalid_requests() {
  return {
      {"GET",
       std::nullopt,
       {{"X-Bad", "a\r\nX-Injected: 1"}},
       "The value of the request header \"X-Bad\" is not valid."},
      {"GET", std::nullopt, {{"Bad Name", "x"}}, "The request header name \"Bad Name\" is not valid."},
      {"GET", "x", {}, "A GET request cannot have a body."},
      {"GE T", "x", {}, "The request method \"GE T\" is not valid."},
  };
}

// A Location the test server's /to answers with, and the path (with query) the client
// must end up asking for.
struct RelativeRedirect {
  std::string location;
  std::string final_path;
};

// `authority`: the test server's "host:port" as the test addresses it.
inline std::vector<RelativeRedirect> relative_redirects(const std::string& authority) {
  return {
      {"/echo?x=1", "/echo?x=1"},
      {"echo?x=2", "/echo?x=2"},                             // beside /to
      {"./a/../echo?x=3", "/echo?x=3"},                      // dot segments
      {"//" + authority + "/echo?x=4", "/echo?x=4"},         // same scheme
      {"/a/b/../../echo?x=6&y=/../z", "/echo?x=6&y=/../z"},  // a query keeps its dots
  };
}

// The test server's path that redirects to `location`, its delimiters escaped.
inline std::string redirect_to(const std::string& location) {
  std::string escaped;
  for (char ch : location) {
    if (ch == '?' || ch == '&' || ch == '=' || ch == '/' || ch == ':' || ch == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
      escaped += hex;
    } else {
      escaped += ch;
    }
  }
  return "/to?u=" + escaped;
}

}  // namespace tolva::platform::http_cases
