// Runs a blocking call (a mail relay, an HTTP fetch) on a worker pool and posts its
// result back to the awaiting coroutine's executor, so the network loop never waits.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <type_traits>
#include <utility>

namespace tolva::server::auth {

template <typename Call, typename Token>
auto run_blocking(boost::asio::thread_pool& workers, Call call, Token&& token) {
  using Outcome = std::invoke_result_t<Call&>;
  return boost::asio::async_initiate<Token, void(Outcome)>(
      [&workers](auto handler, Call call) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(
            workers, [call = std::move(call), handler = std::move(handler), work = std::move(work)]() mutable {
              auto target = work.get_executor();
              boost::asio::post(target, [outcome = call(), handler = std::move(handler),
                                         work = std::move(work)]() mutable { std::move(handler)(std::move(outcome)); });
            });
      },
      token, std::move(call));
}

}  // namespace tolva::server::auth
