// The proxy routes on a real loopback server, with the provider fakes behind
// them and a fresh SQLite store; users sign in through the real session code.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "fakes/upstream_fakes.h"
#include "http/test_server.h"
#include "proxy/routes.h"
#include "store/test_database.h"

namespace tolva::server::proxy::testing {

using Reply = http::bhttp::response<http::bhttp::string_body>;

class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest();

  // A session token for the address (the user is made on first use).
  std::string sign_in(const std::string& email);
  std::int64_t user_id(const std::string& email);

  // One request on a fresh connection; the whole reply.
  Reply send(const std::string& method, const std::string& target, const std::string& token,
             const std::string& body = {}, const std::string& extra_headers = {});
  Reply post_messages(const std::string& token, const nlohmann::json& body, const std::string& extra = {});

  // The reserved-and-settled use of a kind in today's window.
  std::int64_t used_today(const std::string& email, store::QuotaKind kind);

  static nlohmann::json message_body(bool stream, std::int64_t max_tokens = 100);

  server::testing::FakeUpstreams fakes_;
  store::testing::TestDatabase database_{store::testing::Backend::sqlite};
  Config config_;
  store::AsyncStore store_;
  std::atomic<store::Seconds> clock_{1'800'000'000};
  Services services_;
  ProxyParts parts_;
  std::unique_ptr<http::testing::TestServer> server_;
};

// A WAV file of `seconds` seconds of 16 kHz mono 16-bit silence.
std::string wav_file(double seconds);
// The app's upload: a `file` part (audio.wav, audio/wav) and a `model` part.
std::string multipart_upload(const std::string& boundary, const std::string& file);

}  // namespace tolva::server::proxy::testing
