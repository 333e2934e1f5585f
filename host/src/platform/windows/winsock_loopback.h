// LoopbackListener over Winsock, with BCryptGenRandom for the random bytes.
#pragma once

#include <memory>

#include "platform/loopback.h"

namespace tolva::platform {

std::unique_ptr<LoopbackListener> make_winsock_loopback_listener();

}  // namespace tolva::platform
