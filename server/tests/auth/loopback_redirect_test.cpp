#include "auth/loopback_redirect.h"

#include <gtest/gtest.h>

namespace tolva::server::auth {
namespace {

TEST(LoopbackRedirect, AcceptsTheAddressesTheAppsListenerSends) {
  for (const char* uri : {"http://127.0.0.1:49152/", "http://127.0.0.1:1/", "http://127.0.0.1:65535/",
                          "http://127.0.0.1:38411/0f3c2a9b8d7e6f5a4b3c2d1e0f9a8b7c", "http://[::1]:49152/",
                          "http://[::1]:49152/0f3c2a9b8d7e6f5a4b3c2d1e0f9a8b7c", "http://127.0.0.1:8080/a/b.c_d~e-f"}) {
    const auto checked = check_loopback_redirect(uri);
    EXPECT_TRUE(checked.ok()) << uri << ": " << checked.error();
  }
}

TEST(LoopbackRedirect, RefusesEverythingElse) {
  for (const char* uri : {
           "",
           "https://127.0.0.1:49152/",  // the listener speaks plain HTTP only
           "HTTP://127.0.0.1:49152/",
           "http://localhost:49152/",  // a name another resolver may answer
           "http://127.0.0.2:49152/",
           "http://0x7f.0.0.1:49152/",
           "http://2130706433:49152/",
           "http://[0:0:0:0:0:0:0:1]:49152/",
           "http://evil.test:49152/",
           "http://127.0.0.1.evil.test:49152/",
           "http://127.0.0.1/",  // no port
           "http://127.0.0.1:/",
           "http://127.0.0.1:49152",  // no path
           "http://127.0.0.1:0/",
           "http://127.0.0.1:049152/",
           "http://127.0.0.1:65536/",
           "http://127.0.0.1:123456/",
           "http://user@127.0.0.1:49152/",  // userinfo
           "http://127.0.0.1:49152@evil.test/",
           "http://127.0.0.1:49152\\@evil.test/",
           "http://127.0.0.1%3A49152@evil.test/",  // escapes that a second decoding would turn into syntax
           "http://127.0.0.1:49152%2F@evil.test/",
           "http://127.0.0.1:49152/%2e%2e/",
           "http://127.0.0.1:49152/%0d%0aSet-Cookie:x",
           "http://127.0.0.1:49152/?token=stolen",  // the server appends the query itself
           "http://127.0.0.1:49152/#frag",
           "http://127.0.0.1:49152//evil.test/",
           "http://127.0.0.1:49152/../",
           "http://127.0.0.1:49152/a/./b",
           "http://127.0.0.1:49152/a/",
           "http://127.0.0.1:49152/ a",
           "http://127.0.0.1:49152/\r\nX: y",
           " http://127.0.0.1:49152/",
           "//127.0.0.1:49152/",
           "javascript:alert(1)//127.0.0.1:49152/",
       }) {
    const auto checked = check_loopback_redirect(uri);
    EXPECT_FALSE(checked.ok()) << uri;
  }
  EXPECT_FALSE(check_loopback_redirect("http://127.0.0.1:49152/" + std::string(300, 'a')).ok());
  EXPECT_EQ(check_loopback_redirect("http://evil.test/").error(),
            "The sign-in can only return to the app on this computer, at an address of the form "
            "http://127.0.0.1:PORT/PATH.");
}

}  // namespace
}  // namespace tolva::server::auth
