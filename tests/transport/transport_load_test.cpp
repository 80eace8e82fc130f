// Both transports under load on 127.0.0.1: 200 idle TCP connections and 50 HTTP keep-alive
// clients stay open and served while one paired device streams 30 s of voice at real-time pace.
// Every audio frame must be acknowledged and land in the ring, sample for sample.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "device/device_frames.hpp"
#include "support/paired_computer.hpp"
#include "support/tcp_test_client.hpp"
#include "transport/frame_server.hpp"
#include "transport/http_receiver.hpp"

namespace quorell {
namespace {

using testing::eventually;
using testing::PairedComputer;
using testing::TcpTestClient;

constexpr size_t kIdleConnections = 200;
constexpr size_t kHttpClients = 50;
constexpr double kStreamSeconds = 30.0;
constexpr size_t kFrameSamples = 320;  // 20 ms at 16 kHz
constexpr size_t kFrames = static_cast<size_t>(kStreamSeconds * 16000) / kFrameSamples;

std::vector<int16_t> voice(size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(12000 * std::sin(0.013 * static_cast<double>(i)) +
                                      static_cast<double>(i % 97) * 31);
  return samples;
}

// Requests the liveness text on every keep-alive client, round after round, until told to stop.
// Counts answers that are wrong or missing.
class KeepAliveClients {
 public:
  explicit KeepAliveClients(uint16_t port) {
    for (size_t i = 0; i < kHttpClients; ++i)
      clients_.push_back(std::make_unique<TcpTestClient>("127.0.0.1", port));
  }

  bool allConnected() const {
    for (const auto& client : clients_)
      if (!client->connected()) return false;
    return true;
  }

  // One request per client; false if any answer is missing or not the liveness text.
  bool round() {
    bool good = true;
    for (auto& client : clients_) {
      if (!client->send(std::string("GET / HTTP/1.1\r\nHost: load\r\n\r\n"))) good = false;
    }
    for (auto& client : clients_) {
      auto response = client->readResponse();
      if (!response || toString(response->body) != "Quorell Mac is listening\n") good = false;
    }
    return good;
  }

  void runUntil(const std::atomic<bool>& done) {
    while (!done) {
      ++rounds_;
      if (!round()) ++failedRounds_;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  int rounds() const { return rounds_; }
  int failedRounds() const { return failedRounds_; }

 private:
  std::vector<std::unique_ptr<TcpTestClient>> clients_;
  int rounds_ = 0;
  int failedRounds_ = 0;
};

TEST(TransportLoad, IdleConnectionsAndKeepAliveClientsWhileOneDeviceStreams) {
  PairedComputer computer(kStreamSeconds + 1, kStreamSeconds + 1);
  // Serving under load is the point here, so the idle peers are let stay for the whole stream;
  // the bounds on peers that prove nothing are tested with the servers themselves.
  const size_t room = kIdleConnections + kHttpClients + 10;
  const StrangerLimits roomy{room, 3600, room};
  FrameServer frames(
      computer.router, nullptr, [] { return TxtRecord{}; }, roomy);
  HTTPReceiver http(computer.router, 0, roomy);
  ASSERT_EQ(frames.start("127.0.0.1"), Status::success());
  ASSERT_EQ(http.start(), Status::success());
  auto device = computer.paired(LinkKind::tcp);

  std::vector<std::unique_ptr<TcpTestClient>> idle;
  for (size_t i = 0; i < kIdleConnections; ++i) {
    idle.push_back(std::make_unique<TcpTestClient>("127.0.0.1", frames.port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  // A few idle peers stop halfway through a frame header and stay silent.
  for (size_t i = 0; i < kIdleConnections; i += 20) ASSERT_TRUE(idle[i]->send(Bytes{0, 0}));
  KeepAliveClients keepAlive(http.port());
  ASSERT_TRUE(keepAlive.allConnected());
  ASSERT_TRUE(keepAlive.round());

  TcpTestClient streamer("127.0.0.1", frames.port());
  ASSERT_TRUE(streamer.connected());
  ASSERT_TRUE(eventually([&] { return frames.connectionCount() == kIdleConnections + 1; }));
  ASSERT_TRUE(eventually([&] { return http.connectionCount() == kHttpClients; }));

  // Replies are only collected here; they are opened after the stream, on this thread.
  std::vector<Frame> replies;
  std::thread reader([&] {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kStreamSeconds + 20);
    while (replies.size() < kFrames && std::chrono::steady_clock::now() < deadline) {
      auto frame = streamer.readFrame();
      if (!frame) break;
      replies.push_back(std::move(*frame));
    }
  });
  std::atomic<bool> streamed{false};
  std::thread http_load([&] { keepAlive.runUntil(streamed); });

  // Real-time pace is the point: the other connections must stay served for the whole stream.
  const auto samples = voice(kFrames * kFrameSamples);
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  for (size_t i = 0; i < kFrames; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
    std::span<const int16_t> chunk(samples.data() + i * kFrameSamples, kFrameSamples);
    if (!streamer.send(computer.sealedBytes(*device, FrameType::audio, device::audioPcmPayload(chunk),
                                       device->lane())))
      break;
    ++sent;
  }
  reader.join();
  streamed = true;
  http_load.join();

  EXPECT_EQ(sent, kFrames);
  size_t acks = 0;
  for (const Frame& reply : replies) {
    auto opened = computer.open(*device, reply, device->lane());
    if (opened && opened->type == FrameType::ack) ++acks;
  }
  EXPECT_EQ(acks, kFrames);
  EXPECT_GE(keepAlive.rounds(), 10);
  EXPECT_EQ(keepAlive.failedRounds(), 0);
  EXPECT_EQ(frames.connectionCount(), kIdleConnections + 1);
  EXPECT_EQ(http.connectionCount(), kHttpClients);
  ASSERT_TRUE(keepAlive.round());

  ASSERT_EQ(computer.ring.stored(), static_cast<int64_t>(samples.size()));
  std::vector<float> got(samples.size());
  computer.ring.read(got.data(), got.size());
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(got[i], static_cast<float>(samples[i]) / 32768.0f) << "sample " << i;

  frames.stop();
  http.stop();
}

}  // namespace
}  // namespace quorell
