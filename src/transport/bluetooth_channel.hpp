// One open Bluetooth LE channel (an L2CAP connection-oriented channel a watch opened): a
// connected sequenced-packet socket carrying frames both ways.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "link/frame.hpp"
#include "platform/bluetooth_system.hpp"
#include "platform/descriptor_watcher.hpp"

namespace quorell {

class BluetoothChannel {
 public:
  // Replies are queued only while fewer than this many bytes wait to be written.
  static constexpr size_t kOutgoingLimit = 16384;
  // The largest SDU an L2CAP channel can carry, for a channel that reports no receive MTU.
  static constexpr size_t kLargestSdu = 65535;

  enum class Flow { open, ended };

  // Watches the socket at once; `ready` gets its readiness on the main queue.
  BluetoothChannel(OpenedChannel channel, DescriptorWatcher& watcher,
                   std::function<void(Readiness)> ready);
  BluetoothChannel(const BluetoothChannel&) = delete;
  BluetoothChannel& operator=(const BluetoothChannel&) = delete;

  // Reads every SDU waiting and appends the frames now complete to `frames`. Each read takes a
  // whole SDU: the buffer is as large as the receive MTU, since a smaller one would cut it.
  // `ended` when the peer closed the channel or the socket failed.
  Flow read(std::vector<Frame>& frames);
  // Appends the frame's wire bytes and writes what the socket takes, unless `kOutgoingLimit`
  // or more bytes already wait: then the frame is dropped for good and false returned.
  bool send(const Frame& frame, Flow& flow);
  // Writes waiting bytes in pieces of at most the send MTU until the socket is full.
  Flow flush();
  // Bytes waiting to be written.
  size_t pending() const { return outgoing_.size() - written_; }
  int descriptor() const { return socket_.get(); }

 private:
  UniqueFd socket_;
  size_t sendMtu_;
  Bytes buffer_;
  FrameDecoder decoder_;
  Bytes outgoing_;
  size_t written_ = 0;  // bytes at the front of outgoing_ already written
  // Declared last so that it stops before the socket closes.
  std::unique_ptr<DescriptorWatch> watch_;
};

}  // namespace quorell
