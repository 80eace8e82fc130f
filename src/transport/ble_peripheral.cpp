/*
 * Turns session reports into a published channel: a powered-on adapter leads to publishing, the
 * PSM that comes back goes into a service, and once that service is added advertising begins.
 * Accepted channels are kept by connection id, and their readiness events pass frames to the
 * router and replies back. Stop, sleep and exit share one teardown, which parks a session that
 * still has a PSM in `retiring_` until it reports the unpublish or a timer runs out. Reports can
 * therefore come from a session that is no longer current, so handlers compare it with `session_`.
 */
#include "transport/ble_peripheral.hpp"

#include "platform/base/text_case.hpp"

namespace quorell {

BLEPeripheral::BLEPeripheral(FrameRouter& router, BluetoothSystem& bluetooth,
                             DescriptorWatcher& watcher, MainQueue& mainQueue)
    : router_(router), bluetooth_(bluetooth), watcher_(watcher), mainQueue_(mainQueue) {}

BLEPeripheral::~BLEPeripheral() {
  // Channels first: their watches report into this object.
  channels_.clear();
}

// Calling this again while a session exists changes nothing. During sleep it only records the
// wish, and systemDidWake opens the session.
void BLEPeripheral::start() {
  wanted_ = true;
  if (!session_ && !asleep_) session_ = bluetooth_.openSession(*this);
}

void BLEPeripheral::stop() {
  wanted_ = false;
  teardown();
  state_ = kOff;
}

void BLEPeripheral::systemWillSleep() {
  if (!wanted_) return;
  asleep_ = true;
  teardown();
  state_ = kAsleep;
}

void BLEPeripheral::systemDidWake() {
  if (!asleep_) return;
  // Cleared before start(), which opens no session while this is set.
  asleep_ = false;
  if (wanted_) start();
}

void BLEPeripheral::applicationWillTerminate() { teardown(); }

void BLEPeripheral::adapterChanged(BluetoothSession& session, AdapterState state) {
  // A session on its way out only waits for its channel to be unpublished.
  if (&session != session_.get()) return;
  switch (state) {
    case AdapterState::accessDenied:
      state_ = kNoPermission;
      return;
    case AdapterState::poweredOff:
      state_ = kPoweredOff;
      return;
    case AdapterState::poweredOn:
      state_ = kStarting;
      // A service registered earlier carries the old PSM, so it is withdrawn before the channel is
      // published again.
      session.stopAdvertising();
      session.removeAllServices();
      if (!psm_) {
        session.publishChannel();
      } else {
        // The old channel goes first; a new one is published when it is gone.
        uint16_t old = *psm_;
        // Emptied before the unpublish request, so psm() reports nothing until the new channel is
        // published, and a teardown in between does not unpublish the old PSM twice.
        psm_.reset();
        republishAfterUnpublish_ = true;
        session.unpublishChannel(old);
      }
      return;
    case AdapterState::absent:
      state_ = kUnavailable;
      return;
  }
}

void BLEPeripheral::channelPublished(BluetoothSession& session, uint16_t psm,
                                     const std::optional<std::string>& error) {
  if (error) {
    state_ = containsIgnoringCase(*error, "resource") ? kNoFreeChannels : kChannelError;
    return;
  }
  if (&session != session_.get()) {
    // Published after it was replaced: nobody advertises this PSM, so it goes at once.
    auto it = retiring_.find(&session);
    if (it != retiring_.end()) {
      session.unpublishChannel(psm);
    }
    return;
  }
  psm_ = psm;
  // The characteristic holds the PSM as two bytes, low byte first: 0x1234 is stored as 34 12.
  GattService service{kServiceUuid, kCharacteristicUuid,
                      Bytes{static_cast<uint8_t>(psm & 0xFF), static_cast<uint8_t>(psm >> 8)}};
  session.addService(service);
}

void BLEPeripheral::channelUnpublished(BluetoothSession& session, uint16_t,
                                       const std::optional<std::string>&) {
  auto it = retiring_.find(&session);
  if (it != retiring_.end()) {
    // The session is inside its own report: let it go once that has returned.
    mainQueue_.post([keep = std::move(it->second)] {});
    // unpublishing() can turn false here, although the session itself lives on until the posted
    // task is destroyed.
    retiring_.erase(it);
  }
  if (&session == session_.get() && republishAfterUnpublish_) {
    republishAfterUnpublish_ = false;
    session.publishChannel();
  }
}

void BLEPeripheral::serviceAdded(BluetoothSession& session,
                                 const std::optional<std::string>& error) {
  if (&session != session_.get()) return;
  if (error) {
    state_ = kServiceError;
    return;
  }
  session.startAdvertising(Advertisement{{kServiceUuid}, kLocalName});
  state_ = kWaiting;
}

void BLEPeripheral::channelAccepted(BluetoothSession&, std::optional<OpenedChannel> channel,
                                    const std::optional<std::string>& error) {
  if (error || !channel || !channel->socket) return;
  // Unique among every transport's connections, so a pairing can tell them apart.
  const uint64_t id = nextConnectionSerial();
  // The callback captures the id, not a pointer, so an event for a channel already removed finds
  // nothing in the map.
  channels_.emplace(id, std::make_unique<BluetoothChannel>(
                            std::move(*channel), watcher_,
                            [this, id](Readiness readiness) { channelEvent(id, readiness); }));
  state_ = kConnected;
}

void BLEPeripheral::channelEvent(uint64_t id, Readiness readiness) {
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  BluetoothChannel& channel = *it->second;
  if (readiness.readable) {
    std::vector<Frame> frames;
    BluetoothChannel::Flow flow = channel.read(frames);
    // Frames that arrived before the end still count.
    if (!deliver(id, channel, frames) || flow == BluetoothChannel::Flow::ended) {
      closeChannel(id);
      // closeChannel has destroyed the channel, so the reference must not be used for the writable
      // half.
      return;
    }
  }
  if (readiness.writable && channel.flush() == BluetoothChannel::Flow::ended) closeChannel(id);
}

bool BLEPeripheral::deliver(uint64_t id, BluetoothChannel& channel,
                            const std::vector<Frame>& frames) {
  const FrameOrigin origin{"ble", id};
  for (const Frame& frame : frames) {
    for (const Frame& reply : router_.handle(frame, LinkKind::ble, nullptr, origin)) {
      BluetoothChannel::Flow flow = BluetoothChannel::Flow::open;
      // A reply dropped because too many bytes wait leaves `flow` open, so the remaining frames
      // are still handled.
      channel.send(reply, flow);
      if (flow == BluetoothChannel::Flow::ended) return false;
    }
  }
  return true;
}

void BLEPeripheral::closeChannel(uint64_t id) {
  // The pairing code hears of a closed connection once; a second close of the same id stops here.
  if (channels_.erase(id) == 0) return;
  router_.pairing().connectionClosed(id);
  state_ = channels_.empty() ? kWaiting : kConnected;
}

void BLEPeripheral::teardown() {
  for (const auto& [id, channel] : channels_) router_.pairing().connectionClosed(id);
  channels_.clear();
  republishAfterUnpublish_ = false;
  if (session_) {
    session_->stopAdvertising();
    session_->removeAllServices();
    // Only a session with a published PSM has something to wait for; otherwise the reset below
    // drops this reference at once.
    if (psm_) retire(session_, *psm_);
  }
  psm_.reset();
  session_.reset();
}

void BLEPeripheral::retire(std::shared_ptr<BluetoothSession> session, uint16_t psm) {
  BluetoothSession* key = session.get();
  retiring_[key] = session;
  session->unpublishChannel(psm);
  std::weak_ptr<int> alive = alive_;
  // The weak pointer tells sessions apart when an address is reused. Say A is retired at 0 s and
  // freed early, and B gets its address and is retired at 2 s: A's timer at 3 s finds B under the
  // key, but its lock() gives null, so B stays until its own timer at 5 s.
  mainQueue_.postAfter(kRetireSeconds, [this, alive, key, weak = std::weak_ptr(session)] {
    if (alive.expired()) return;
    auto it = retiring_.find(key);
    // The same address may belong to a newer session by now.
    if (it != retiring_.end() && it->second == weak.lock()) retiring_.erase(it);
  });
}

}  // namespace quorell
