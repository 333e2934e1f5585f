// Base addresses of the outside services. Defaults are build settings; each can be
// overridden at run time by an environment variable (self-hosting, tests).
#pragma once

#include <functional>
#include <string>

namespace tolva {

struct ServiceAddresses {
  std::string anthropic;
  std::string groq;
  std::string backend;
  std::string supadata;
  std::string jina;
};

using EnvReader = std::function<const char*(const char*)>;

// Overrides: TOLVA_ANTHROPIC_BASE_URL, TOLVA_GROQ_BASE_URL, TOLVA_BACKEND_BASE_URL,
// TOLVA_SUPADATA_BASE_URL, TOLVA_JINA_BASE_URL. A value that is not an absolute
// http(s) address is ignored (the default stays). Trailing slashes are removed.
ServiceAddresses service_addresses_from_env(const EnvReader& env);

// "scheme://host[:port]" of an absolute address, lower-cased; empty when malformed.
std::string origin_of(const std::string& url);

// The content security policy both windows are served with.
std::string content_security_policy(const ServiceAddresses& addresses);

// Script run before any page script: hands the page its configuration.
std::string page_config_script(const ServiceAddresses& addresses, const std::string& window_label);

}  // namespace tolva
