// What every area's request handlers share: the settings, the store and the clock.
// Areas take their own extra parts (mailer, upstream client) beside it.
#pragma once

#include <functional>

#include "config/config.h"
#include "store/async_store.h"
#include "store/types.h"

namespace tolva::server {

struct Services {
  const Config& config;
  store::AsyncStore& store;
  // Unix seconds; tests set the clock.
  std::function<store::Seconds()> now;
};

store::Seconds system_now();

}  // namespace tolva::server
