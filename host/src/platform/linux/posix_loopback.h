// LoopbackListener over POSIX TCP sockets.
#pragma once

#include <memory>

#include "platform/loopback.h"

namespace tolva::platform {

std::unique_ptr<LoopbackListener> make_posix_loopback_listener();

}  // namespace tolva::platform
