// Runs store calls off the network loop: each call goes to a small worker pool,
// and its result is posted back to the executor of the completion handler (the
// caller's strand or io_context), so a coroutine simply writes
//   auto session = co_await db.run([&](Store& s) { return s.use_session(...); }, asio::use_awaitable);
// The pending call keeps the caller's executor from running out of work.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "store/store.h"

namespace tolva::server::store {

class AsyncStore {
 public:
  AsyncStore(std::unique_ptr<Store> store, std::size_t threads) : store_(std::move(store)), workers_(threads) {}
  AsyncStore(const AsyncStore&) = delete;
  AsyncStore& operator=(const AsyncStore&) = delete;
  // Finishes the calls already queued before the store goes away.
  ~AsyncStore() { workers_.join(); }

  Store& blocking() { return *store_; }

  // Runs the call on the workers with nobody waiting for it: for work that must be
  // done even when its caller has gone (the destructor still waits for it).
  template <typename Call>
  void detach(Call call) {
    boost::asio::post(workers_, [this, call = std::move(call)]() mutable { call(*store_); });
  }

  template <typename Call, typename Token>
  auto run(Call call, Token&& token) {
    using Outcome = std::invoke_result_t<Call&, Store&>;
    return boost::asio::async_initiate<Token, void(Outcome)>(
        [this](auto handler, Call call) {
          auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
          boost::asio::post(workers_, [this, call = std::move(call), handler = std::move(handler),
                                       work = std::move(work)]() mutable {
            auto target = work.get_executor();
            boost::asio::post(target, [outcome = call(*store_), handler = std::move(handler),
                                       work = std::move(work)]() mutable { std::move(handler)(std::move(outcome)); });
          });
        },
        token, std::move(call));
  }

 private:
  std::unique_ptr<Store> store_;
  boost::asio::thread_pool workers_;
};

}  // namespace tolva::server::store
