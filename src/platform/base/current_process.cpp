// This program's own process identifier.
#include "platform/base/current_process.hpp"

#include <unistd.h>

namespace quorell {

int32_t currentProcessID() { return static_cast<int32_t>(::getpid()); }

}  // namespace quorell
