// The server's settings: read from a key = value file, each key overridable by
// the environment variable ZENLARK_<KEY in upper case>. Secrets are read from
// files (or their own environment variables) and held as Secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/secret.h"
#include "config/values.h"
#include "core/result.h"

namespace tolva::server {

struct Upstream {
  std::string base_url;  // https, or http on loopback; no trailing "/"
  Secret key;            // empty when no key file is set
};

// Per-user limits of one kind; empty = unlimited. Users may have overrides in the store.
struct QuotaDefaults {
  std::optional<std::int64_t> per_minute;
  std::optional<std::int64_t> per_day;
};

struct Config {
  config::ListenAddress listen{"127.0.0.1", 8080};
  std::string public_url = "http://127.0.0.1:8080";
  std::string database = "zenlark.sqlite3";

  Upstream anthropic{"https://api.anthropic.com", {}};
  Upstream groq{"https://api.groq.com/openai/v1", {}};
  Upstream supadata{"https://api.supadata.ai/v1", {}};

  std::string smtp_url;  // empty: e-mail sign-in is off
  std::string smtp_from;
  Secret smtp_password;

  std::string oidc_issuer = "https://accounts.google.com";
  std::string oidc_client_id;  // empty: Google sign-in is off
  Secret oidc_client_secret;

  std::vector<std::string> allow;  // addresses and @domains; empty = anyone
  std::vector<std::string> cors_origins{"tolva://localhost", "https://tolva.localhost"};
  // Behind a reverse proxy the socket's peer is the proxy: take the client's address
  // from the X-Forwarded-For entry the proxy added. Off, a client could name any address.
  bool trust_forwarded_for = false;

  std::uint64_t max_header = 16 * 1024;
  std::uint64_t max_body = 1024 * 1024;
  std::uint64_t messages_max_body = 32 * 1024 * 1024;
  std::uint64_t transcribe_max_body = 25 * 1024 * 1024;
  std::chrono::milliseconds read_timeout{30'000};
  std::chrono::milliseconds write_timeout{60'000};
  std::chrono::milliseconds shutdown_grace{10'000};
  std::chrono::milliseconds session_lifetime{365LL * 86'400'000};  // a hard cap; idle ends it sooner
  std::chrono::milliseconds session_idle{30LL * 86'400'000};
  unsigned threads = 4;

  // TLS served by the server itself; both empty: plain HTTP (behind a TLS proxy).
  std::string tls_cert_file;
  std::string tls_key_file;

  // E-mail codes.
  std::chrono::milliseconds code_lifetime{10 * 60'000};
  unsigned code_max_wrong = 5;
  std::chrono::milliseconds code_interval{60'000};  // between two codes to one address
  unsigned codes_per_hour = 5;                      // per address
  unsigned sign_ins_per_client_hour = 30;           // code requests and checks per client address
  std::chrono::milliseconds login_state_lifetime{10 * 60'000};

  // The AI proxy.
  std::string anthropic_version = "2023-06-01";
  std::vector<std::string> models{"claude-sonnet-4-6", "claude-opus-4-7", "claude-haiku-4-5"};
  std::vector<std::string> anthropic_betas;  // values clients may pass in anthropic-beta
  std::uint64_t max_tokens_cap = 8192;
  std::chrono::milliseconds transcript_cache{7LL * 86'400'000};

  // Quota defaults, per user.
  QuotaDefaults quota_ai_requests{30, 500};
  QuotaDefaults quota_ai_tokens{200'000, 2'000'000};
  QuotaDefaults quota_transcription_seconds{600, 3600};
  QuotaDefaults quota_transcripts{10, 100};
};

// Looks up an environment variable; std::nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup process_environment();

// Reads the file (when given), applies the environment over it, reads the secret
// files and checks every value. Errors are sentences naming the key.
Result<Config> load_config(const std::optional<std::filesystem::path>& file, const EnvLookup& env);

// One line per setting for the start-up log; secrets appear only as "set"/"not set".
std::vector<std::string> describe(const Config& config);

}  // namespace tolva::server
