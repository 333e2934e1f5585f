/*
 * Checks how service addresses are read from an environment, reduced to origins, and written into
 * the content security policy and the page configuration script. The environment is a map behind a
 * lookup function, so the addresses under test don't depend on the variables of the machine.
 * Reading and origins are tested by themselves; the policy and script tests start from hand-built
 * addresses instead.
 */
#include <gtest/gtest.h>

#include <map>

#include "lib/service_addresses.h"

namespace tolva {
namespace {

// The returned reader owns the map, so the pointers it hands out stay valid while it lives. An
// absent name gives nullptr, but a name set to "" gives an empty string; the Jina override below
// depends on that difference.
EnvReader env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

TEST(ServiceAddresses, DefaultsOverridesAndBadOverrides) {
  auto defaults = service_addresses_from_env(env_of({}));
  EXPECT_EQ(defaults.anthropic, "https://api.anthropic.com");
  EXPECT_EQ(origin_of(defaults.backend).find(".invalid") != std::string::npos, true)
      << "the backend default must not point at a real host";

  // Trailing slashes are dropped, one or several: "/api//" becomes "/api". An override that is
  // empty, no URL at all or of another scheme than the web ones leaves the default in place.
  auto overridden = service_addresses_from_env(env_of({
      {"TOLVA_ANTHROPIC_BASE_URL", "http://127.0.0.1:8123/"},
      {"TOLVA_GROQ_BASE_URL", "not a url"},
      {"TOLVA_BACKEND_BASE_URL", "https://backend.example.test/api//"},
      {"TOLVA_SUPADATA_BASE_URL", "ftp://files.example.test"},
      {"TOLVA_JINA_BASE_URL", ""},
  }));
  EXPECT_EQ(overridden.anthropic, "http://127.0.0.1:8123");
  EXPECT_EQ(overridden.groq, defaults.groq);
  EXPECT_EQ(overridden.backend, "https://backend.example.test/api");
  EXPECT_EQ(overridden.supadata, defaults.supadata);
  EXPECT_EQ(overridden.jina, defaults.jina);
}

TEST(ServiceAddresses, OriginOf) {
  struct Case {
    const char* url;
    const char* origin;
  };
  // Scheme, host and port survive, with the host in lower case; user, path, query and fragment go.
  // Unusable input gives "". A semicolon ends a directive in a policy, so a host containing one
  // must give no origin.
  for (auto c : {Case{"https://API.Example.com/v1/x?y#z", "https://api.example.com"},
                 Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
                 Case{"https://user:pw@host.test:444/p", "https://host.test:444"}, Case{"no-scheme.example.com", ""},
                 Case{"https://", ""}, Case{"https://a b/", ""}, Case{"https://evil.test; script-src *", ""}})
    EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(ServiceAddresses, ContentSecurityPolicyListsTheServiceOriginsOnce) {
  ServiceAddresses a{"http://127.0.0.1:9000/anthropic", "https://api.groq.com/openai", "http://127.0.0.1:9000/backend",
                     "https://supadata.test", "https://jina.test"};
  EXPECT_EQ(content_security_policy(a, false),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src 'self' ipc: http://127.0.0.1:9000 https://api.groq.com; "
            "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
}

TEST(ServiceAddresses, OnlyADevelopmentBuildsPolicyReachesTheDevelopmentServer) {
  ServiceAddresses a{"https://a.test", "https://g.test", "https://b.test", "https://s.test", "https://j.test"};
  EXPECT_EQ(content_security_policy(a, false).find("localhost:1420"), std::string::npos);
  EXPECT_NE(content_security_policy(a, true).find(
                "connect-src 'self' ipc: https://a.test https://g.test https://b.test ws://localhost:1420 "
                "http://localhost:1420;"),
            std::string::npos);
  EXPECT_EQ(content_security_policy(a), content_security_policy(a, dev_server_build()));
}

TEST(ServiceAddresses, PageConfigScriptCarriesTheAddressesAsJson) {
  ServiceAddresses a{"https://a.test", "https://g.test", "https://b.test", "https://s.test", "https://j.test/\u00e9"};
  auto script = page_config_script(a, "overlay");
  EXPECT_NE(script.find("\"window\":\"overlay\""), std::string::npos);
  EXPECT_NE(script.find("\"backendBaseUrl\":\"https://b.test\""), std::string::npos);
  EXPECT_NE(script.find("\"version\":\"0.1.0\""), std::string::npos);
  // The accented letter must arrive as a JSON escape, not as raw bytes.
  EXPECT_NE(script.find("\\u00e9"), std::string::npos);
}

}  // namespace
}  // namespace tolva
