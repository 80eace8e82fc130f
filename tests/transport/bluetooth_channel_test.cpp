// A Bluetooth channel over a stand-in: a sequenced-packet socket pair with a tiny MTU, so
// frames span many SDUs each way.
#include "transport/bluetooth_channel.hpp"

#include <gtest/gtest.h>

#include "platform/doubles/manual_descriptor_watcher.hpp"
#include "support/seqpacket_peer.hpp"

namespace quorell {
namespace {

using testing::SeqPacketPeer;

// Byte i of the payload is seed + 7i modulo 256, so seed 1 gives 1, 8, 15 and so on. Neighbouring
// bytes differ, which makes a lost, repeated or swapped piece show up when frames are compared.
Frame frameOf(FrameType type, size_t size, uint8_t seed) {
  Frame frame{type, Bytes(size)};
  for (size_t i = 0; i < size; ++i) frame.payload[i] = static_cast<uint8_t>(seed + i * 7);
  return frame;
}

struct ChannelFixture {
  // One connect() call yields both ends, so this constructor delegates to the next one, which can
  // move each end into its own member.
  explicit ChannelFixture(size_t mtu) : ChannelFixture(SeqPacketPeer::connect(mtu)) {}
  explicit ChannelFixture(std::pair<OpenedChannel, SeqPacketPeer> pair)
      : peer(std::move(pair.second)),
        channel(std::move(pair.first), watcher,
                [this](Readiness readiness) { reports.push_back(readiness); }) {}

  ManualDescriptorWatcher watcher;
  // The callback only records readiness; reading and flushing are left to each test. It captures
  // this, so the fixture must stay where it was built.
  std::vector<Readiness> reports;
  SeqPacketPeer peer;
  // Declared after the watcher and the reports it uses, so it is destroyed before them.
  BluetoothChannel channel;
};

TEST(BluetoothChannelTest, FramesSplitAcrossSmallSdusReassembleInOrder) {
  ChannelFixture f(23);
  // With 5-byte headers these come to 105, 5, 645 and 22 bytes, 777 in all, or at least 34 SDUs.
  // Headers may therefore be split too, and the empty ping must not disappear between its
  // neighbours.
  std::vector<Frame> sent{frameOf(FrameType::sealed, 100, 1), frameOf(FrameType::ping, 0, 0),
                          frameOf(FrameType::audio, 640, 3), frameOf(FrameType::pair, 17, 9)};
  Bytes wire;
  for (const Frame& frame : sent) append(wire, encoded(frame));
  f.peer.write(wire);

  std::vector<Frame> frames;
  EXPECT_EQ(f.channel.read(frames), BluetoothChannel::Flow::open);
  EXPECT_EQ(frames, sent);
}

TEST(BluetoothChannelTest, ReadsAWholeSduAsLargeAsTheReceiveMtu) {
  // One 4,200-byte SDU: a 4096-byte read would cut it and lose the rest of the frame.
  ChannelFixture f(4200);
  // The header is taken off the payload size so that the whole frame is exactly one full SDU.
  Frame big = frameOf(FrameType::audio, 4200 - kFrameHeaderSize, 5);
  f.peer.write(encoded(big));

  std::vector<Frame> frames;
  EXPECT_EQ(f.channel.read(frames), BluetoothChannel::Flow::open);
  EXPECT_EQ(frames, std::vector<Frame>{big});
}

TEST(BluetoothChannelTest, RepliesAreCutIntoSdusNoLargerThanTheSendMtu) {
  ChannelFixture f(23);
  Frame reply = frameOf(FrameType::sealed, 97, 2);
  // Starts at the opposite of the expected value, so the check below fails if send() leaves it
  // untouched.
  BluetoothChannel::Flow flow = BluetoothChannel::Flow::ended;
  EXPECT_TRUE(f.channel.send(reply, flow));
  EXPECT_EQ(flow, BluetoothChannel::Flow::open);
  EXPECT_EQ(f.channel.pending(), 0u);

  Bytes received;
  auto sdus = f.peer.readSdus();
  ASSERT_EQ(sdus.size(), 5u);  // 102 bytes in 23-byte pieces
  for (const Bytes& sdu : sdus) {
    EXPECT_LE(sdu.size(), 23u);
    append(received, sdu);
  }
  EXPECT_EQ(received, encoded(reply));
}

TEST(BluetoothChannelTest, PeerClosingEndsTheChannelAfterTheFramesItSent) {
  ChannelFixture f(23);
  Frame last = frameOf(FrameType::command, 30, 4);
  f.peer.write(encoded(last));
  // The close is already waiting when the read begins, so a single read must return both the frame
  // and the end.
  f.peer.close();

  std::vector<Frame> frames;
  EXPECT_EQ(f.channel.read(frames), BluetoothChannel::Flow::ended);
  EXPECT_EQ(frames, std::vector<Frame>{last});
}

TEST(BluetoothChannelTest, ABlockedPeerQueuesUpTo16KiBThenDropsRepliesForGood) {
  ChannelFixture f(23);
  Frame reply = frameOf(FrameType::sealed, 95, 6);  // 100 bytes on the wire
  size_t accepted = 0;
  bool dropped = false;
  // 400 replies of 100 bytes are 40,000 bytes, the most this loop offers before the test fails for
  // want of a drop.
  for (int i = 0; i < 400 && !dropped; ++i) {
    BluetoothChannel::Flow flow = BluetoothChannel::Flow::ended;
    if (f.channel.send(reply, flow)) {
      ++accepted;
      EXPECT_EQ(flow, BluetoothChannel::Flow::open);
    } else {
      dropped = true;
    }
  }
  ASSERT_TRUE(dropped);
  // A reply is refused only once the queue has reached the limit, and is otherwise queued whole.
  // With 16,383 bytes pending, one more reply still goes in and makes 16,483, hence the allowance
  // of under 100.
  EXPECT_GE(f.channel.pending(), BluetoothChannel::kOutgoingLimit);
  EXPECT_LT(f.channel.pending(), BluetoothChannel::kOutgoingLimit + 100);
  EXPECT_TRUE(f.watcher.wantsWritable(f.channel.descriptor()));

  // The peer reads again: the socket drains, the watcher reports writability, and exactly the
  // accepted replies arrive; the dropped one never does.
  size_t received = 0;
  for (int round = 0; round < 10000 && received < accepted; ++round) {
    received += f.peer.readFrames().size();
    f.watcher.dispatch(1);
    // Flushing waits for a writable report, as the queue can move only when the socket has room
    // again.
    if (!f.reports.empty() && f.reports.back().writable) {
      ASSERT_EQ(f.channel.flush(), BluetoothChannel::Flow::open);
    }
  }
  EXPECT_EQ(received, accepted);
  EXPECT_EQ(f.channel.pending(), 0u);
  // Interest in writability must end with the queue, since an idle socket is almost always
  // writable and would keep waking the watcher.
  EXPECT_FALSE(f.watcher.wantsWritable(f.channel.descriptor()));
  EXPECT_TRUE(f.peer.readFrames().empty());
}

TEST(BluetoothChannelTest, WritingToAClosedPeerEndsTheChannel) {
  ChannelFixture f(23);
  f.peer.close();
  BluetoothChannel::Flow flow = BluetoothChannel::Flow::open;
  // The return value is left unchecked: what matters here is that the failed write turns the flow
  // to ended.
  f.channel.send(frameOf(FrameType::ack, 2, 0), flow);
  EXPECT_EQ(flow, BluetoothChannel::Flow::ended);
}

TEST(BluetoothChannelTest, DestroyingTheChannelStopsItsWatchAndClosesTheSocket) {
  ManualDescriptorWatcher watcher;
  auto [channel, peer] = SeqPacketPeer::connect(23);
  {
    BluetoothChannel open(std::move(channel), watcher, [](Readiness) {});
    EXPECT_EQ(watcher.watching(), 1u);
  }
  EXPECT_EQ(watcher.watching(), 0u);
  EXPECT_TRUE(peer.closedByReceiver());
}

}  // namespace
}  // namespace quorell
