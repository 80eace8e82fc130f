// A peer that pipelines requests and does not read the answers until the receiver stops taking
// its requests, then reads everything that comes back: for tests of how a transport holds back
// a connection whose answers are not being taken.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/base/bytes.hpp"

namespace quorell::testing {

struct UnreadPipeline {
  // The receiver took no more bytes for `stallWait` before all were sent.
  bool stalled = false;
  // Bytes of answers read once reading started (until `expected` or the end of the stream).
  size_t answered = 0;
  // The receiver ended the connection.
  bool closed = false;
};

// Connects to 127.0.0.1:port with small socket buffers, sends `request` `count` times without
// reading while the receiver takes them, and once it stops (or everything is sent) reads while
// sending the rest, until `expected` answer bytes arrived, the stream ends or nothing comes for
// `timeout`.
UnreadPipeline pipelineWithoutReading(
    uint16_t port, ByteView request, size_t count, size_t expected,
    std::chrono::milliseconds stallWait = std::chrono::milliseconds(300),
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace quorell::testing
