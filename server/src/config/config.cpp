#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace tolva::server {
namespace {

using Settings = std::map<std::string, std::string>;

// Every key a file may hold. Secret values themselves are never keys: a file
// names the file holding them (the *_file keys).
const std::vector<std::string>& known_keys() {
  static const std::vector<std::string> keys{"listen",
                                             "public_url",
                                             "database",
                                             "anthropic_base_url",
                                             "anthropic_key_file",
                                             "groq_base_url",
                                             "groq_key_file",
                                             "supadata_base_url",
                                             "supadata_key_file",
                                             "smtp_url",
                                             "smtp_from",
                                             "smtp_password_file",
                                             "oidc_issuer",
                                             "oidc_client_id",
                                             "oidc_client_secret_file",
                                             "allow",
                                             "cors_origins",
                                             "max_header",
                                             "max_body",
                                             "messages_max_body",
                                             "transcribe_max_body",
                                             "read_timeout",
                                             "write_timeout",
                                             "shutdown_grace",
                                             "session_lifetime",
                                             "session_idle",
                                             "threads"};
  return keys;
}

std::string env_name(const std::string& key) {
  std::string name = "ZENLARK_" + key;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

bool is_known(const std::string& key) {
  const auto& keys = known_keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

Result<Settings> read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return fail("Can't read the config file " + path.string() + ".");
  Settings settings;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    const auto where = path.string() + " line " + std::to_string(number);
    const auto equals = text.find('=');
    if (equals == std::string::npos) return fail(where + " is not of the form key = value.");
    const std::string key = trim(std::string_view(text).substr(0, equals));
    std::string value = trim(std::string_view(text).substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key == "anthropic_key" || key == "groq_key" || key == "supadata_key" || key == "smtp_password" ||
        key == "oidc_client_secret") {
      return fail(where + ": put the secret in a file and name it with " + key + "_file.");
    }
    if (!is_known(key)) return fail(where + ": \"" + key + "\" is not a setting this server knows.");
    settings[key] = value;
  }
  return settings;
}

Result<Secret> read_secret(const Settings& settings, const std::string& key, const EnvLookup& env) {
  // ZENLARK_ANTHROPIC_KEY and the like hold the secret itself; they win over a file.
  const std::string direct = key.substr(0, key.size() - std::string("_file").size());
  if (auto value = env(env_name(direct)); value && !value->empty()) return Secret(trim(*value));
  const auto it = settings.find(key);
  if (it == settings.end() || it->second.empty()) return Secret();
  std::ifstream in(it->second, std::ios::binary);
  if (!in) return fail(key + ": can't read the file " + it->second + ".");
  std::ostringstream content;
  content << in.rdbuf();
  std::string value = trim(content.str());
  if (value.empty()) return fail(key + ": the file " + it->second + " is empty.");
  return Secret(std::move(value));
}

// Upstreams carry keys and user data, so plain http is only allowed to this machine.
Result<std::string> secure_url(const std::string& key, const std::string& text, bool allow_empty) {
  if (text.empty()) {
    if (allow_empty) return text;
    return fail(key + " must not be empty.");
  }
  auto url = config::parse_url(text);
  if (!url) return fail(key + ": " + url.error());
  if (!url->user.empty()) return fail(key + " must not name a user; keys come from the secret files.");
  if (url->scheme == "https" || (url->scheme == "http" && config::is_loopback_host(url->host))) {
    std::string out = text;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }
  return fail(key + " must be an https:// address (plain http only to loopback); \"" + text + "\" is not.");
}

Result<void> check_smtp(const std::string& text) {
  if (text.empty()) return {};
  auto url = config::parse_url(text);
  if (!url) return fail("smtp_url: " + url.error());
  if (url->scheme == "smtps") return {};
  if (url->scheme != "smtp") return fail("smtp_url must start with smtp:// or smtps://; \"" + text + "\" does not.");
  if (url->rest.find("starttls") != std::string::npos || config::is_loopback_host(url->host)) return {};
  return fail("smtp_url must use smtps:// or smtp://…?starttls (plain smtp only to loopback); \"" + text +
              "\" does not.");
}

template <typename T, typename Parse>
Result<void> apply(const Settings& settings, const std::string& key, T& target, Parse parse) {
  const auto it = settings.find(key);
  if (it == settings.end()) return {};
  auto value = parse(it->second);
  if (!value) return fail(key + ": " + value.error());
  target = *value;
  return {};
}

Result<void> build(const Settings& s, const EnvLookup& env, Config& c) {
  const auto text = [&](const std::string& key, std::string& target) {
    if (auto it = s.find(key); it != s.end()) target = it->second;
  };
  text("public_url", c.public_url);
  text("database", c.database);
  text("anthropic_base_url", c.anthropic.base_url);
  text("groq_base_url", c.groq.base_url);
  text("supadata_base_url", c.supadata.base_url);
  text("smtp_url", c.smtp_url);
  text("smtp_from", c.smtp_from);
  text("oidc_issuer", c.oidc_issuer);
  text("oidc_client_id", c.oidc_client_id);
  if (auto it = s.find("allow"); it != s.end()) c.allow = config::parse_list(it->second);
  if (auto it = s.find("cors_origins"); it != s.end()) c.cors_origins = config::parse_list(it->second);

  std::vector<Result<void>> steps;
  steps.push_back(apply(s, "listen", c.listen, config::parse_listen));
  for (const auto* key : {"max_header", "max_body", "messages_max_body", "transcribe_max_body"}) {
    std::uint64_t* target = std::string(key) == "max_header"          ? &c.max_header
                            : std::string(key) == "max_body"          ? &c.max_body
                            : std::string(key) == "messages_max_body" ? &c.messages_max_body
                                                                      : &c.transcribe_max_body;
    steps.push_back(apply(s, key, *target, config::parse_size));
  }
  steps.push_back(apply(s, "read_timeout", c.read_timeout, config::parse_duration));
  steps.push_back(apply(s, "write_timeout", c.write_timeout, config::parse_duration));
  steps.push_back(apply(s, "shutdown_grace", c.shutdown_grace, config::parse_duration));
  steps.push_back(apply(s, "session_lifetime", c.session_lifetime, config::parse_duration));
  steps.push_back(apply(s, "session_idle", c.session_idle, config::parse_duration));
  steps.push_back(apply(s, "threads", c.threads, [](const std::string& v) { return config::parse_count(v, 1, 256); }));
  for (auto& step : steps) {
    if (!step) return step;
  }
  if (c.max_header < 1024) return fail("max_header must be at least 1K.");
  if (c.read_timeout.count() == 0 || c.write_timeout.count() == 0) {
    return fail("read_timeout and write_timeout must be longer than zero.");
  }
  if (c.session_lifetime.count() == 0 || c.session_idle.count() == 0) {
    return fail("session_lifetime and session_idle must be longer than zero.");
  }

  for (auto [key, target, allow_empty] :
       {std::tuple{"public_url", &c.public_url, false}, std::tuple{"anthropic_base_url", &c.anthropic.base_url, false},
        std::tuple{"groq_base_url", &c.groq.base_url, false},
        std::tuple{"supadata_base_url", &c.supadata.base_url, false},
        std::tuple{"oidc_issuer", &c.oidc_issuer, true}}) {
    auto url = secure_url(key, *target, allow_empty);
    if (!url) return fail(url.error());
    *target = *url;
  }
  if (auto smtp = check_smtp(c.smtp_url); !smtp) return smtp;
  for (const auto& origin : c.cors_origins) {
    if (origin.find("://") == std::string::npos || origin.back() == '/') {
      return fail("cors_origins: \"" + origin + "\" is not an origin such as https://app.example.");
    }
  }

  for (auto [key, target] :
       {std::pair{"anthropic_key_file", &c.anthropic.key}, std::pair{"groq_key_file", &c.groq.key},
        std::pair{"supadata_key_file", &c.supadata.key}, std::pair{"smtp_password_file", &c.smtp_password},
        std::pair{"oidc_client_secret_file", &c.oidc_client_secret}}) {
    auto secret = read_secret(s, key, env);
    if (!secret) return fail(secret.error());
    *target = std::move(*secret);
  }
  return {};
}

}  // namespace

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Result<Config> load_config(const std::optional<std::filesystem::path>& file, const EnvLookup& env) {
  Settings settings;
  if (file) {
    auto read = read_file(*file);
    if (!read) return fail(read.error());
    settings = std::move(*read);
  }
  for (const auto& key : known_keys()) {
    if (auto value = env(env_name(key))) settings[key] = trim(*value);
  }
  Config config;
  if (auto built = build(settings, env, config); !built) return fail(built.error());
  return config;
}

std::vector<std::string> describe(const Config& c) {
  const auto secret = [](const Secret& s) { return std::string(s.empty() ? "not set" : "set"); };
  const auto join = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out.empty() ? std::string("(none)") : out;
  };
  return {
      "listen: " + c.listen.host + ":" + std::to_string(c.listen.port),
      "public_url: " + c.public_url,
      "database: " + (c.database.rfind("postgres", 0) == 0 ? std::string("(a PostgreSQL URL)") : c.database),
      "anthropic: " + c.anthropic.base_url + ", key " + secret(c.anthropic.key),
      "groq: " + c.groq.base_url + ", key " + secret(c.groq.key),
      "supadata: " + c.supadata.base_url + ", key " + secret(c.supadata.key),
      "smtp: " + (c.smtp_url.empty() ? std::string("off") : "on") + ", password " + secret(c.smtp_password),
      "oidc: " + c.oidc_issuer + (c.oidc_client_id.empty() ? ", off" : ", client " + c.oidc_client_id) + ", secret " +
          secret(c.oidc_client_secret),
      "allow: " + (c.allow.empty() ? std::string("anyone") : join(c.allow)),
      "cors_origins: " + join(c.cors_origins),
  };
}

}  // namespace tolva::server
