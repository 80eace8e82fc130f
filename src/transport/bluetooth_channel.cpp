/*
 * Moves frames over a non-blocking socket: reading drains it into the decoder, while sending
 * encodes into one outgoing buffer and flushes as much as the socket takes. What is left waits for
 * a writable event, on which the owner calls flush() again.
 */
#include "transport/bluetooth_channel.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace quorell {

BluetoothChannel::BluetoothChannel(OpenedChannel channel, DescriptorWatcher& watcher,
                                   std::function<void(Readiness)> ready)
    : socket_(std::move(channel.socket)),
      sendMtu_(channel.sendMtu == 0 ? kLargestSdu : channel.sendMtu),
      buffer_(channel.receiveMtu == 0 ? kLargestSdu : channel.receiveMtu),
      watch_(watcher.watch(socket_.get(), std::move(ready))) {}

BluetoothChannel::Flow BluetoothChannel::read(std::vector<Frame>& frames) {
  for (;;) {
    ssize_t got = ::recv(socket_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (got > 0) {
      auto complete = decoder_.push(ByteView(buffer_.data(), static_cast<size_t>(got)));
      frames.insert(frames.end(), std::make_move_iterator(complete.begin()),
                    std::make_move_iterator(complete.end()));
      continue;
    }
    if (got == 0) return Flow::ended;
    // A signal interrupted the call before any data arrived, so the channel is still good.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Flow::open;
    return Flow::ended;
  }
}

bool BluetoothChannel::send(const Frame& frame, Flow& flow) {
  flow = Flow::open;
  // The limit is checked before the frame is added, so with 16383 bytes waiting a frame is still
  // taken whole and the queue may pass 16384.
  if (pending() >= kOutgoingLimit) return false;
  encodeInto(outgoing_, frame.type, frame.payload);
  flow = flush();
  return true;
}

BluetoothChannel::Flow BluetoothChannel::flush() {
  while (pending() > 0) {
    size_t piece = std::min(pending(), sendMtu_);
    ssize_t put =
        ::send(socket_.get(), outgoing_.data() + written_, piece, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put > 0) {
      written_ += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // With 1200 bytes waiting and a send MTU of 500, two pieces go out; if the third would
      // block, the 1000 written bytes are removed here and 200 remain.
      outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<ptrdiff_t>(written_));
      written_ = 0;
      watch_->wantWritable(true);
      return Flow::open;
    }
    return Flow::ended;
  }
  outgoing_.clear();
  written_ = 0;
  watch_->wantWritable(false);
  return Flow::open;
}

}  // namespace quorell
