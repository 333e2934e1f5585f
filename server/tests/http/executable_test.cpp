// zenlark-server as a process: start-up line, /healthz, SIGTERM, bad settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "test_server.h"

namespace tolva::server::http {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::request_text;

// The process with its stderr on a pipe; killed and reaped on destruction.
class Process {
 public:
  Process(std::vector<std::string> args, std::vector<std::string> env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Can't make a pipe.");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZENLARK_SERVER_BINARY));
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    err_ = fds[0];
  }
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }

  // Reads stderr until `pattern` matches a line; the first group, or "" at EOF/time-out.
  std::string wait_for(const std::regex& pattern) {
    for (;;) {
      std::smatch match;
      std::size_t start = 0;
      for (auto end = log_.find('\n'); end != std::string::npos; start = end + 1, end = log_.find('\n', start)) {
        const std::string line = log_.substr(start, end - start);
        if (std::regex_search(line, match, pattern)) return match.size() > 1 ? match[1].str() : line;
      }
      if (!read_more()) return {};
    }
  }
  // Waits for the exit; the exit code, or -1 when killed by a signal.
  int wait_exit() {
    while (read_more()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int number) { ::kill(pid_, number); }
  const std::string& log() const { return log_; }

 private:
  bool read_more() {
    pollfd p{err_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(testing::kFailureLimit).count())) <= 0) return false;
    char chunk[4096];
    const auto n = ::read(err_, chunk, sizeof chunk);
    if (n <= 0) return false;
    log_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int err_ = -1;
  std::string log_;
};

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

}  // namespace
}  // namespace tolva::server::http
