// Runs a main queue until a condition holds: how bus tests wait for another process.
#pragma once

#include <functional>

#include "platform/base/asio_main_queue.hpp"

namespace quorell::testing {

// True once `done` holds, checked every 5 ms while the queue runs; false after `seconds`
// without it. A wait for other processes, not a measurement.
bool runQueueUntil(AsioMainQueue& queue, const std::function<bool()>& done, double seconds = 10.0);

}  // namespace quorell::testing
