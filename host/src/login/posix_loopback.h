// LoopbackListener over POSIX TCP sockets.
#pragma once

#include <memory>

#include "login/loopback.h"

namespace tolva::login {

std::unique_ptr<LoopbackListener> make_posix_loopback_listener();

}  // namespace tolva::login
