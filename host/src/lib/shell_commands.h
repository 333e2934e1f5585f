// Window, event, link, start-at-log-on, HTTP and clipboard operations the page calls
// over the bridge.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

#include "bridge/command_table.h"
#include "lib/host_services.h"

namespace tolva {

// Cancellation handles of the page's pending HTTP requests, by (window, request id).
class HttpRequests {
 public:
  // Called when the request is dispatched, in call order with cancellations.
  void begin(const std::string& window, std::uint32_t id);
  // The request's stop token (a fresh one if it was never begun).
  std::stop_token token(const std::string& window, std::uint32_t id);
  void cancel(const std::string& window, std::uint32_t id);
  void end(const std::string& window, std::uint32_t id);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::uint32_t>, std::stop_source> pending_;
};

void register_shell_commands(bridge::CommandTable& table, HostServices& services, HttpRequests& requests);

}  // namespace tolva
