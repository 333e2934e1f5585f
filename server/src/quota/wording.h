// The sentences a quota refusal carries; the app shows them as they are.
#pragma once

#include <string>

#include "store/types.h"

namespace tolva::server::quota {

// E.g. "You've reached today's limit for answers. It resets at 00:00 UTC."
std::string refusal_sentence(const store::QuotaRefusal& refusal);

}  // namespace tolva::server::quota
