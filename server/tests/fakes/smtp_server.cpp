#include "fakes/smtp_server.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolva::server::testing {

namespace {

std::string python() {
  // Debian's interpreter carries python3-aiosmtpd; a python3 earlier on PATH may not.
  const char* chosen = std::getenv("ZENLARK_TEST_PYTHON");
  return chosen != nullptr ? chosen : "/usr/bin/python3";
}

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

SmtpServer::SmtpServer(SmtpServerOptions options) : spool_(dir_.path() / "spool") {
  std::filesystem::create_directory(spool_);
  tls_ = options.starttls || options.smtps;
  std::vector<std::string> argv = {python(), std::string(ZENLARK_TEST_FAKES_DIR) + "/smtp_server.py", "--out",
                                   spool_.string()};
  if (tls_) {
    const auto key = (dir_.path() / "key.pem").string();
    const auto made =
        ChildProcess::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                           "-keyout", key, "-out", ca_file(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                           "subjectAltName=IP:127.0.0.1", "-batch"});
    if (!made || *made != 0) throw std::runtime_error("openssl couldn't make the test certificate.");
    argv.insert(argv.end(), {"--cert", ca_file(), "--key", key});
  }
  if (options.starttls) argv.push_back("--starttls");
  if (options.smtps) argv.push_back("--smtps");
  if (!options.user.empty()) argv.insert(argv.end(), {"--user", options.user, "--password", options.password});

  auto started = ChildProcess::start(argv);
  if (!started) throw std::runtime_error(started.error());
  process_.emplace(std::move(*started));
  const auto line = process_->read_line(std::chrono::seconds(60));
  if (!line) throw std::runtime_error("The SMTP server didn't start: " + line.error());
  port_ = std::stoi(*line);
}

std::string SmtpServer::ca_file() const {
  return tls_ ? (dir_.path() / "cert.pem").string() : std::string();
}

std::optional<ReceivedMail> SmtpServer::received(int number) const {
  const auto base = spool_ / std::to_string(number);
  if (!std::filesystem::exists(base.string() + ".json")) return std::nullopt;
  return ReceivedMail{slurp(base.string() + ".eml"), slurp(base.string() + ".json")};
}

int SmtpServer::received_count() const {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(spool_)) {
    if (entry.path().extension() == ".json") ++count;
  }
  return count;
}

}  // namespace tolva::server::testing
