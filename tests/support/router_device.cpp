/*
 * Plays the device's half of pairing and sealed traffic by calling the router's handle() directly
 * and taking its return value as the replies. startPairing() must succeed before anything is
 * sealed, since the status and the inner frames depend on the keys exchanged there. Sealing and
 * opening use the lane of the device's own link.
 */
#include "support/router_device.hpp"

namespace quorell::testing {

// The serial is drawn twice, left to right, so the number in the device name differs from the
// connection's. nonceClock_ is declared before client_ and is therefore ready when client_
// receives it.
RouterDevice::RouterDevice(FrameRouter& router, const Clock& clock, LinkKind link, std::string name,
                       Uuid id)
    : router_(&router),
      clock_(clock),
      link_(link),
      origin_{"device-" + std::to_string(nextConnectionSerial()), nextConnectionSerial()},
      client_(id, std::move(name), nonceClock_) {}

std::vector<Frame> RouterDevice::request() { return router_->handle(client_.request(), link_, nullptr, origin_); }

bool RouterDevice::startPairing() {
  auto replies = request();
  if (replies.size() != 1) return false;
  auto deviceKey = client_.handleComputerKey(replies[0]);
  if (!deviceKey) return false;
  return router_->handle(*deviceKey, link_, nullptr, origin_).empty() && client_.code().has_value();
}

std::optional<PairStatus> RouterDevice::sendStatus(PairStatus decision) {
  // Stored before the router sees it, so lastSent() holds the frame even when no answer comes.
  lastSent_ = client_.status(decision, lane(), clock_.now());
  auto replies = router_->handle(lastSent_, link_, nullptr, origin_);
  if (replies.size() != 1) return std::nullopt;
  auto message = client_.readReply(replies[0], lane(), clock_.now());
  if (!message) return std::nullopt;
  // A reply of another message type gives nullopt, just like no reply.
  if (auto* status = std::get_if<PairComputerStatus>(&*message)) return status->status;
  return std::nullopt;
}

std::vector<Frame> RouterDevice::sendSealed(FrameType type, ByteView payload) {
  lastSent_ = client_.channel()->seal(type, payload, lane(), clock_.now());
  return router_->handle(lastSent_, link_, nullptr, origin_);
}

std::vector<Frame> RouterDevice::openAll(const std::vector<Frame>& sealed) {
  std::vector<Frame> inner;
  for (const Frame& f : sealed) {
    // The result can be shorter than the input: three replies with one that does not open give two
    // frames.
    if (auto opened = client_.channel()->open(f, lane(), clock_.now())) inner.push_back(*opened);
  }
  return inner;
}

std::vector<Frame> RouterDevice::exchange(FrameType type, ByteView payload) {
  return openAll(sendSealed(type, payload));
}

std::vector<Frame> RouterDevice::resend(const Frame& sealed, std::optional<LinkKind> on) {
  // The frame goes out as it was sealed and lastSent_ stays unchanged. `on` changes the link it
  // arrives by, but not its origin.
  return router_->handle(sealed, on.value_or(link_), nullptr, origin_);
}

}  // namespace quorell::testing
