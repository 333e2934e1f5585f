// Base addresses of the outside services. Defaults are build settings; each can be
// overridden at run time by an environment variable (self-hosting, tests).
#pragma once

#include <functional>
#include <optional>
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

// The build setting for the service backend.
std::string default_backend_base_url();
// TOLVA_BACKEND_BASE_URL when it is set and usable (the rule above), else nullopt.
std::optional<std::string> backend_override_from_env(const EnvReader& env);

// Where the backend address came from, for the settings' account server field.
struct BackendChoice {
  std::string saved;          // the user's saved address, "" when none
  std::string build_default;  // the build setting
  bool overridden = false;    // TOLVA_BACKEND_BASE_URL is in force
};

// "scheme://host[:port]" of an absolute address, lower-cased; empty when malformed.
std::string origin_of(const std::string& url);

// Whether this is a development build (CMake option TOLVA_DEV_SERVER), whose pages may
// reach the UI's development server.
bool dev_server_build();

// The content security policy both windows are served with; the development server's
// origins only when `allow_dev_server`.
std::string content_security_policy(const ServiceAddresses& addresses, bool allow_dev_server = dev_server_build());

// Script run before any page script: hands the page its configuration.
std::string page_config_script(const ServiceAddresses& addresses, const std::string& window_label,
                               const BackendChoice& backend = {});

}  // namespace tolva
