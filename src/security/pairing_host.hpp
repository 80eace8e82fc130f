// The computer side of pairing: at most one pairing in progress, the paired and forgotten devices
// and every secure channel.
//
// Anyone on the network may send a pairing request, so requests are kept from crowding out a
// genuine device or flooding the user with prompts: each address may start a pairing only every
// few seconds (and waits longer after the user refused one of its prompts), a pairing whose code
// is on the screen is never replaced, a pairing that has shown nothing yet gives way to a newer
// request, and a device turned away while another pairing waits is told so (a plain `computerStatus`
// of `waiting`) so that it asks again. A pending pairing ends with the connection that started
// it, or when its device has been silent for a while.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "link/frame.hpp"
#include "link/frame_origin.hpp"
#include "platform/base/uuid.hpp"
#include "platform/clock.hpp"
#include "platform/keychain.hpp"
#include "platform/main_queue.hpp"
#include "platform/user_defaults.hpp"
#include "security/pair_message.hpp"
#include "security/paired_peer.hpp"
#include "security/secure_channel.hpp"
#include "security/stored_peers_writer.hpp"

namespace quorell {

class PairingHost {
 public:
  struct Prompt {
    std::string deviceName;
    std::string code;
    // Which pairing this prompt shows: an answer is applied only to that pairing, never to one
    // that took its place after the user read the code.
    uint64_t pairing = 0;
    bool operator==(const Prompt&) const = default;
  };

  struct Opened {
    std::shared_ptr<SecureChannel> channel;
    Frame inner;
    bool paired = false;
  };

  static constexpr double kPairingLifetime = 120.0;
  static constexpr double kDeclinePause = 5.0;
  static constexpr size_t kForgottenLimit = 10;
  // How often one address may start a pairing, and how long it waits after the user refused
  // the prompt of one it started.
  static constexpr double kSourceStartInterval = 3.0;
  static constexpr double kRefusedSourcePause = 30.0;
  // A device whose code is shown reports its user's decision every second or so; after this
  // long without a word it has gone, and its prompt goes too.
  static constexpr double kSilenceLimit = 30.0;
  // Addresses remembered for their start interval; when this many are waiting, requests from
  // further addresses are turned away until some interval has passed.
  static constexpr size_t kSourceMemory = 4096;
  // A refused write of the lists is tried again this often (a locked keyring may ask for its
  // password on each try).
  static constexpr double kStoreRetrySeconds = 5.0;
  // How far ahead of this computer's clock a paired device's frames may be sealed before it
  // needs a stored allowance (a quarter second covers the sender's own microsecond steps and
  // a clock kept right by the network; no restart completes within it), and how much further
  // than the frame that made it grow the allowance goes. The next run refuses everything
  // sealed before its start plus the stored allowance, so after a restart a device whose clock
  // runs ahead is refused for at most about the slack.
  static constexpr double kMinAhead = 0.25;
  static constexpr double kAheadSlack = 3.0;

  // `account` none keeps everything in memory. "macID" is read from (or made into) `defaults`.
  // The keychain is written from a thread of the host's own, never under its lock; destruction
  // waits for the latest lists to be written. Every channel seals with `nonces` (the process's
  // shared clock unless a test runs its own virtual time).
  PairingHost(std::optional<std::string> account, std::string computerName,
              std::vector<PairedPeer> initialPeers, Keychain& keychain, UserDefaults& defaults,
              MainQueue& mainQueue, const Clock& clock, NonceClock& nonces = NonceClock::shared());
  PairingHost(const PairingHost&) = delete;
  PairingHost& operator=(const PairingHost&) = delete;

  // Set once after construction, from the main thread; always invoked on the main queue.
  std::function<void(std::optional<Prompt>)> onPrompt;
  std::function<void()> onDevicesChange;
  // Whether the keychain took the latest lists, whenever that changes; refused lists are
  // written again until it takes them.
  std::function<void(bool stored)> onStoredChange;

  const Uuid& macID() const { return macID_; }
  const std::string& computerName() const { return computerName_; }

  // Link threads.
  std::vector<Frame> handlePair(ByteView payload, const FrameOrigin& origin = {});
  // Whether the pairing waiting now was started from `origin` (and is not refused).
  bool isPendingFrom(const FrameOrigin& origin) const;
  // A transport's connection ended: a pending pairing it started ends with it.
  void connectionClosed(uint64_t connection);
  std::optional<Opened> openSealed(const Frame& frame, uint8_t lane);
  // The unsealed pair reply to a sealed pair message, to be sealed by the caller.
  std::optional<Frame> handleSealedPair(ByteView payload,
                                        const std::shared_ptr<SecureChannel>& channel);
  // A sealed "forgotten" reply for a frame from a forgotten device, or nullopt.
  std::optional<Frame> forgottenReply(const Frame& frame, uint8_t lane);

  // Main thread. The user's answer to the prompt of `pairing`; nothing happens when that
  // pairing is no longer the one waiting for an answer.
  void decide(uint64_t pairing, bool accept);
  // Writes the lists the keychain refused again, at most once per `kStoreRetrySeconds`.
  void retryRefusedStore();
  // The prompt to show now, if a pairing waits for the user's answer.
  std::optional<Prompt> prompt() const;
  void expirePending();
  void forget(const Uuid& deviceID);
  std::vector<PairedPeer> peers() const;
  std::vector<PairedPeer> forgotten() const;

  // Any thread. Devices stored in a place that answered only after the start join the running
  // lists, with channels made as at the start. A device this run already knows, paired or
  // forgotten, keeps its record: it was read at the start or changed since, and either is newer
  // than a store that was away. Forgotten devices join as the oldest ones.
  void mergeStored(const std::vector<PairedPeer>& peers, const std::vector<PairedPeer>& forgotten);
  // Returns once the lists as they are now have been written to the keychain.
  void waitUntilStored();

 private:
  struct Pending {
    uint64_t serial = 0;
    Uuid deviceID;
    std::string name;
    Key32 commitment{};
    Key32 privateKey{};
    Key32 publicKey{};
    double started = 0;
    FrameOrigin origin;
    double heardAt = 0;  // the latest message from the device of this pairing
    std::shared_ptr<SecureChannel> channel;
    std::optional<LinkKeys> keys;
    std::optional<std::string> code;
    PairStatus computerStatus = PairStatus::waiting;
    PairStatus deviceStatus = PairStatus::waiting;
    double endsAt = 0;
  };

  // All below run with lock_ held.
  void expirePendingLocked(double now);
  // Whether `source` may start a pairing now.
  bool sourceMayStart(const std::string& source, double now);
  void pauseSource(const std::string& source, double until);
  void decline(double now);
  void complete();
  // Hands the current lists to the writer; called under lock_ so that lists reach it in the
  // order they were made.
  uint64_t storeLists();
  // Link threads, without lock_: an authentic frame of `id` came `ahead` seconds ahead of the
  // clock, past its channel's allowance (which grows once the larger one is stored), or far
  // within it (the allowance comes down).
  void wantAhead(const Uuid& id, double ahead);
  // Writer thread: the lists up to `generation` are stored.
  void written(uint64_t generation);
  // Frames further ahead than the stored allowance of `peer` wait until it has grown.
  void limitAhead(SecureChannel& channel, const PairedPeer& peer);
  void postPrompt(std::optional<Prompt> prompt);
  void postDevicesChange();
  // `paired`: its frames act, so how far ahead they may be is bounded (a forgotten device's
  // frames only draw a "forgotten" reply).
  std::shared_ptr<SecureChannel> makeChannel(const PairedPeer& peer, bool paired);

  MainQueue& mainQueue_;
  const Clock& clock_;
  NonceClock& nonces_;
  Keychain& keychain_;
  Uuid macID_;
  std::string computerName_;

  mutable std::mutex lock_;
  std::optional<std::string> account_;
  std::vector<PairedPeer> peers_;
  std::unordered_map<Uuid, std::shared_ptr<SecureChannel>> channels_;
  std::optional<Pending> pending_;
  uint64_t lastSerial_ = 0;
  std::unordered_map<Uuid, double> pausedUntil_;
  std::unordered_map<std::string, double> sourceFreeAt_;
  std::vector<PairedPeer> forgotten_;
  std::unordered_map<Uuid, std::shared_ptr<SecureChannel>> forgottenChannels_;
  struct AheadWaiting {
    double ahead = 0;
    uint64_t generation = 0;
  };
  // Allowances handed to the writer, applied to their channels once stored.
  std::unordered_map<Uuid, AheadWaiting> aheadWaiting_;

  // Tasks posted to the main queue hold this weakly, so that they do nothing once the host
  // is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  StoredPeersWriter writer_;
  double nextStoreRetry_ = 0;  // main thread
  // Declared last: it stops the keychain's calls into this host before anything else goes.
  std::shared_ptr<void> storeWatch_;
};

}  // namespace quorell
