// zenlark-server as a process: start-up line, /healthz, SIGTERM, bad settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "process.h"
#include "test_server.h"
#include "tls_files.h"

namespace tolva::server::http {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::Process;
using testing::request_text;

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zenlark-exe-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Executable, ServesHealthAndStopsOnSigterm) {
  std::ofstream(dir_ / "anthropic.key") << "sk-ant-process-secret\n";
  std::ofstream(dir_ / "server.conf") << "listen = 127.0.0.1:9\nanthropic_key_file = "
                                      << (dir_ / "anthropic.key").string() << "\n";
  Process server({"--config", (dir_ / "server.conf").string()}, {"ZENLARK_LISTEN=127.0.0.1:0", "SPDLOG_LEVEL=info"});
  const std::string port = server.wait_for(std::regex(R"(Listening on http://127\.0\.0\.1:(\d+)$)"));
  ASSERT_FALSE(port.empty()) << server.log();

  Client client(static_cast<std::uint16_t>(std::stoi(port)));
  client.send(request_text("GET", "/healthz"));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body(), R"({"status":"ok"})");
  const std::string id((*response)["request-id"]);
  EXPECT_FALSE(server.wait_for(std::regex(id + " GET /healthz 200")).empty()) << server.log();

  server.signal(SIGTERM);
  EXPECT_TRUE(client.wait_closed());  // the idle keep-alive connection is ended
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
  EXPECT_NE(server.log().find("anthropic: https://api.anthropic.com, key set"), std::string::npos);
  EXPECT_EQ(server.log().find("sk-ant-process-secret"), std::string::npos) << server.log();
}

TEST_F(Executable, BadSettingsExitWithCodeTwoAndASentence) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string sentence;
  };
  const std::vector<Case> cases{
      {{"--config", "/nonexistent/zenlark.conf"}, {}, "Can't read the config file /nonexistent/zenlark.conf."},
      {{}, {"ZENLARK_ANTHROPIC_BASE_URL=http://api.example"}, "anthropic_base_url must be an https:// address"},
      {{}, {"ZENLARK_MAX_BODY=huge"}, "max_body: \"huge\" is not a size"},
      {{"--frobnicate"}, {}, "\"--frobnicate\" is not an option this server knows."},
  };
  for (const auto& c : cases) {
    Process server(c.args, c.env);
    EXPECT_EQ(server.wait_exit(), 2) << server.log();
    EXPECT_NE(server.log().find(c.sentence), std::string::npos) << server.log();
  }
}

TEST_F(Executable, AnAddressInUseIsASentenceNotACrash) {
  Process first({}, {"ZENLARK_LISTEN=127.0.0.1:0"});
  const std::string port = first.wait_for(std::regex(R"(Listening on http://127\.0\.0\.1:(\d+)$)"));
  ASSERT_FALSE(port.empty()) << first.log();
  Process second({}, {"ZENLARK_LISTEN=127.0.0.1:" + port});
  EXPECT_EQ(second.wait_exit(), 1) << second.log();
  EXPECT_NE(second.log().find("Can't listen on 127.0.0.1:" + port), std::string::npos) << second.log();
}

TEST_F(Executable, ServesHttpsFromTheCertificateFiles) {
  const auto files = testing::make_tls_files(dir_);
  Process server({}, {"ZENLARK_LISTEN=127.0.0.1:0", "ZENLARK_TLS_CERT_FILE=" + files.certificate.string(),
                      "ZENLARK_TLS_KEY_FILE=" + files.key.string()});
  const std::string port = server.wait_for(std::regex(R"(Listening on https://127\.0\.0\.1:(\d+)$)"));
  ASSERT_FALSE(port.empty()) << server.log();

  Client client(static_cast<std::uint16_t>(std::stoi(port)), testing::TlsTrust{files.certificate});
  client.send(request_text("GET", "/healthz"));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body(), R"({"status":"ok"})");
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.log();
}

TEST_F(Executable, AnUnusableCertificateOrKeyExitsTwoBeforeListening) {
  const auto files = testing::make_tls_files(dir_);
  struct Case {
    fs::path certificate;
    fs::path key;
    std::string sentence;
  };
  const std::vector<Case> cases{
      {files.certificate, files.other_key,
       "Can't serve TLS: tls_key_file: " + files.other_key.string() + " is not the key of the certificate in " +
           files.certificate.string() + "."},
      {files.certificate, files.not_pem,
       "tls_key_file: " + files.not_pem.string() + " is not a usable PEM private key"},
      {dir_ / "missing.crt", files.key,
       "tls_cert_file: the file " + (dir_ / "missing.crt").string() + " can't be read."},
  };
  for (const auto& c : cases) {
    Process server({}, {"ZENLARK_LISTEN=127.0.0.1:0", "ZENLARK_TLS_CERT_FILE=" + c.certificate.string(),
                        "ZENLARK_TLS_KEY_FILE=" + c.key.string()});
    EXPECT_EQ(server.wait_exit(), 2) << server.log();
    EXPECT_NE(server.log().find(c.sentence), std::string::npos) << server.log();
    EXPECT_EQ(server.log().find("Listening on"), std::string::npos) << server.log();
  }
}

}  // namespace
}  // namespace tolva::server::http
