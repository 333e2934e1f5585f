#pragma once

#include "http/router.h"

namespace tolva::server::http {

// GET /healthz: {"status":"ok"} while the process serves.
void add_health_route(Router& router);

}  // namespace tolva::server::http
