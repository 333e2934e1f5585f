/*
 * Settles which base address each outside service has and turns the result into what the pages
 * need. An address comes from the environment if it passes the origin_of check, else from the
 * build setting. The resulting ServiceAddresses then feeds two outputs: the content security
 * policy, which uses bare origins, and the configuration script, which uses the full addresses.
 * Nothing is cached here, so each call reads the given EnvReader again.
 */
#include "lib/service_addresses.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_identity.h"

#ifndef TOLVA_DEFAULT_ANTHROPIC_BASE_URL
// Used only if the build has not already defined the macro, so a compiler definition replaces the
// address without an edit here.
#define TOLVA_DEFAULT_ANTHROPIC_BASE_URL "https://api.anthropic.com"
#endif
#ifndef TOLVA_DEFAULT_GROQ_BASE_URL
#define TOLVA_DEFAULT_GROQ_BASE_URL "https://api.groq.com"
#endif
#ifndef TOLVA_DEFAULT_BACKEND_BASE_URL
// No backend exists yet; the reserved .invalid name can never reach a third party.
#define TOLVA_DEFAULT_BACKEND_BASE_URL "https://api.zenlark.invalid"
#endif
#ifndef TOLVA_DEFAULT_SUPADATA_BASE_URL
#define TOLVA_DEFAULT_SUPADATA_BASE_URL "https://api.supadata.ai"
#endif
#ifndef TOLVA_DEFAULT_JINA_BASE_URL
#define TOLVA_DEFAULT_JINA_BASE_URL "https://r.jina.ai"
#endif

namespace tolva {

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char holding a UTF-8 byte can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> from_env(const EnvReader& env, const char* name) {
  const char* value = env(name);
  if (value && *value) {
    std::string candidate = trim_trailing_slashes(value);
    auto origin = origin_of(candidate);
    if (!origin.empty() && (origin.starts_with("https://") || origin.starts_with("http://"))) return candidate;
  }
  return std::nullopt;
}

std::string pick(const EnvReader& env, const char* name, const char* fallback) {
  // The build setting is trimmed as well, so callers can append "/path" to either source without
  // doubling the slash.
  return from_env(env, name).value_or(trim_trailing_slashes(fallback));
}

}  // namespace

ServiceAddresses service_addresses_from_env(const EnvReader& env) {
  // Filled by position: the order must match the fields of ServiceAddresses. All are strings, so a
  // swapped pair would still compile.
  return ServiceAddresses{
      pick(env, "TOLVA_ANTHROPIC_BASE_URL", TOLVA_DEFAULT_ANTHROPIC_BASE_URL),
      pick(env, "TOLVA_GROQ_BASE_URL", TOLVA_DEFAULT_GROQ_BASE_URL),
      pick(env, "TOLVA_BACKEND_BASE_URL", TOLVA_DEFAULT_BACKEND_BASE_URL),
      pick(env, "TOLVA_SUPADATA_BASE_URL", TOLVA_DEFAULT_SUPADATA_BASE_URL),
      pick(env, "TOLVA_JINA_BASE_URL", TOLVA_DEFAULT_JINA_BASE_URL),
  };
}

std::string default_backend_base_url() {
  return trim_trailing_slashes(TOLVA_DEFAULT_BACKEND_BASE_URL);
}

std::optional<std::string> backend_override_from_env(const EnvReader& env) {
  return from_env(env, "TOLVA_BACKEND_BASE_URL");
}

std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return {};
  auto scheme = lower(url.substr(0, scheme_end));
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return {};
  auto rest = url.substr(scheme_end + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // Drops user information up to the last "@", so "user@Host:8443" leaves "Host:8443" and the
  // origin ends in "host:8443".
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  // Spaces, semicolons, commas and quotes have a meaning in a policy header; refusing them keeps
  // each origin a single source in connect-src.
  if (authority.empty() || authority.find_first_of(" \t\r\n;,'\"") != std::string::npos) return {};
  return scheme + "://" + lower(authority);
}

bool dev_server_build() {
#ifdef TOLVA_DEV_SERVER
  return true;
#else
  return false;
#endif
}

std::string content_security_policy(const ServiceAddresses& a, bool allow_dev_server) {
  std::vector<std::string> connect = {"'self'", "ipc:"};
  for (const auto* url : {&a.anthropic, &a.groq, &a.backend}) {
    auto origin = origin_of(*url);
    // Services may share an origin, for example when one self-hosted server stands in for several;
    // it is then listed once.
    if (!origin.empty() && std::find(connect.begin(), connect.end(), origin) == connect.end())
      connect.push_back(origin);
  }
  if (allow_dev_server) {
    connect.push_back("ws://localhost:1420");
    connect.push_back("http://localhost:1420");
  }
  std::string connect_src;
  // Each source brings its own leading space, which is why "connect-src" below is written without
  // one: "connect-src 'self' ipc:" and so on.
  for (const auto& source : connect) connect_src += " " + source;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; font-src 'self' data:; connect-src" +
         connect_src + "; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";
}

std::string page_config_script(const ServiceAddresses& a, const std::string& window_label,
                               const BackendChoice& backend) {
  nlohmann::json config = {
      {"version", kAppVersion},
      {"window", window_label},
      {"platform", kHostPlatform},
      {"anthropicBaseUrl", a.anthropic},
      {"groqBaseUrl", a.groq},
      {"backendBaseUrl", a.backend},
      {"supadataBaseUrl", a.supadata},
      {"jinaBaseUrl", a.jina},
      {"accountServerSaved", backend.saved},
      {"accountServerDefault", backend.build_default},
      {"accountServerOverridden", backend.overridden},
  };
  // The last argument escapes all non-ASCII characters, so the script is plain ASCII and does not
  // depend on the encoding it is injected with.
  return "window.__TOLVA_CONFIG__=Object.freeze(" + config.dump(-1, ' ', true) + ");";
}

}  // namespace tolva
