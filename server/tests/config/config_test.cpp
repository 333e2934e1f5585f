#include "config/config.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <map>
#include <sstream>

namespace tolva::server {
namespace {

namespace fs = std::filesystem;

// A secret handed to a log call or a reply by mistake must not compile.
static_assert(!fmt::is_formattable<Secret>::value);
static_assert(!std::is_convertible_v<Secret, std::string>);

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zenlark-config-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path) << text;
    return path;
  }
  EnvLookup env() const {
    return [this](const std::string& name) -> std::optional<std::string> {
      if (auto it = env_.find(name); it != env_.end()) return it->second;
      return std::nullopt;
    };
  }
  Result<Config> load(const std::string& file_text) { return load_config(write("server.conf", file_text), env()); }

  fs::path dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(ConfigTest, DefaultsWithoutFileOrEnvironment) {
  auto config = load_config(std::nullopt, env());
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->listen.host, "127.0.0.1");
  EXPECT_EQ(config->cors_origins, (std::vector<std::string>{"tolva://localhost", "https://tolva.localhost"}));
  EXPECT_EQ(config->session_lifetime, std::chrono::hours(24 * 365));
  EXPECT_EQ(config->session_idle, std::chrono::hours(24 * 30));
  EXPECT_EQ(config->messages_max_body, 32u * 1024 * 1024);
  EXPECT_EQ(config->oidc_issuer, "https://accounts.google.com");
  EXPECT_TRUE(config->allow.empty());
  EXPECT_TRUE(config->anthropic.key.empty());
}

TEST_F(ConfigTest, EnvironmentOverridesTheFile) {
  env_["ZENLARK_LISTEN"] = "[::1]:0";
  env_["ZENLARK_ALLOW"] = "";
  env_["ZENLARK_SESSION_IDLE"] = "12h";
  auto config = load(
      "# comment\n"
      "listen = 127.0.0.1:9000\n"
      "public_url = https://accounts.example/\n"
      "allow = a@b.example, @team.example\n"
      "session_idle = 7d\n"
      "session_lifetime = 90d\n"
      "max_body = 64K\n"
      "cors_origins = \"https://one.example https://two.example\"\n");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->listen.host, "::1");
  EXPECT_EQ(config->listen.port, 0);
  EXPECT_EQ(config->public_url, "https://accounts.example");  // trailing "/" dropped
  EXPECT_TRUE(config->allow.empty());                         // set but empty in the environment: anyone
  EXPECT_EQ(config->session_idle, std::chrono::hours(12));
  EXPECT_EQ(config->session_lifetime, std::chrono::hours(24 * 90));
  EXPECT_EQ(config->max_body, 64u * 1024);
  EXPECT_EQ(config->cors_origins, (std::vector<std::string>{"https://one.example", "https://two.example"}));
}

TEST_F(ConfigTest, SecretsComeFromFilesOrTheirVariableAndNeverReachTheLog) {
  const auto key_file = write("anthropic.key", "sk-ant-file-secret-123\n");
  const auto smtp_file = write("smtp.pass", "smtp-pass-456");
  env_["ZENLARK_GROQ_KEY"] = "gsk-env-secret-789";
  env_["ZENLARK_OIDC_CLIENT_SECRET_FILE"] = write("oidc.secret", "oidc-secret-000").string();
  env_["ZENLARK_DATABASE"] = "postgresql://zen:db-pass-111@db.example/zen";

  std::ostringstream captured;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  auto config = load("anthropic_key_file = " + key_file.string() + "\nsmtp_password_file = " + smtp_file.string() +
                     "\noidc_client_id = zen-client\n");
  ASSERT_TRUE(config) << config.error();
  for (const auto& line : describe(*config)) spdlog::info("{}", line);
  spdlog::set_default_logger(previous);

  EXPECT_EQ(config->anthropic.key.reveal(), "sk-ant-file-secret-123");  // trailing newline trimmed
  EXPECT_EQ(config->smtp_password.reveal(), "smtp-pass-456");
  EXPECT_EQ(config->groq.key.reveal(), "gsk-env-secret-789");
  EXPECT_EQ(config->oidc_client_secret.reveal(), "oidc-secret-000");
  EXPECT_TRUE(config->supadata.key.empty());
  const std::string log = captured.str();
  EXPECT_NE(log.find("anthropic: https://api.anthropic.com, key set"), std::string::npos) << log;
  EXPECT_NE(log.find("supadata: https://api.supadata.ai/v1, key not set"), std::string::npos) << log;
  for (const char* secret : {"sk-ant-file-secret", "smtp-pass-456", "gsk-env-secret", "oidc-secret-000", "db-pass"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked into: " << log;
  }
}

TEST_F(ConfigTest, RefusalsAreSentencesNamingTheKey) {
  struct Case {
    std::string file;
    std::string expected;  // a part of the sentence
  };
  const std::vector<Case> cases{
      {"anthropic_base_url = http://api.anthropic.com\n", "anthropic_base_url must be an https:// address"},
      {"groq_base_url = ftp://127.0.0.1/x\n", "groq_base_url must be an https:// address"},
      {"oidc_issuer = http://accounts.example\n", "oidc_issuer must be an https:// address"},
      {"public_url = http://10.0.0.1:8080\n", "public_url must be an https:// address"},
      {"supadata_base_url = https://user:pw-inline@api.example\n", "carries a password"},
      {"supadata_base_url = https://user@api.example\n", "supadata_base_url must not name a user"},
      {"smtp_url = smtps://mailer:pw-inline@mail.example\n", "carries a password"},
      {"smtp_url = smtp://mail.example:25\n", "smtp_url must use smtps://"},
      {"smtp_url = http://127.0.0.1:25\n", "smtp_url must start with smtp://"},
      {"listen = localhost\n", "is not a listen address"},
      {"listen = 127.0.0.1:70000\n", "is not a listen address"},
      {"max_body = lots\n", "max_body: \"lots\" is not a size"},
      {"max_body = 99999999999999999999\n", "max_body: \"99999999999999999999\" is not a size"},
      {"read_timeout = 5 parsecs\n", "read_timeout: \"5 parsecs\" is not a duration"},
      {"read_timeout = 0\n", "must be longer than zero"},
      {"threads = 0\n", "threads: \"0\" is not a whole number from 1 to 256"},
      {"lisen = 127.0.0.1:1\n", "\"lisen\" is not a setting this server knows"},
      {"just words\n", "line 1 is not of the form key = value"},
      {"anthropic_key = sk-ant-inline\n", "put the secret in a file"},
      {"groq_key_file = /nonexistent/zenlark/key\n", "groq_key_file: can't read the file"},
      {"cors_origins = https://app.example/\n", "is not an origin"},
      {"tls_cert_file = /etc/zenlark/cert.pem\n", "tls_cert_file and tls_key_file go together"},
      {"quota_ai_tokens_per_day = many\n", "quota_ai_tokens_per_day: expected a whole number"},
      {"models = ,\n", "models must name at least one model"},
      {"code_max_wrong = 0\n", "code_max_wrong: \"0\" is not a whole number"},
      {"trust_forwarded_for = maybe\n", "trust_forwarded_for: expected true or false"},
  };
  for (const auto& c : cases) {
    auto config = load(c.file);
    ASSERT_FALSE(config) << c.file;
    EXPECT_NE(config.error().find(c.expected), std::string::npos) << c.file << " gave: " << config.error();
    EXPECT_EQ(config.error().back(), '.') << config.error();
    for (const char* secret : {"sk-ant-inline", "pw-inline"}) {
      EXPECT_EQ(config.error().find(secret), std::string::npos) << config.error();
    }
  }
}

TEST_F(ConfigTest, LimitsAndListsOfTheProxyAndSignIn) {
  auto config = load(
      "models = claude-a, claude-b\n"
      "anthropic_betas = beta-1\n"
      "max_tokens_cap = 4K\n"
      "quota_ai_requests_per_minute = none\n"
      "quota_ai_requests_per_day = 12\n"
      "quota_transcription_seconds_per_day = unlimited\n"
      "code_lifetime = 5m\n"
      "trust_forwarded_for = yes\n");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->models, (std::vector<std::string>{"claude-a", "claude-b"}));
  EXPECT_EQ(config->anthropic_betas, (std::vector<std::string>{"beta-1"}));
  EXPECT_EQ(config->max_tokens_cap, 4096u);
  EXPECT_EQ(config->quota_ai_requests.per_minute, std::nullopt);
  EXPECT_EQ(config->quota_ai_requests.per_day, 12);
  EXPECT_EQ(config->quota_transcription_seconds.per_day, std::nullopt);
  EXPECT_EQ(config->quota_transcription_seconds.per_minute, 600);  // the default stays
  EXPECT_EQ(config->code_lifetime, std::chrono::minutes(5));
  EXPECT_TRUE(config->trust_forwarded_for);
}

TEST_F(ConfigTest, LoopbackUpstreamsMayUsePlainHttp) {
  auto config = load(
      "anthropic_base_url = http://127.0.0.1:4100\n"
      "groq_base_url = http://[::1]:4101/openai/v1\n"
      "supadata_base_url = http://localhost:4102/v1\n"
      "oidc_issuer = http://127.0.0.1:4103\n"
      "smtp_url = smtp://mailer@127.0.0.1:2525\n");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->smtp_url, "smtp://mailer@127.0.0.1:2525");
  EXPECT_EQ(config->groq.base_url, "http://[::1]:4101/openai/v1");
}

TEST_F(ConfigTest, SmtpRelaysWithTlsOrStarttls) {
  for (const std::string url : {"smtps://mailer@mail.example:465", "smtp://mailer@mail.example:587?starttls"}) {
    auto config = load("smtp_url = " + url + "\n");
    ASSERT_TRUE(config) << url << ": " << config.error();
    EXPECT_EQ(config->smtp_url, url);
  }
}

TEST_F(ConfigTest, EmptySecretFileIsRefused) {
  const auto empty = write("empty.key", "\n");
  auto config = load("supadata_key_file = " + empty.string() + "\n");
  ASSERT_FALSE(config);
  EXPECT_NE(config.error().find("is empty"), std::string::npos) << config.error();
}

TEST(ConfigValues, SizesAndDurations) {
  EXPECT_EQ(*config::parse_size("25M"), 25u * 1024 * 1024);
  EXPECT_EQ(*config::parse_size("1g"), 1024u * 1024 * 1024);
  EXPECT_EQ(*config::parse_size("512"), 512u);
  EXPECT_FALSE(config::parse_size("-1"));
  EXPECT_FALSE(config::parse_size("M"));
  EXPECT_EQ(*config::parse_duration("250ms"), std::chrono::milliseconds(250));
  EXPECT_EQ(*config::parse_duration("30"), std::chrono::seconds(30));
  EXPECT_EQ(*config::parse_duration("10m"), std::chrono::minutes(10));
  EXPECT_FALSE(config::parse_duration("99999999999d"));
}

}  // namespace
}  // namespace tolva::server
