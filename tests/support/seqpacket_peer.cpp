/*
 * Stands in for the far end of a packet channel, using one half of a local socket pair while the
 * code under test holds the other. Calls do not block, so reads return only what has already
 * arrived.
 */
#include "support/seqpacket_peer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace quorell::testing {

std::pair<OpenedChannel, SeqPacketPeer> SeqPacketPeer::connect(size_t mtu) {
  int fds[2];
  // SOCK_SEQPACKET keeps message boundaries, so each send arrives as one SDU.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  OpenedChannel channel{UniqueFd(fds[0]), mtu, mtu};
  return {std::move(channel), SeqPacketPeer(UniqueFd(fds[1]), mtu)};
}

void SeqPacketPeer::write(ByteView bytes) {
  // With an MTU of 100, 250 bytes go out as 100, 100 and 50; an empty view sends nothing.
  for (size_t at = 0; at < bytes.size(); at += mtu_) {
    size_t piece = std::min(mtu_, bytes.size() - at);
    ssize_t put = ::send(socket_.get(), bytes.data() + at, piece, MSG_DONTWAIT | MSG_NOSIGNAL);
    ASSERT_EQ(put, static_cast<ssize_t>(piece)) << "errno " << errno;
  }
}

std::vector<Bytes> SeqPacketPeer::readSdus() {
  std::vector<Bytes> sdus;
  // Larger than any SDU the tests use, so that a too-large SDU shows up as one.
  Bytes buffer(1 << 16);
  for (;;) {
    ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got <= 0) break;
    sdus.emplace_back(buffer.begin(), buffer.begin() + got);
  }
  return sdus;
}

std::vector<Frame> SeqPacketPeer::readFrames() {
  std::vector<Frame> frames;
  for (const Bytes& sdu : readSdus()) {
    for (Frame& frame : decoder_.push(sdu)) frames.push_back(std::move(frame));
  }
  return frames;
}

bool SeqPacketPeer::closedByReceiver() {
  uint8_t byte = 0;
  // recv returns 0 once the other end has closed and nothing is left to read, and -1 when the
  // channel is merely idle. MSG_PEEK leaves waiting data for readSdus().
  return ::recv(socket_.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

}  // namespace quorell::testing
