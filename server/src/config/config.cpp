/*
 * Builds the server's Config from an optional key = value file and the environment, and describes
 * it for people. load_config reads the file into a map of texts, lays the ZENLARK_ variables over
 * it and passes the map to build, which parses each value over the defaults, checks the result and
 * reads the secrets last. Any error ends the loading with a message that names the setting, so a
 * caller gets a complete Config or none. A new setting needs its key in known_keys as well as a
 * line in build.
 */
#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace tolva::server {
namespace {

using Settings = std::map<std::string, std::string>;

// Every key a file may hold. Secret values themselves are never keys: a file
// names the file holding them (the *_file keys).
const std::vector<std::string>& known_keys() {
  // This list serves twice: read_file refuses any key that isn't in it, and load_config looks up
  // one environment variable for each entry. A key that build reads but this list lacks could not
  // be set from either side.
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
                                             "trust_forwarded_for",
                                             "max_header",
                                             "max_body",
                                             "messages_max_body",
                                             "transcribe_max_body",
                                             "read_timeout",
                                             "write_timeout",
                                             "shutdown_grace",
                                             "session_lifetime",
                                             "session_idle",
                                             "threads",
                                             "tls_cert_file",
                                             "tls_key_file",
                                             "code_lifetime",
                                             "code_max_wrong",
                                             "code_interval",
                                             "codes_per_hour",
                                             "sign_ins_per_client_hour",
                                             "login_state_lifetime",
                                             "anthropic_version",
                                             "models",
                                             "anthropic_betas",
                                             "max_tokens_cap",
                                             "transcript_cache",
                                             "quota_ai_requests_per_minute",
                                             "quota_ai_requests_per_day",
                                             "quota_ai_tokens_per_minute",
                                             "quota_ai_tokens_per_day",
                                             "quota_transcription_seconds_per_minute",
                                             "quota_transcription_seconds_per_day",
                                             "quota_transcripts_per_minute",
                                             "quota_transcripts_per_day"};
  return keys;
}

std::string env_name(const std::string& key) {
  // So smtp_url is looked up as ZENLARK_SMTP_URL.
  std::string name = "ZENLARK_" + key;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks has no first character to start from, and comes back empty.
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
  // Blank lines and comments are counted too, so the number in a message matches what an editor
  // shows.
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = trim(line);
    // '#' starts a comment only at the beginning of a line; after a value it is part of that
    // value.
    if (text.empty() || text.front() == '#') continue;
    const auto where = path.string() + " line " + std::to_string(number);
    // Split at the first '=', so a value may hold more of them: a = b=c gives the key a and the
    // value b=c.
    const auto equals = text.find('=');
    if (equals == std::string::npos) return fail(where + " is not of the form key = value.");
    const std::string key = trim(std::string_view(text).substr(0, equals));
    std::string value = trim(std::string_view(text).substr(equals + 1));
    // Removes one pair of quotes, after trimming, so blanks inside the quotes survive: " x " in
    // quotes keeps both spaces. The size test stops a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // These names are not in known_keys and would be refused below anyway; testing them first
    // gives a message that says where the secret belongs. The message leaves out the value.
    if (key == "anthropic_key" || key == "groq_key" || key == "supadata_key" || key == "smtp_password" ||
        key == "oidc_client_secret") {
      return fail(where + ": put the secret in a file and name it with " + key + "_file.");
    }
    if (!is_known(key)) return fail(where + ": \"" + key + "\" is not a setting this server knows.");
    // When a key appears twice, the later line wins.
    settings[key] = value;
  }
  return settings;
}

// Finds one secret, looking at the environment first and then at the file named by the setting.
// `key` must end in "_file", since that many characters are cut off to get the name of the direct
// variable: groq_key_file gives groq_key, and so ZENLARK_GROQ_KEY.
Result<Secret> read_secret(const Settings& settings, const std::string& key, const EnvLookup& env) {
  // ZENLARK_ANTHROPIC_KEY and the like hold the secret itself; they win over a file.
  const std::string direct = key.substr(0, key.size() - std::string("_file").size());
  if (auto value = env(env_name(direct)); value && !value->empty()) return Secret(trim(*value));
  const auto it = settings.find(key);
  // Naming no file is not an error: the secret stays empty, which describe reports as "not set".
  if (it == settings.end() || it->second.empty()) return Secret();
  std::ifstream in(it->second, std::ios::binary);
  if (!in) return fail(key + ": can't read the file " + it->second + ".");
  std::ostringstream content;
  content << in.rdbuf();
  // Trimming drops the newline that editors leave at the end of a file, which would otherwise
  // become part of the key.
  std::string value = trim(content.str());
  // A file that is named but holds nothing is taken for a mistake, unlike a setting that is left
  // out.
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
  // Tested before the last message of this function, which quotes the whole address.
  if (!url->user.empty()) return fail(key + " must not name a user; keys come from the secret files.");
  if (url->scheme == "https" || (url->scheme == "http" && config::is_loopback_host(url->host))) {
    std::string out = text;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }
  return fail(key + " must be an https:// address (plain http only to loopback); \"" + text + "\" is not.");
}

Result<void> check_smtp(const std::string& text) {
  // An empty address is allowed and means that mail is off.
  if (text.empty()) return {};
  auto url = config::parse_url(text);
  if (!url) return fail("smtp_url: " + url.error());
  if (url->scheme == "smtps") return {};
  if (url->scheme != "smtp") return fail("smtp_url must start with smtp:// or smtps://; \"" + text + "\" does not.");
  // Plain smtp passes on either of two grounds: the address mentions starttls, or the host is this
  // machine.
  if (url->rest.find("starttls") != std::string::npos || config::is_loopback_host(url->host)) return {};
  return fail("smtp_url must use smtps:// or smtp://…?starttls (plain smtp only to loopback); \"" + text +
              "\" does not.");
}

Result<bool> parse_switch(std::string_view text) {
  if (text == "true" || text == "yes" || text == "on" || text == "1") return true;
  if (text == "false" || text == "no" || text == "off" || text == "0") return false;
  return fail("expected true or false, not \"" + std::string(text) + "\".");
}

// A limit: a whole number, or "none"/"unlimited" for no limit.
Result<std::optional<std::int64_t>> parse_limit(std::string_view text) {
  if (text == "none" || text == "unlimited") return std::optional<std::int64_t>{};
  auto count = config::parse_size(text);
  if (!count) return fail("expected a whole number or \"none\", not \"" + std::string(text) + "\".");
  // The parser answers an unsigned number. 9223372036854775808 would turn negative in the cast
  // below, so anything above the signed maximum is refused first.
  if (*count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail("the number is too large.");
  return std::optional<std::int64_t>{static_cast<std::int64_t>(*count)};
}

// Parses one setting into `target`. A key that is absent leaves the target at its default, and so
// does a value that fails to parse; the error gets the key in front, so the parsers needn't know
// which setting they read.
template <typename T, typename Parse>
Result<void> apply(const Settings& settings, const std::string& key, T& target, Parse parse) {
  const auto it = settings.find(key);
  if (it == settings.end()) return {};
  auto value = parse(it->second);
  if (!value) return fail(key + ": " + value.error());
  target = *value;
  return {};
}

// Fills `c` in a fixed order: plain texts and lists, parsed values, checks across the settings,
// and finally the secrets. The checks look at `c` and not at the map, so they hold for defaults as
// well. On an error `c` may be half filled and must be dropped, as load_config does.
Result<void> build(const Settings& s, const EnvLookup& env, Config& c) {
  // Copies the text as it is; an absent key keeps the default. Addresses copied this way are
  // checked further down.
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
  if (auto it = s.find("models"); it != s.end()) c.models = config::parse_list(it->second);
  if (auto it = s.find("anthropic_betas"); it != s.end()) c.anthropic_betas = config::parse_list(it->second);
  text("tls_cert_file", c.tls_cert_file);
  text("tls_key_file", c.tls_key_file);
  text("anthropic_version", c.anthropic_version);

  // Each apply runs at once and leaves its result here, so one bad value doesn't stop the others
  // from being parsed. Only the first error is reported, in the order of these lines.
  std::vector<Result<void>> steps;
  steps.push_back(apply(s, "listen", c.listen, config::parse_listen));
  for (const auto* key : {"max_header", "max_body", "messages_max_body", "transcribe_max_body"}) {
    // The last branch takes whatever the earlier ones don't name, so a key added to the list above
    // needs a branch of its own, or it would overwrite transcribe_max_body.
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
  steps.push_back(apply(s, "trust_forwarded_for", c.trust_forwarded_for, parse_switch));
  steps.push_back(apply(s, "code_lifetime", c.code_lifetime, config::parse_duration));
  steps.push_back(apply(s, "code_interval", c.code_interval, config::parse_duration));
  steps.push_back(apply(s, "login_state_lifetime", c.login_state_lifetime, config::parse_duration));
  steps.push_back(apply(s, "transcript_cache", c.transcript_cache, config::parse_duration));
  // Makes a parser with the bounds 1 and `max`, so count(100) asks for a number from 1 to 100 and
  // zero is not in the range.
  const auto count = [](unsigned max) { return [max](const std::string& v) { return config::parse_count(v, 1, max); }; };
  steps.push_back(apply(s, "code_max_wrong", c.code_max_wrong, count(100)));
  steps.push_back(apply(s, "codes_per_hour", c.codes_per_hour, count(1000)));
  steps.push_back(apply(s, "sign_ins_per_client_hour", c.sign_ins_per_client_hour, count(1'000'000)));
  steps.push_back(apply(s, "max_tokens_cap", c.max_tokens_cap, config::parse_size));
  // Four names times two periods make eight settings. The key is put together from parts, for
  // example quota_ + ai_tokens + _per_day, and has to match the spelling in known_keys. `target`
  // is a pointer, so copying the pair still writes into `c`.
  for (auto [name, target] : {std::pair{"ai_requests", &c.quota_ai_requests}, std::pair{"ai_tokens", &c.quota_ai_tokens},
                              std::pair{"transcription_seconds", &c.quota_transcription_seconds},
                              std::pair{"transcripts", &c.quota_transcripts}}) {
    steps.push_back(apply(s, std::string("quota_") + name + "_per_minute", target->per_minute, parse_limit));
    steps.push_back(apply(s, std::string("quota_") + name + "_per_day", target->per_day, parse_limit));
  }
  // Must come before the checks below, which would otherwise judge a default left behind by a
  // value that failed to parse.
  for (auto& step : steps) {
    if (!step) return step;
  }
  // The smallest value let through is 1024 bytes, which is the 1K of the message.
  if (c.max_header < 1024) return fail("max_header must be at least 1K.");
  if (c.read_timeout.count() == 0 || c.write_timeout.count() == 0) {
    return fail("read_timeout and write_timeout must be longer than zero.");
  }
  // With a lifetime of zero, start_session would give a session an expires_at equal to its
  // created_at.
  if (c.session_lifetime.count() == 0 || c.session_idle.count() == 0) {
    return fail("session_lifetime and session_idle must be longer than zero.");
  }

  // Each address is replaced by its checked form without trailing slashes, so later code can
  // append paths. Only oidc_issuer may be empty; the others need a value from the settings or a
  // default.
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
  // True when exactly one of the two is set; both empty means the server doesn't serve TLS itself.
  if (c.tls_cert_file.empty() != c.tls_key_file.empty()) {
    return fail("tls_cert_file and tls_key_file go together: set both to serve TLS, or neither.");
  }
  if (c.models.empty()) return fail("models must name at least one model.");
  if (c.max_tokens_cap == 0) return fail("max_tokens_cap must be more than zero.");
  for (const auto& origin : c.cors_origins) {
    // A browser's Origin header has a scheme and no trailing slash, so an entry of another shape
    // would never match. An empty entry fails the first test, so back() is not called on it.
    if (origin.find("://") == std::string::npos || origin.back() == '/') {
      return fail("cors_origins: \"" + origin + "\" is not an origin such as https://app.example.");
    }
  }

  // Secrets come last, so their files are opened only when all other settings have passed. The
  // keys here are the *_file names, as read_secret expects.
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
  // The value is copied into a string at once, because the storage behind getenv may change when
  // the environment does. A variable that is set but empty comes back as an empty string, not as
  // nullopt.
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// Without a file the settings come from the environment and the defaults alone. The lookup is
// passed in, so a caller can supply variables of its own instead of the process's.
Result<Config> load_config(const std::optional<std::filesystem::path>& file, const EnvLookup& env) {
  Settings settings;
  if (file) {
    auto read = read_file(*file);
    if (!read) return fail(read.error());
    settings = std::move(*read);
  }
  // Runs after the file is read, so a variable wins over the same key in the file, even when it is
  // set to an empty text. Only known names are asked for: a misspelled variable goes unnoticed,
  // while a misspelled key in the file is an error.
  for (const auto& key : known_keys()) {
    if (auto value = env(env_name(key))) settings[key] = trim(*value);
  }
  Config config;
  if (auto built = build(settings, env, config); !built) return fail(built.error());
  return config;
}

// One line of text for each group of settings, fit to be shown: secrets appear only as "set" or
// "not set".
std::vector<std::string> describe(const Config& c) {
  const auto secret = [](const Secret& s) { return std::string(s.empty() ? "not set" : "set"); };
  const auto join = [](const std::vector<std::string>& items) {
    std::string out;
    // The separator goes before each item but the first, so {a, b} gives "a, b".
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out.empty() ? std::string("(none)") : out;
  };
  const auto limits = [](const QuotaDefaults& q) {
    // An absent limit reads "none": 10 per minute with no daily limit comes out as 10/none.
    const auto one = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("none"); };
    return one(q.per_minute) + "/" + one(q.per_day);
  };
  // A database setting that starts with "postgres" is replaced by a fixed text, because such a URL
  // can hold a password; any other value is shown as it is.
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
      std::string("client addresses: ") + (c.trust_forwarded_for ? "from X-Forwarded-For" : "the socket's peer"),
      "tls: " + (c.tls_cert_file.empty() ? std::string("off (behind a TLS proxy)") : c.tls_cert_file),
      "models: " + join(c.models) + ", max_tokens up to " + std::to_string(c.max_tokens_cap),
      "quotas per minute/day: answers " + limits(c.quota_ai_requests) + ", tokens " + limits(c.quota_ai_tokens) +
          ", audio seconds " + limits(c.quota_transcription_seconds) + ", transcripts " +
          limits(c.quota_transcripts),
  };
}

}  // namespace tolva::server
