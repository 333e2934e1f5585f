/*
 * Checks that AsyncStore runs a store call away from the event loop's thread and hands the result
 * back to the waiting coroutine on that thread.
 */
#include "store/async_store.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "store/backend_test.h"

namespace tolva::server::store::testing {
namespace {

namespace asio = boost::asio;

using AsyncStoreTest = BackendTest;
STORE_BACKENDS(AsyncStoreTest);

// The call runs on a worker; the coroutine resumes on its own io_context thread.
TEST_P(AsyncStoreTest, ResultsComeBackOnTheCallersExecutor) {
  // Takes over the opened store and gets two workers to run calls on.
  AsyncStore db(database().open(), 2);
  asio::io_context loop;
  std::thread::id loop_thread, call_thread, resumed_thread;
  std::optional<User> found;
  // The coroutine captures the locals by reference, which holds because loop.run() below finishes
  // before they go out of scope.
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        loop_thread = std::this_thread::get_id();
        auto made = co_await db.run(
            [&](Store& s) {
              call_thread = std::this_thread::get_id();
              return s.find_or_create_user("rio@example.com", std::nullopt, kNow);
            },
            asio::use_awaitable);
        resumed_thread = std::this_thread::get_id();
        if (made.ok()) found = *made;
      },
      asio::detached);
  loop.run();  // returns only once the pending call has completed
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->email, "rio@example.com");
  // loop.run() is called on the test's own thread, so the coroutine must both start and resume
  // there.
  EXPECT_EQ(resumed_thread, loop_thread);
  EXPECT_NE(call_thread, loop_thread);
}

}  // namespace
}  // namespace tolva::server::store::testing
