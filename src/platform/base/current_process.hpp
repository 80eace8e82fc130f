// This program's own process identifier, as the sound server reports it for our connections.
#pragma once

#include <cstdint>

namespace quorell {

int32_t currentProcessID();

}  // namespace quorell
