// zenlark-server: the account service. `zenlark-server --config FILE` serves;
// `zenlark-server admin …` looks after users on the same database.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "app/services.h"
#include "auth/routes.h"
#include "config/config.h"
#include "http/health.h"
#include "http/server.h"
#include "http/tls.h"
#include "proxy/routes.h"
#include "store/async_store.h"
#include "store/store.h"

namespace {

namespace asio = boost::asio;
using namespace tolva::server;

// Exit status for a wrong command line or configuration; failures while opening the database,
// listening or running return 1.
constexpr int kBadUsage = 2;

const char* const kUsage =
    "Usage: zenlark-server [--config FILE]\n"
    "       zenlark-server admin [--config FILE] [--json] COMMAND …  (zenlark-server admin help)\n"
    "Settings come from FILE (key = value lines) and from ZENLARK_* environment variables;\n"
    "see server/README.md for every key.\n";

// The certificate and key are checked here, before anything listens.
Result<http::ServerOptions> server_options(const Config& config) {
  http::ServerOptions options;
  options.limits.max_header = config.max_header;
  options.limits.max_body = config.max_body;
  options.limits.read_timeout = config.read_timeout;
  options.limits.write_timeout = config.write_timeout;
  options.cors_origins = config.cors_origins;
  options.shutdown_grace = config.shutdown_grace;
  // Without a certificate file options.tls stays unset, and serve() then announces plain http.
  if (!config.tls_cert_file.empty()) {
    auto tls = http::make_tls_context(config.tls_cert_file, config.tls_key_file);
    if (!tls) return fail(tls.error());
    options.tls = std::move(*tls);
  }
  return options;
}

// These threads are the store's own, apart from the config.threads that run the io_context, so a
// slow query doesn't hold up network handlers.
constexpr std::size_t kStoreWorkers = 4;
constexpr std::chrono::minutes kPruneEvery{10};

// Expired codes, login states, sessions and old quota windows go now and then.
asio::awaitable<void> prune_now_and_then(asio::steady_timer& timer, Services& services) {
  // The wait comes first, so the first pruning is ten minutes after the start, and each later wait
  // begins only when the pruning before it has finished.
  for (;;) {
    timer.expires_after(kPruneEvery);
    // as_tuple hands the error back as a value instead of throwing it; a cancelled wait arrives
    // here as an error and ends the loop.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // The time is read afresh in each round and copied into the closure, which therefore needs
    // nothing from this coroutine when the store runs it.
    auto prune = [now = services.now()](store::Store& s) { return s.prune(now); };
    auto pruned = co_await services.store.run(std::move(prune), asio::use_awaitable);
    // A failed pruning is only logged; the next round tries again.
    if (!pruned) spdlog::warn("Pruning expired records failed: {}", pruned.error());
  }
}

// Sets everything up, then blocks until the io_context runs out of work. The handlers hold
// references to the locals here, so those must outlive the run, and their order of declaration is
// their order of destruction reversed.
int serve(const Config& config, http::ServerOptions options) {
  auto opened = store::open_store(config.database);
  if (!opened) {
    spdlog::critical("The database can't be opened: {}", opened.error());
    return 1;
  }
  // The io_context first: the store's and the sign-in's workers post their completions
  // to it, so they are joined (in the destructors below) while it still exists.
  asio::io_context io(static_cast<int>(config.threads));
  // Declared before the server, so the server and its handlers are gone before these are.
  store::AsyncStore database(std::move(*opened), kStoreWorkers);
  Services services{config, database, system_now};
  auto auth_parts = auth::make_auth_parts(config);
  if (!auth_parts) {
    spdlog::critical("The configuration is not usable: {}", auth_parts.error());
    return kBadUsage;
  }
  proxy::ProxyParts proxy_parts;

  http::Router router;
  http::add_health_route(router);
  auth::add_auth_routes(router, services, *auth_parts);
  proxy::add_proxy_routes(router, services, proxy_parts);
  // Read before the next statement moves options away.
  const std::string scheme = options.tls ? "https" : "http";
  http::Server server(io, std::move(options), std::move(router));
  auto bound = server.listen(config.listen.host, config.listen.port);
  if (!bound) {
    spdlog::critical("{}", bound.error());
    return 1;
  }
  // An IPv6 address gets brackets, so that its colons can't be mistaken for the one before the
  // port.
  spdlog::info("Listening on {}://{}", scheme,
               bound->address().is_v6() ? "[" + bound->address().to_string() + "]:" + std::to_string(bound->port())
                                        : bound->address().to_string() + ":" + std::to_string(bound->port()));

  auto prune_strand = asio::make_strand(io);  // the timer is touched from the signal handler too
  asio::steady_timer prune_timer(prune_strand);
  // Spawned on the strand, so the coroutine uses the timer only there and never at the same time
  // as the cancel posted below.
  asio::co_spawn(prune_strand, prune_now_and_then(prune_timer, services), asio::detached);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    spdlog::info("Stopping on signal {}.", signal);
    server.stop();
    // Posted rather than called, because this handler may run on another thread than the strand's
    // current one and a steady_timer is not safe to share between threads. A pending wait counts
    // as work, so without the cancel io.run() would not return until it expired.
    asio::post(prune_strand, [&prune_timer] { prune_timer.cancel(); });
  });
  std::vector<std::thread> threads;
  // Counting starts at 1 because the calling thread runs the io_context as well: with threads = 4,
  // three are started here.
  for (unsigned i = 1; i < config.threads; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  // The workers must be done before the locals their handlers refer to are destroyed.
  for (auto& thread : threads) thread.join();
  spdlog::info("Stopped.");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "admin") {
    // Skips the program name and the word admin. This branch comes before the logger is set up,
    // and the command writes to the streams it is given.
    const std::vector<std::string> args(argv + 2, argv + argc);
    return admin::run(args, process_environment(), std::cout, std::cerr);
  }
  // Logs go to stderr; stdout is left to the text asked for with --help.
  auto logger = spdlog::stderr_color_mt("zenlark-server");
  spdlog::set_default_logger(logger);
  // Takes log levels from the SPDLOG_LEVEL environment variable.
  spdlog::cfg::load_env_levels();

  std::optional<std::filesystem::path> config_file;
  // When --config is given more than once, the last one wins.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A --config with no value after it fails this test and is refused below as an unknown option.
    if (arg == "--config" && i + 1 < argc) {
      config_file = argv[++i];
    } else if (arg.rfind("--config=", 0) == 0) {
      // 9 is the length of "--config=".
      config_file = arg.substr(9);
    } else {
      spdlog::critical("\"{}\" is not an option this server knows.", arg);
      std::fputs(kUsage, stderr);
      return kBadUsage;
    }
  }
  auto config = load_config(config_file, process_environment());
  if (!config) {
    spdlog::critical("The configuration is not usable: {}", config.error());
    return kBadUsage;
  }
  for (const auto& line : describe(*config)) spdlog::info("{}", line);
  // The TLS files are loaded before serve() opens the database, so a bad certificate ends the
  // start with nothing to undo.
  auto options = server_options(*config);
  if (!options) {
    spdlog::critical("Can't serve TLS: {}", options.error());
    return kBadUsage;
  }
  try {
    return serve(*config, std::move(*options));
  } catch (const std::exception& error) {
    spdlog::critical("The server stopped on an error: {}", error.what());
    return 1;
  }
}
