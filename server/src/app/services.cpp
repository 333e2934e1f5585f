/*
 * Reads the system clock as whole seconds, dropping the fraction.
 */
#include "app/services.h"

#include <chrono>

namespace tolva::server {

store::Seconds system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace tolva::server
