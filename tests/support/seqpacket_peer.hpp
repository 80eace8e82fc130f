// The far end of a stand-in Bluetooth channel: a sequenced-packet socket pair whose "MTU" is
// whatever the test says, each end cutting its writes into SDUs of at most that size.
#pragma once

#include <utility>
#include <vector>

#include "link/frame.hpp"
#include "platform/bluetooth_system.hpp"

namespace quorell::testing {

class SeqPacketPeer {
 public:
  // A connected pair: the channel for the receiver (both MTUs `mtu`) and the peer's end.
  static std::pair<OpenedChannel, SeqPacketPeer> connect(size_t mtu);

  // Sends the bytes in SDUs of at most the MTU; every SDU must fit in the socket now.
  void write(ByteView bytes);
  // Every SDU waiting, without blocking.
  std::vector<Bytes> readSdus();
  // The frames completed by every SDU waiting.
  std::vector<Frame> readFrames();
  // Whether the receiver closed its end (reads end of stream with nothing waiting).
  bool closedByReceiver();
  void close() { socket_.reset(); }
  int descriptor() const { return socket_.get(); }

 private:
  SeqPacketPeer(UniqueFd socket, size_t mtu) : socket_(std::move(socket)), mtu_(mtu) {}

  UniqueFd socket_;
  size_t mtu_;
  FrameDecoder decoder_;
};

}  // namespace quorell::testing
