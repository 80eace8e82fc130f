/*
 * Takes each incoming frame, acts on it and returns the frames to send back. An unsealed pair
 * frame goes to the pairing host and its replies return as they are; a sealed frame is opened, its
 * inner frame handled, and the replies sealed on the channel that opened it. Audio is written to
 * the ring on the calling thread, while commands and agent replies are posted to the main queue.
 * The setters store what later replies carry, under the same lock that guards the link times.
 */
#include "receiver/frame_router.hpp"

#include "audio/pcm16.hpp"

namespace quorell {

FrameRouter::FrameRouter(RingBuffer& ring, PairingHost& pairing, MainQueue& mainQueue,
                     const Clock& clock)
    : ring_(ring), pairing_(pairing), mainQueue_(mainQueue), clock_(clock) {}

std::vector<Frame> FrameRouter::handle(const Frame& frame, LinkKind link, FrameSender* sender,
                                     const FrameOrigin& origin) {
  // A null sender is allowed: the result then lands in a local. Starting from stranger means an
  // early return claims nothing.
  FrameSender ignored = FrameSender::stranger;
  FrameSender& proven = sender ? *sender : ignored;
  proven = FrameSender::stranger;
  const uint8_t lane = laneByte(link);
  if (frame.type == FrameType::pair) {
    auto replies = pairing_.handlePair(frame.payload, origin);
    // Only the pairing's own origin is one; a request turned away proves nothing.
    if (pairing_.isPendingFrom(origin)) proven = FrameSender::pairing;
    return replies;
  }
  // Any other unsealed frame gets no answer, not even an ack.
  if (frame.type != FrameType::sealed) return {};

  auto opened = pairing_.openSealed(frame, lane);
  if (!opened) {
    // A forgotten device is told so, and proves nothing.
    if (auto reply = pairing_.forgottenReply(frame, lane)) return {std::move(*reply)};
    return {};
  }
  // Settled before the inner type is looked at, so a paired device whose frame is then dropped
  // still counts as paired.
  if (opened->paired)
    proven = FrameSender::paired;
  else if (pairing_.isPendingFrom(origin))
    proven = FrameSender::pairing;

  const double now = clock_.now();
  const Frame& inner = opened->inner;
  std::vector<Frame> replies;
  if (inner.type == FrameType::pair) {
    // Tested before the paired check, so pairing messages are taken on a paired channel too. No
    // ack is added to their reply.
    if (auto reply = pairing_.handleSealedPair(inner.payload, opened->channel)) {
      replies.push_back(std::move(*reply));
    }
  } else if (!opened->paired) {
    // Until pairing completes its channel carries nothing but pairing messages.
    return {};
  } else {
    switch (inner.type) {
      case FrameType::audio:
        // A payload that does not decode is still acked, but it writes no audio and does not mark
        // the link as seen.
        if (auto samples = decodeAudioPayload(inner.payload)) audioStep(*samples, link, now);
        replies.push_back(ackFrame());
        break;
      case FrameType::command:
        commandStep(inner.payload, link, now);
        if (!inner.payload.empty() &&
            inner.payload[0] == static_cast<uint8_t>(RemoteCommand::listProfiles)) {
          ProfileList list;
          std::optional<ComputerInfo> computerInfo;
          {
            // Both are copied under one lock, which must be released before appendAgentFrames()
            // and ackFrame() take it again.
            std::lock_guard guard(lock_);
            list = profiles_;
            computerInfo = info_;
          }
          replies.push_back(Frame{FrameType::profiles, encodeProfiles(list)});
          if (computerInfo) replies.push_back(Frame{FrameType::computerInfo, encodeComputerInfo(*computerInfo)});
        }
        appendAgentFrames(replies);
        replies.push_back(ackFrame());
        break;
      case FrameType::ping:
        pingStep(inner.payload, link, now);
        appendAgentFrames(replies);
        replies.push_back(ackFrame());
        break;
      case FrameType::agentReply:
        seen(link, now);
        if (auto reply = decodeAgentReply(inner.payload)) {
          // The task may run after the router is gone, so it checks this token before touching any
          // member.
          std::weak_ptr<int> alive = alive_;
          mainQueue_.post([this, alive, r = std::move(*reply)] {
            if (alive.lock() && onAgentReply) onAgentReply(r);
          });
        }
        replies.push_back(ackFrame());
        break;
      default:
        return {};
    }
  }

  std::vector<Frame> sealed;
  sealed.reserve(replies.size());
  for (const Frame& reply : replies) {
    sealed.push_back(opened->channel->seal(reply.type, reply.payload, lane, now));
  }
  return sealed;
}

void FrameRouter::seen(LinkKind link, double now) {
  std::lock_guard guard(lock_);
  lastSeen_[static_cast<size_t>(link)] = now;
}

// An empty frame writes nothing to the ring but still marks the link as seen.
void FrameRouter::audioStep(const std::vector<int16_t>& samples, LinkKind link, double now) {
  if (!samples.empty()) {
    // Reused per thread: each transport queue converts one frame at a time.
    thread_local std::vector<float> converted;
    pcm16ToFloat(samples, converted);
    ring_.write(converted.data(), converted.size());
  }
  seen(link, now);
}

void FrameRouter::commandStep(ByteView payload, LinkKind link, double now) {
  seen(link, now);
  if (payload.empty()) return;
  auto command = remoteCommandFromNumber(payload[0]);
  if (!command) return;
  std::optional<uint8_t> value;
  // A payload of one byte gives no value, while a second byte of 0 gives the value 0.
  if (payload.size() >= 2) value = payload[1];
  std::weak_ptr<int> alive = alive_;
  mainQueue_.post([this, alive, c = *command, value] {
    if (alive.lock() && onCommand) onCommand(c, value);
  });
}

// An unknown route byte leaves the earlier report in place, still ageing from its own time.
void FrameRouter::pingStep(ByteView payload, LinkKind link, double now) {
  seen(link, now);
  if (payload.empty()) return;
  auto route = routeCodeFromByte(payload[0]);
  if (!route) return;
  std::lock_guard guard(lock_);
  reported_ = Reported{*route, now};
}

// Works on a copy, so encoding happens outside the lock. Nothing is consumed: the same events go
// out with each command and ping until setAgent() replaces them.
void FrameRouter::appendAgentFrames(std::vector<Frame>& replies) const {
  std::vector<AgentEvent> events = agent();
  for (const AgentEvent& event : events) {
    replies.push_back(Frame{FrameType::agent, encodeAgentEvent(event)});
  }
}

Frame FrameRouter::ackFrame() const {
  std::lock_guard guard(lock_);
  return Frame{FrameType::ack, encodeAck(state_, profiles_.version)};
}

// A report exactly kLinkWindow old has already expired.
std::optional<LinkKind> FrameRouter::reportedLink() const {
  const double now = clock_.now();
  std::lock_guard guard(lock_);
  if (!reported_ || now - reported_->at >= kLinkWindow) return std::nullopt;
  return linkKindOf(reported_->route);
}

// One link heard within the window is enough; links without a recorded time are skipped.
bool FrameRouter::heardRecently() const {
  const double now = clock_.now();
  std::lock_guard guard(lock_);
  for (const auto& at : lastSeen_) {
    if (at && now - *at < kLinkWindow) return true;
  }
  return false;
}

uint8_t FrameRouter::state() const {
  std::lock_guard guard(lock_);
  return state_;
}
void FrameRouter::setState(uint8_t state) {
  std::lock_guard guard(lock_);
  state_ = state;
}
ProfileList FrameRouter::profiles() const {
  std::lock_guard guard(lock_);
  return profiles_;
}
void FrameRouter::setProfiles(ProfileList profiles) {
  std::lock_guard guard(lock_);
  profiles_ = std::move(profiles);
}
std::optional<ComputerInfo> FrameRouter::info() const {
  std::lock_guard guard(lock_);
  return info_;
}
void FrameRouter::setInfo(std::optional<ComputerInfo> info) {
  std::lock_guard guard(lock_);
  info_ = std::move(info);
}
std::vector<AgentEvent> FrameRouter::agent() const {
  std::lock_guard guard(lock_);
  return agent_;
}
void FrameRouter::setAgent(std::vector<AgentEvent> events) {
  std::lock_guard guard(lock_);
  agent_ = std::move(events);
}

}  // namespace quorell
