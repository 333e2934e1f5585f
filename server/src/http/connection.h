// One accepted socket: reads requests under the limits, runs their handlers and
// writes the replies, with keep-alive. Internal to the HTTP layer.
#pragma once

#include <memory>

#include "http/types.h"

namespace tolva::server::http {

class Router;
struct ServerShared;

class Connection;
std::shared_ptr<Connection> start_connection(tcp::socket socket, std::shared_ptr<ServerShared> shared);
// Ends the connection after its current request (at once when it is idle).
void stop_connection(const std::shared_ptr<Connection>& connection);
// Closes the socket now.
void abort_connection(const std::shared_ptr<Connection>& connection);

}  // namespace tolva::server::http
