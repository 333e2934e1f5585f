// The standalone provider fakes, as end-to-end runs start them.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <nlohmann/json.hpp>

#include "fakes/child_process.h"
#include "proxy/relay.h"
#include "proxy/upstream.h"

namespace tolva::server::proxy {
namespace {

TEST(FakeUpstreamsExecutable, PrintsItsAddressAndServesTranscripts) {
  auto child = server::testing::ChildProcess::start(
      {ZENLARK_FAKE_UPSTREAMS_BINARY, "--supadata-key", "sd-e2e", "--video", "dQw4w9WgXcQ=Never gonna give you up"});
  ASSERT_TRUE(child.ok()) << child.error();
  auto base = child->read_line(std::chrono::seconds(20));
  ASSERT_TRUE(base.ok()) << base.error();
  ASSERT_EQ(base->rfind("http://127.0.0.1:", 0), 0u) << *base;

  UpstreamClient client;
  asio::io_context io;
  UpstreamRequest request;
  request.method = "GET";
  request.url = *base + "/v1/transcript?text=true&url=https%3A%2F%2Fyoutu.be%2FdQw4w9WgXcQ";
  request.headers = {{"x-api-key", "sd-e2e"}};
  auto call = client.start(request, io.get_executor());
  ASSERT_TRUE(call.ok());
  Collected reply;
  auto run = [&]() -> asio::awaitable<void> { reply = co_await collect(**call, 1 << 20); };
  asio::co_spawn(io, run, asio::detached);
  io.run();
  ASSERT_TRUE(reply.head);
  EXPECT_EQ(reply.head->status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false).value("content", ""), "Never gonna give you up");
}

}  // namespace
}  // namespace tolva::server::proxy
