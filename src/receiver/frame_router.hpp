// The hub every transport hands its frames to: opens sealed frames, routes voice, commands and
// agent replies, tracks which link is alive and builds the sealed replies.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/ring_buffer.hpp"
#include "link/frame.hpp"
#include "link/frame_origin.hpp"
#include "link/frame_sender.hpp"
#include "link/link_kind.hpp"
#include "link/payloads.hpp"
#include "platform/clock.hpp"
#include "platform/main_queue.hpp"
#include "security/pairing_host.hpp"

namespace quorell {

class FrameRouter {
 public:
  static constexpr double kLinkWindow = 3.0;

  FrameRouter(RingBuffer& ring, PairingHost& pairing, MainQueue& mainQueue, const Clock& clock);
  FrameRouter(const FrameRouter&) = delete;
  FrameRouter& operator=(const FrameRouter&) = delete;

  // Installed by the model from the main thread; invoked on the main queue.
  std::function<void(RemoteCommand, std::optional<uint8_t>)> onCommand;
  std::function<void(const AgentReply&)> onAgentReply;

  // One decoded frame from a link and where it came from; returns the frames to send back on
  // that link, in order, and in `sender` (when given) who the frame proved its sender to be.
  // Called concurrently from the transports' queues.
  std::vector<Frame> handle(const Frame& frame, LinkKind link, FrameSender* sender = nullptr,
                            const FrameOrigin& origin = {});

  // The route of the latest valid ping when under 3 s old (none for route `none`).
  std::optional<LinkKind> reportedLink() const;
  // Whether any link delivered a counted frame in the last 3 s.
  bool heardRecently() const;

  RingBuffer& ring() { return ring_; }
  PairingHost& pairing() { return pairing_; }

  // Outgoing data, kept current by the model.
  uint8_t state() const;
  void setState(uint8_t state);
  ProfileList profiles() const;
  void setProfiles(ProfileList profiles);
  std::optional<ComputerInfo> info() const;
  void setInfo(std::optional<ComputerInfo> info);
  std::vector<AgentEvent> agent() const;
  void setAgent(std::vector<AgentEvent> events);

 private:
  void seen(LinkKind link, double now);
  void audioStep(const std::vector<int16_t>& samples, LinkKind link, double now);
  void commandStep(ByteView payload, LinkKind link, double now);
  void pingStep(ByteView payload, LinkKind link, double now);
  void appendAgentFrames(std::vector<Frame>& replies) const;
  Frame ackFrame() const;

  RingBuffer& ring_;
  PairingHost& pairing_;
  MainQueue& mainQueue_;
  const Clock& clock_;
  // Posted callbacks check this so that none runs after the router is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  mutable std::mutex lock_;
  std::array<std::optional<double>, 4> lastSeen_;
  struct Reported {
    RouteCode route;
    double at;
  };
  std::optional<Reported> reported_;
  uint8_t state_ = 0;
  ProfileList profiles_;
  std::optional<ComputerInfo> info_;
  std::vector<AgentEvent> agent_;
};

}  // namespace quorell
