// The process's open-file limit: a receiver holds one descriptor per connection, and desktop
// sessions start programs with a soft limit far below what the system allows.
#pragma once

#include <cstdint>

namespace quorell {

// Raises the soft open-file limit to the hard limit; returns the soft limit in force afterwards
// (0 when it cannot be read).
uint64_t raiseOpenFileLimit();

}  // namespace quorell
