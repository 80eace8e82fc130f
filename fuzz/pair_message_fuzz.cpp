// Pairing messages: the decoder on arbitrary bytes (with a write-and-read-back check), and a
// pairing host driven by fuzzer-chosen plain and sealed pair payloads, decisions and time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "platform/base/crypto.hpp"
#include "platform/base/text.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "security/pair_message.hpp"
#include "security/pairing_crypto.hpp"
#include "security/pairing_host.hpp"

namespace {

using namespace quorell;

// Unlike assert, this still aborts in builds that define NDEBUG.
void check(bool condition) {
  if (!condition) std::abort();
}

// Keychain held in memory and created anew for each run, so nothing stored by one input reaches
// the next.
class Keys final : public Keychain {
 public:
  std::optional<Bytes> read(const std::string& service, const std::string& account) override {
    auto it = items_.find(service + "/" + account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  bool write(const std::string& service, const std::string& account, ByteView data) override {
    items_[service + "/" + account] = Bytes(data.begin(), data.end());
    return true;
  }
  bool remove(const std::string& service, const std::string& account) override {
    items_.erase(service + "/" + account);
    return true;
  }

 private:
  std::map<std::string, Bytes> items_;
};

// Stores texts only: booleans and data read as absent, and writes of them are dropped.
class Defaults final : public UserDefaults {
 public:
  std::optional<bool> boolean(const std::string&) const override { return std::nullopt; }
  std::optional<std::string> text(const std::string& key) const override {
    auto it = texts_.find(key);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Bytes> data(const std::string&) const override { return std::nullopt; }
  bool has(const std::string& key) const override { return texts_.contains(key); }
  void setBoolean(const std::string&, bool) override {}
  void setText(const std::string& key, const std::string& value) override { texts_[key] = value; }
  void setData(const std::string&, ByteView) override {}
  void remove(const std::string& key) override { texts_.erase(key); }

 private:
  std::map<std::string, std::string> texts_;
};

// What a message reads back as once written: names keep their first 64 characters.
PairMessage asWritten(PairMessage message) {
  // A 65-character name comes back shorter, so it is cut here before the comparison; other kinds
  // of message are compared as they are.
  if (auto* r = std::get_if<PairRequest>(&message)) r->name = graphemePrefix(r->name, 64);
  if (auto* k = std::get_if<PairComputerKey>(&message)) k->name = graphemePrefix(k->name, 64);
  return message;
}

const Uuid kDevice = *Uuid::parse("01234567-89AB-CDEF-0123-456789ABCDEF");

}  // namespace

// Uses the whole input twice: first as a single pairing message, then as a script run against a
// host with which one device has begun pairing. The script's results are mostly ignored; what
// counts is that replies to the device can be opened and that the host's lists stay within bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  if (auto message = decodePairMessage(input)) {
    auto again = decodePairMessage(encodePairMessage(*message));
    check(again && *again == asWritten(*message));
  }

  // The computer's channels all draw from the process-wide nonce clock, which never goes back; the
  // virtual wall clock must not either, or computer replies would carry times from a later run.
  static double wall = 1'765'000'000.0;
  ManualClock clock(wall);
  ManualMainQueue queue(clock);
  Keys keychain;
  Defaults defaults;
  PairingHost host(std::string("macDevices"), "Mac", {}, keychain, defaults, queue, clock);
  int prompts = 0;
  host.onPrompt = [&prompts](std::optional<PairingHost::Prompt>) { ++prompts; };

  // A device that really starts pairing, so sealed messages reach the pending channel.
  Key32 devicePrivate{};
  // A fixed private key gives the device the same public key in every run.
  devicePrivate.fill(0x42);
  const auto deviceKeys = crypto::x25519FromPrivate(devicePrivate);
  // The request carries only the hash of the device's public key. The key itself is sent later, by
  // script operations 5 and 7.
  const auto reply = host.handlePair(
      encodePairMessage(PairRequest{crypto::sha256(deviceKeys.publicKey), kDevice, "Fuzz"}));
  check(reply.size() == 1);
  const auto computerKey = decodePairMessage(reply[0].payload);
  check(computerKey && std::holds_alternative<PairComputerKey>(*computerKey));
  const Key32 computerPublic = std::get<PairComputerKey>(*computerKey).publicKey;
  // The device's private key and the computer's public key give the shared secret. Both public
  // keys follow, device first; the host has to derive from the same values, or neither side could
  // open the other's frames.
  const LinkKeys keys = deriveLinkKeys(*crypto::x25519Agree(devicePrivate, computerPublic),
                                       deviceKeys.publicKey, computerPublic);
  NonceClock deviceClock({3, 3, 3, 3});
  // Built once and kept for the whole script, so the device goes on sealing with these keys even
  // after the host has forgotten it.
  SecureChannel device(kDevice, keys, false, deviceClock);
  const Bytes deviceKey = encodePairMessage(PairDeviceKey{kDevice, deviceKeys.publicKey});

  // Then a script: operation byte, length byte, that many bytes.
  size_t pos = 0;
  while (pos + 2 <= size) {
    const uint8_t op = data[pos];
    // Cut to what is left, so pos never passes size: with 10 bytes, pos 4 and a length byte of
    // 200, the chunk is the last 4 bytes.
    const size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
    const ByteView chunk(data + pos + 2, length);
    pos += 2 + length;
    // The low three bits of op choose the operation and bits 4 and 5 the lane, 1 to 4. For
    // example, 0x25 is operation 5 on lane 3.
    const uint8_t lane = static_cast<uint8_t>(1 + op / 16 % 4);
    switch (op % 8) {
      case 0:
        host.handlePair(chunk);
        break;
      case 1: {
        // Properly sealed but with arbitrary contents, so the bytes get past decryption and reach
        // the handler behind it.
        const Frame sealed = device.seal(FrameType::pair, chunk, lane, clock.now());
        if (auto opened = host.openSealed(sealed, lane)) {
          if (auto answer = host.handleSealedPair(opened->inner.payload, opened->channel)) {
            const Frame back =
                opened->channel->seal(answer->type, answer->payload, lane, clock.now());
            // An answer must open on the device under the same lane and hold a decodable pairing
            // message.
            auto inner = device.open(back, lane, clock.now());
            check(inner && inner->type == FrameType::pair && decodePairMessage(inner->payload));
          }
        } else if (auto forgotten = host.forgottenReply(sealed, lane)) {
          // A frame the host cannot open may still get a ready-made reply, which the device must
          // be able to open with its old keys.
          check(device.open(*forgotten, lane, clock.now()).has_value());
        }
        break;
      }
      case 2: {
        // The answer to the prompt shown now, or to some other pairing (a stale prompt).
        const bool accept = !chunk.empty() && (chunk[0] & 1);
        // Bit 0 of the first byte is the decision and bit 1 selects the prompt on show. Bytes {3}
        // accept the current prompt, while {1, 9} accept pairing 9, whether or not it is the one
        // shown.
        const auto shown = host.prompt();
        const uint64_t pairing = shown && !chunk.empty() && (chunk[0] & 2)
                                     ? shown->pairing
                                     : (chunk.size() > 1 ? chunk[1] : 0);
        host.decide(pairing, accept);
        break;
      }
      case 3:
        // A first byte of 255 moves time by 127.5 and 0 leaves it still. Time moves before
        // expirePending, so that call sees the new time.
        queue.advance(chunk.empty() ? 1.0 : chunk[0] * 0.5);
        host.expirePending();
        break;
      case 4:
        // Later sealed frames from the device can then take the forgottenReply path of operation
        // 1.
        host.forget(kDevice);
        break;
      case 5:
        host.handlePair(deviceKey);
        break;
      case 6:
        // Raw bytes posing as sealed frames; both calls may refuse them, so the results are not
        // checked.
        host.openSealed(Frame{FrameType::sealed, Bytes(chunk.begin(), chunk.end())}, lane);
        host.forgottenReply(Frame{FrameType::sealed, Bytes(chunk.begin(), chunk.end())}, lane);
        break;
      // Sends the device's closing steps in one operation, which random bytes would rarely line
      // up: a plain accepted status, the device key, then the accepted status again, sealed.
      case 7:
        host.handlePair(encodePairMessage(PairDeviceStatus{PairStatus::accepted}));
        host.handlePair(deviceKey);
        {
          auto sealed = device.seal(FrameType::pair,
                                    encodePairMessage(PairDeviceStatus{PairStatus::accepted}), lane,
                                    clock.now());
          if (auto opened = host.openSealed(sealed, lane))
            host.handleSealedPair(opened->inner.payload, opened->channel);
        }
        break;
    }
  }
  // Runs what is still queued while the host and its stores exist, and before the final checks.
  queue.runPending();
  // The next run starts one second after this one ended, however far the script moved the clock.
  wall = clock.now() + 1.0;
  // However often the script pairs, forgets and pairs again, at most one peer may be left, and the
  // forgotten list must keep to its limit.
  check(host.peers().size() <= 1);
  check(host.forgotten().size() <= PairingHost::kForgottenLimit);
  return 0;
}
