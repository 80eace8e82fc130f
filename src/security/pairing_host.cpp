// The computer side of pairing, and the paired and forgotten devices with their channels.
#include "security/pairing_host.hpp"

#include <algorithm>

#include "platform/base/crypto.hpp"
#include "platform/base/text.hpp"
#include "security/pairing_crypto.hpp"

namespace quorell {
namespace {

constexpr const char* kMacIDKey = "macID";
constexpr size_t kDisplayNameLimit = 40;  // user-perceived characters kept from a request
// One character may carry any number of combining marks, so bytes are capped as well.
constexpr size_t kDisplayNameBytes = 160;
constexpr const char* kUnnamedDevice = "Устройство";

// A device's name is shown on the terminal, in the prompt and in the device lists: nothing in it
// may break the line, draw a fake one, reorder the text or hide what follows it.
std::string displayName(std::string_view received) {
  // Whatever the request carried, only a bounded start of it is looked at.
  const std::string_view head = received.substr(0, 16 * kDisplayNameBytes);
  std::string name = trimWhitespace(graphemePrefixWithinBytes(
      graphemePrefix(displayableLine(head), kDisplayNameLimit), kDisplayNameBytes));
  return name.empty() ? std::string(kUnnamedDevice) : name;
}

Frame pairFrame(const PairMessage& message) {
  return Frame{FrameType::pair, encodePairMessage(message)};
}

// The answer to a request that cannot be taken now: the device keeps asking.
Frame busyFrame() { return pairFrame(PairComputerStatus{PairStatus::waiting}); }

Uuid loadOrMakeComputerID(UserDefaults& defaults) {
  if (auto text = defaults.text(kMacIDKey)) {
    if (auto id = Uuid::parse(*text)) return *id;
  }
  const Uuid id = Uuid::random();
  defaults.setText(kMacIDKey, id.text());
  return id;
}

}  // namespace

PairingHost::PairingHost(std::optional<std::string> account, std::string computerName,
                         std::vector<PairedPeer> initialPeers, Keychain& keychain,
                         UserDefaults& defaults, MainQueue& mainQueue, const Clock& clock,
                         NonceClock& nonces)
    : mainQueue_(mainQueue),
      clock_(clock),
      nonces_(nonces),
      keychain_(keychain),
      macID_(loadOrMakeComputerID(defaults)),
      computerName_(std::move(computerName)),
      account_(std::move(account)),
      writer_(
          keychain, account_.value_or(std::string()),
          [this](bool stored) {
            mainQueue_.post([this, alive = std::weak_ptr<bool>(alive_), stored] {
              if (!alive.lock()) return;
              if (onStoredChange) onStoredChange(stored);
            });
          },
          [this](uint64_t generation) { written(generation); }) {
  std::optional<std::vector<PairedPeer>> stored;
  if (account_) stored = loadPeers(keychain_, *account_);
  peers_ = stored ? std::move(*stored) : std::move(initialPeers);
  // Names stored before they were cleaned on arrival are cleaned for showing.
  for (PairedPeer& peer : peers_) peer.name = displayName(peer.name);
  for (const PairedPeer& peer : peers_) channels_[peer.id] = makeChannel(peer, true);

  if (account_) {
    if (auto list = loadPeers(keychain_, *account_ + std::string(kForgottenAccountSuffix)))
      forgotten_ = std::move(*list);
  }
  // A later record with the same id replaces an earlier one's channel.
  for (const PairedPeer& peer : forgotten_) forgottenChannels_[peer.id] = makeChannel(peer, false);

  if (account_) {
    storeWatch_ = keychain_.watchStores([this] {
      auto stored = loadPeers(keychain_, *account_);
      auto storedForgotten = loadPeers(keychain_, *account_ + std::string(kForgottenAccountSuffix));
      mergeStored(stored.value_or(std::vector<PairedPeer>{}),
                  storedForgotten.value_or(std::vector<PairedPeer>{}));
      // Lists made before the merge may still be on their way to the store; the keychain moves
      // its items only after this returns, so they must land first.
      writer_.waitUntilWritten();
    });
  }
}

std::shared_ptr<SecureChannel> PairingHost::makeChannel(const PairedPeer& peer, bool paired) {
  auto channel = std::make_shared<SecureChannel>(peer.id, peer.keys, true, nonces_);
  // A stored device's frames from before this start were answered by an earlier run (or never):
  // opening them now would let a captured frame act twice. Every frame accepted then was
  // sealed at most the stored allowance ahead of that run's clock, which was behind this start.
  channel->refuseSentBefore(std::max(clock_.now() + peer.ahead, peer.refuseBefore));
  if (paired) limitAhead(*channel, peer);
  return channel;
}

void PairingHost::limitAhead(SecureChannel& channel, const PairedPeer& peer) {
  channel.limitAhead(std::max(kMinAhead, peer.ahead), 2 * kAheadSlack,
                     [this, alive = std::weak_ptr<bool>(alive_), id = peer.id](double ahead) {
                       if (alive.lock()) wantAhead(id, ahead);
                     });
}

void PairingHost::wantAhead(const Uuid& id, double ahead) {
  std::lock_guard guard(lock_);
  auto peer =
      std::find_if(peers_.begin(), peers_.end(), [&](const PairedPeer& p) { return p.id == id; });
  auto channel = channels_.find(id);
  if (peer == peers_.end() || channel == channels_.end()) return;
  const double allowance = std::clamp(ahead + kAheadSlack, 0.0, kSealedTimeWindow + 1);
  if (ahead > peer->ahead) {
    if (peer->ahead >= allowance) return;  // already on its way to the store
    peer->ahead = allowance;
    if (!account_) {
      // Nothing outlives this run: there is nothing to wait for.
      channel->second->raiseAheadLimit(allowance);
      return;
    }
    aheadWaiting_[id] = AheadWaiting{allowance, storeLists()};
    return;
  }
  // The device's frames come much less far ahead now (its clock or this one was set right):
  // the allowance comes down, and the frames accepted under the larger one stay refused after
  // a restart until the time it still covers has passed.
  if (allowance + kAheadSlack > peer->ahead) return;
  peer->refuseBefore = std::max(peer->refuseBefore, clock_.now() + peer->ahead);
  peer->ahead = allowance;
  aheadWaiting_.erase(id);
  // Lowered at once: the store keeps the larger allowance until the lower one replaces it.
  channel->second->lowerAheadLimit(std::max(kMinAhead, allowance));
  storeLists();
}

void PairingHost::written(uint64_t generation) {
  // Raised under the host's lock, so that a lowering cannot slip in between (a channel's lock
  // is only ever taken inside the host's, never the other way).
  std::lock_guard guard(lock_);
  for (auto it = aheadWaiting_.begin(); it != aheadWaiting_.end();) {
    if (it->second.generation > generation) {
      ++it;
      continue;
    }
    if (auto channel = channels_.find(it->first); channel != channels_.end())
      channel->second->raiseAheadLimit(it->second.ahead);
    it = aheadWaiting_.erase(it);
  }
}

// --- Link threads -------------------------------------------------------------------------

std::vector<Frame> PairingHost::handlePair(ByteView payload, const FrameOrigin& origin) {
  const auto message = decodePairMessage(payload);
  if (!message) return {};

  std::lock_guard guard(lock_);
  const double now = clock_.now();
  expirePendingLocked(now);

  if (const auto* request = std::get_if<PairRequest>(&*message)) {
    auto paused = pausedUntil_.find(request->deviceID);
    if (paused != pausedUntil_.end() && paused->second > now) return {};
    const bool sameDevice = pending_ && pending_->deviceID == request->deviceID;
    if (sameDevice && pending_->commitment == request->commitment) {
      if (pending_->keys) return {};
      pending_->heardAt = now;
      return {pairFrame(PairComputerKey{pending_->publicKey, macID_, computerName_})};
    }
    // Another device's code is on the screen: this one is told to ask again later.
    if (pending_ && pending_->keys && !sameDevice) return {busyFrame()};
    if (!sourceMayStart(origin.source, now)) return {busyFrame()};
    pauseSource(origin.source, now + kSourceStartInterval);
    if (pending_ && pending_->keys) {
      // A second party under the same device while its code is on the screen: the user cannot
      // tell which one the code belongs to, so neither pairs. Both are declined (the device is
      // told on its next status and may start again after the pause).
      decline(now);
      return {};
    }
    // Before its code exists a pairing shows nothing, so a newer request simply replaces it:
    // a request that never goes on to its key cannot hold the place.
    const crypto::X25519KeyPair keyPair = crypto::x25519Generate();
    Pending fresh;
    fresh.serial = ++lastSerial_;
    fresh.deviceID = request->deviceID;
    fresh.name = displayName(request->name);
    fresh.commitment = request->commitment;
    fresh.privateKey = keyPair.privateKey;
    fresh.publicKey = keyPair.publicKey;
    fresh.started = now;
    fresh.origin = origin;
    fresh.heardAt = now;
    fresh.endsAt = now + kPairingLifetime;
    pending_ = std::move(fresh);
    return {pairFrame(PairComputerKey{keyPair.publicKey, macID_, computerName_})};
  }

  if (const auto* deviceKey = std::get_if<PairDeviceKey>(&*message)) {
    if (!pending_ || pending_->deviceID != deviceKey->deviceID || pending_->keys) return {};
    if (crypto::sha256(deviceKey->publicKey) != pending_->commitment) return {};
    const auto secret = crypto::x25519Agree(pending_->privateKey, deviceKey->publicKey);
    if (!secret) return {};
    const LinkKeys keys = deriveLinkKeys(*secret, deviceKey->publicKey, pending_->publicKey);
    pending_->keys = keys;
    pending_->channel = std::make_shared<SecureChannel>(pending_->deviceID, keys, true, nonces_);
    pending_->code = pairingCode(deviceKey->publicKey, pending_->publicKey);
    pending_->heardAt = now;
    postPrompt(Prompt{pending_->name, *pending_->code, pending_->serial});
    return {};
  }
  return {};
}

std::optional<PairingHost::Opened> PairingHost::openSealed(const Frame& frame, uint8_t lane) {
  const auto deviceID = peekDeviceID(frame);
  if (!deviceID) return std::nullopt;
  std::shared_ptr<SecureChannel> paired;
  std::shared_ptr<SecureChannel> pendingChannel;
  {
    std::lock_guard guard(lock_);
    if (auto it = channels_.find(*deviceID); it != channels_.end()) paired = it->second;
    if (pending_ && pending_->deviceID == *deviceID) pendingChannel = pending_->channel;
  }
  // Channels take their own lock; the host's is released before opening.
  const double now = clock_.now();
  if (pendingChannel) {
    if (auto inner = pendingChannel->open(frame, lane, now))
      return Opened{pendingChannel, std::move(*inner), false};
  }
  if (paired) {
    if (auto inner = paired->open(frame, lane, now)) return Opened{paired, std::move(*inner), true};
  }
  return std::nullopt;
}

std::optional<Frame> PairingHost::handleSealedPair(ByteView payload,
                                                   const std::shared_ptr<SecureChannel>& channel) {
  const auto message = decodePairMessage(payload);
  if (!message || !channel) return std::nullopt;
  const auto* deviceStatus = std::get_if<PairDeviceStatus>(&*message);
  if (!deviceStatus) return std::nullopt;

  std::lock_guard guard(lock_);
  if (pending_ && pending_->channel == channel) {
    pending_->deviceStatus = deviceStatus->status;
    pending_->heardAt = clock_.now();
    if (deviceStatus->status == PairStatus::declined) {
      decline(clock_.now());
      return pairFrame(PairComputerStatus{PairStatus::declined});
    }
    const PairStatus computerStatus = pending_->computerStatus;
    if (computerStatus == PairStatus::accepted && deviceStatus->status == PairStatus::accepted)
      complete();
    return pairFrame(PairComputerStatus{computerStatus});
  }
  if (auto it = channels_.find(channel->deviceID()); it != channels_.end() && it->second == channel)
    return pairFrame(PairComputerStatus{PairStatus::accepted});
  return std::nullopt;
}

std::optional<Frame> PairingHost::forgottenReply(const Frame& frame, uint8_t lane) {
  const auto deviceID = peekDeviceID(frame);
  if (!deviceID) return std::nullopt;
  std::shared_ptr<SecureChannel> channel;
  {
    std::lock_guard guard(lock_);
    auto it = forgottenChannels_.find(*deviceID);
    if (it == forgottenChannels_.end()) return std::nullopt;
    channel = it->second;
  }
  // The channel's replay window makes one captured frame answerable only once.
  const double now = clock_.now();
  if (!channel->open(frame, lane, now)) return std::nullopt;
  return channel->seal(FrameType::pair, encodePairMessage(PairForgotten{}), lane, now);
}

// --- Main thread --------------------------------------------------------------------------

void PairingHost::decide(uint64_t pairing, bool accept) {
  std::lock_guard guard(lock_);
  if (!pending_ || !pending_->keys || pending_->serial != pairing) return;
  // A declined pairing only waits out its pause; nothing can revive it.
  if (pending_->computerStatus == PairStatus::declined) return;
  if (!accept) {
    const double now = clock_.now();
    decline(now);
    pauseSource(pending_->origin.source, now + kRefusedSourcePause);
    return;
  }
  pending_->computerStatus = PairStatus::accepted;
  if (pending_->deviceStatus == PairStatus::accepted) complete();
}

std::optional<PairingHost::Prompt> PairingHost::prompt() const {
  std::lock_guard guard(lock_);
  if (!pending_ || !pending_->code || pending_->computerStatus != PairStatus::waiting)
    return std::nullopt;
  return Prompt{pending_->name, *pending_->code, pending_->serial};
}

bool PairingHost::isPendingFrom(const FrameOrigin& origin) const {
  std::lock_guard guard(lock_);
  return pending_ && pending_->computerStatus != PairStatus::declined && pending_->origin == origin;
}

void PairingHost::connectionClosed(uint64_t connection) {
  if (connection == 0) return;
  std::lock_guard guard(lock_);
  // A refused pairing keeps its short pause whatever happens to its connection.
  if (!pending_ || pending_->origin.connection != connection ||
      pending_->computerStatus == PairStatus::declined)
    return;
  pending_.reset();
  postPrompt(std::nullopt);
}

void PairingHost::retryRefusedStore() {
  if (writer_.stored()) return;
  const double now = clock_.now();
  if (now < nextStoreRetry_) return;
  nextStoreRetry_ = now + kStoreRetrySeconds;
  writer_.retry();
}

void PairingHost::expirePending() {
  std::lock_guard guard(lock_);
  expirePendingLocked(clock_.now());
}

void PairingHost::forget(const Uuid& deviceID) {
  {
    std::lock_guard guard(lock_);
    auto record = std::find_if(peers_.begin(), peers_.end(),
                               [&](const PairedPeer& p) { return p.id == deviceID; });
    if (record != peers_.end()) {
      std::erase_if(forgotten_, [&](const PairedPeer& p) { return p.id == deviceID; });
      forgotten_.push_back(*record);
      if (forgotten_.size() > kForgottenLimit)
        forgotten_.erase(forgotten_.begin(),
                         forgotten_.end() - static_cast<std::ptrdiff_t>(kForgottenLimit));
      // Reusing the paired channel keeps its replay window, so frames it already opened
      // cannot draw a "forgotten" reply.
      std::unordered_map<Uuid, std::shared_ptr<SecureChannel>> rebuilt;
      for (const PairedPeer& peer : forgotten_) {
        if (auto it = forgottenChannels_.find(peer.id); it != forgottenChannels_.end())
          rebuilt[peer.id] = it->second;
        else if (auto paired = channels_.find(peer.id); paired != channels_.end())
          rebuilt[peer.id] = paired->second;
        else
          rebuilt[peer.id] = makeChannel(peer, false);
      }
      forgottenChannels_ = std::move(rebuilt);
    }
    std::erase_if(peers_, [&](const PairedPeer& p) { return p.id == deviceID; });
    channels_.erase(deviceID);
    storeLists();
  }
  postDevicesChange();
}

void PairingHost::mergeStored(const std::vector<PairedPeer>& peers,
                              const std::vector<PairedPeer>& forgotten) {
  bool changed = false;
  {
    std::lock_guard guard(lock_);
    auto known = [this](const Uuid& id) {
      return channels_.contains(id) || forgottenChannels_.contains(id);
    };
    for (PairedPeer peer : peers) {
      if (known(peer.id)) continue;
      peer.name = displayName(peer.name);
      channels_[peer.id] = makeChannel(peer, true);
      peers_.push_back(std::move(peer));
      changed = true;
    }
    std::vector<PairedPeer> older;
    for (const PairedPeer& peer : forgotten) {
      if (known(peer.id)) continue;
      forgottenChannels_[peer.id] = makeChannel(peer, false);
      older.push_back(peer);
    }
    if (!older.empty()) {
      forgotten_.insert(forgotten_.begin(), older.begin(), older.end());
      while (forgotten_.size() > kForgottenLimit) {
        forgottenChannels_.erase(forgotten_.front().id);
        forgotten_.erase(forgotten_.begin());
      }
      changed = true;
    }
    if (changed) storeLists();
  }
  if (changed) postDevicesChange();
}

void PairingHost::waitUntilStored() { writer_.waitUntilWritten(); }

std::vector<PairedPeer> PairingHost::peers() const {
  std::lock_guard guard(lock_);
  return peers_;
}

std::vector<PairedPeer> PairingHost::forgotten() const {
  std::lock_guard guard(lock_);
  return forgotten_;
}

// --- With lock_ held ----------------------------------------------------------------------

void PairingHost::expirePendingLocked(double now) {
  if (!pending_) return;
  const bool silent = pending_->keys && pending_->computerStatus != PairStatus::declined &&
                      now - pending_->heardAt > kSilenceLimit;
  if (now > pending_->endsAt || silent) {
    pending_.reset();
    postPrompt(std::nullopt);
  }
}

bool PairingHost::sourceMayStart(const std::string& source, double now) {
  if (auto it = sourceFreeAt_.find(source); it != sourceFreeAt_.end()) return it->second <= now;
  if (sourceFreeAt_.size() >= kSourceMemory)
    std::erase_if(sourceFreeAt_, [now](const auto& entry) { return entry.second <= now; });
  return sourceFreeAt_.size() < kSourceMemory;
}

void PairingHost::pauseSource(const std::string& source, double until) {
  double& freeAt = sourceFreeAt_[source];
  freeAt = std::max(freeAt, until);
}

void PairingHost::decline(double now) {
  postPrompt(std::nullopt);
  pending_->computerStatus = PairStatus::declined;
  pending_->endsAt = now + kDeclinePause;
  pausedUntil_[pending_->deviceID] = pending_->endsAt;
}

void PairingHost::complete() {
  if (!pending_ || !pending_->keys || !pending_->channel) return;
  const Uuid id = pending_->deviceID;
  std::erase_if(peers_, [&](const PairedPeer& p) { return p.id == id; });
  peers_.push_back(PairedPeer{id, pending_->name, *pending_->keys});
  channels_[id] = pending_->channel;
  limitAhead(*pending_->channel, peers_.back());
  std::erase_if(forgotten_, [&](const PairedPeer& p) { return p.id == id; });
  forgottenChannels_.erase(id);
  pending_.reset();
  storeLists();
  postPrompt(std::nullopt);
  postDevicesChange();
}

uint64_t PairingHost::storeLists() { return account_ ? writer_.store(peers_, forgotten_) : 0; }

// Posting keeps the callbacks off the lock and in the order the steps produced them.
void PairingHost::postPrompt(std::optional<Prompt> prompt) {
  mainQueue_.post([this, alive = std::weak_ptr<bool>(alive_), prompt = std::move(prompt)] {
    if (!alive.lock()) return;
    if (onPrompt) onPrompt(prompt);
  });
}

void PairingHost::postDevicesChange() {
  mainQueue_.post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    if (onDevicesChange) onDevicesChange();
  });
}

}  // namespace quorell
