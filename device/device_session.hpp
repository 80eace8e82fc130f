// What the simulator does once connected: pairs, streams voice, sends commands and pings, and
// prints what the receiver answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "device/agent_answers.hpp"
#include "device/device_identity.hpp"
#include "device/receiver_link.hpp"
#include "link/payloads.hpp"
#include "platform/clock.hpp"
#include "security/nonce_clock.hpp"
#include "security/pair_message.hpp"

namespace quorell::device {

// The session's sense of time: the wall clock seals frames, the uptime schedules them.
struct Pacing {
  const Clock* clock = nullptr;
  // Returns once clock->uptimeNanoseconds() has reached the given value.
  std::function<void(uint64_t uptimeNanoseconds)> sleepUntil;

  // SystemClock and a real sleep.
  static Pacing system();
};

struct PairOptions {
  bool decline = false;
  // How long unanswered requests are repeated (the receiver may be busy with another device
  // or pausing this one), and how long the two decisions may take after that.
  double requestTimeout = 60.0;
  double decisionTimeout = 130.0;
  double requestInterval = 1.0;
  double statusInterval = 0.5;
};

struct StreamOptions {
  bool adpcm = false;
  // Send as fast as the link takes frames, reading acks as they come instead of one by one.
  bool flood = false;
};

struct StreamSummary {
  size_t framesSent = 0;
  size_t acks = 0;
  std::optional<uint8_t> lastStatus;
  double seconds = 0;
  bool operator==(const StreamSummary&) const = default;
};

struct ListenOptions {
  std::optional<AutoAnswer> autoAnswer;  // nullopt: only show the events
  double seconds = 0;                    // how long to listen; 0 = until the process is stopped
  size_t answers = 0;                    // stop after this many automatic answers; 0 = no limit
  // Pings keep the receiver seeing this device near (it forgets a route after 3 s).
  double pingInterval = 1.0;
};

// Process exit codes of the simulator.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;

class DeviceSession {
 public:
  static constexpr size_t kFrameSamples = 320;  // 20 ms at 16 kHz
  static constexpr double kFrameSeconds = 0.02;
  static constexpr size_t kHttpBatch = 10;  // frames per post when flooding over HTTP
  static constexpr std::chrono::milliseconds kReplyTimeout{5000};

  DeviceSession(ReceiverLink& link, DeviceIdentity& identity, Pacing pacing, std::ostream& out,
                std::ostream& err);
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // Pairs and, on success, stores the keys in the identity and calls `save` with it.
  int pair(const PairOptions& options, const std::function<bool(const DeviceIdentity&)>& save);
  // 16 kHz mono samples, cut into 20 ms frames.
  int stream(std::span<const int16_t> samples, const StreamOptions& options);
  int command(RemoteCommand command, std::optional<uint8_t> value);
  int ping(RouteCode route);
  int profiles();
  // Sends one answer to an agent event.
  int agentReply(const AgentReply& reply);
  // Pings on a schedule, prints every new or changed agent event and answers open ones when
  // asked to.
  int listen(const ListenOptions& options);

  const StreamSummary& lastStream() const { return summary_; }
  // The route of the link in use, as pings report it.
  RouteCode linkRoute() const;

 private:
  struct Replies {
    std::vector<Frame> inner;
    size_t acks = 0;
    std::optional<uint8_t> lastStatus;
    bool forgotten = false;
  };

  bool requirePaired();
  double now() const { return pacing_.clock->now(); }
  uint64_t uptime() const { return pacing_.clock->uptimeNanoseconds(); }
  Frame seal(FrameType type, ByteView payload);
  // Opens, prints and counts sealed replies; unopenable frames are skipped.
  void take(const std::vector<Frame>& frames, Replies& replies);
  // Sends one sealed frame and reads until its ack, printing nothing but failures. Exit code.
  int request(FrameType type, ByteView payload, Replies& replies);
  // request, then prints everything that came back.
  int exchange(FrameType type, ByteView payload);
  int failForgotten();
  void print(const Frame& inner);

  ReceiverLink& link_;
  DeviceIdentity& identity_;
  Pacing pacing_;
  std::ostream& out_;
  std::ostream& err_;
  NonceClock nonceClock_;
  std::unique_ptr<SecureChannel> channel_;
  StreamSummary summary_;
};

}  // namespace quorell::device
