// Sealed-frame opening with fixed keys: arbitrary payloads, frames sealed around arbitrary
// inner frames, and hand-sealed arbitrary plaintexts checked against the frame decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/frame.hpp"
#include "platform/base/crypto.hpp"
#include "security/secure_channel.hpp"

namespace {

using namespace quorell;

// The same moment, in microseconds, is the counter in case 1 and the last eight nonce bytes in
// case 3, so a change here must reach both.
constexpr double kNow = 1'765'000'000.0;

LinkKeys fixedKeys() {
  LinkKeys keys;
  for (size_t i = 0; i < 32; ++i) {
    // The cast keeps the low eight bits: at i = 31 the second key's 408 becomes 152. The two keys
    // differ at every position, so a frame opened with the wrong direction's key cannot pass.
    keys.toMac[i] = static_cast<uint8_t>(i * 7 + 1);
    keys.toDevice[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  return keys;
}

const Uuid kDevice = *Uuid::parse("01234567-89AB-CDEF-0123-456789ABCDEF");

// Unlike assert, this still stops the run when NDEBUG is defined.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// The first byte picks the case, the second the lane, and the rest is material for that case.
// Clocks and channels are rebuilt on each call, so no nonce or replay state carries over and a
// failure can be repeated from its input alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const LinkKeys keys = fixedKeys();
  NonceClock computerClock({1, 1, 1, 1});
  NonceClock deviceClock({2, 2, 2, 2});
  SecureChannel computer(kDevice, keys, true, computerClock);
  SecureChannel device(kDevice, keys, false, deviceClock);
  // Lanes run from 0 to 5, so the lane + 1 used in case 2 cannot wrap around.
  const uint8_t lane = static_cast<uint8_t>(data[1] % 6);
  const ByteView rest(data + 2, size - 2);

  switch (data[0] % 4) {
    case 0: {  // anything at all
      const Frame frame{FrameType::sealed, Bytes(rest.begin(), rest.end())};
      auto opened = computer.open(frame, lane, kNow);
      // The minimum is added on the left because subtracting it from a shorter payload would wrap
      // around.
      check(!opened || opened->payload.size() + kMinSealedPayload <= frame.payload.size());
      break;
    }
    case 1: {  // the right device and a current time, so the cipher runs on arbitrary bytes
      Bytes payload(kDevice.bytes.begin(), kDevice.bytes.end());
      const uint64_t counter = 1'765'000'000'000'000ull + (rest.empty() ? 0 : rest[0]);
      payload.insert(payload.end(), {9, 9, 9, 9});
      // Most significant byte first. The payload is then 16 id bytes, 4 prefix bytes, 8 counter
      // bytes and the arbitrary rest.
      for (int i = 0; i < 8; ++i) payload.push_back(static_cast<uint8_t>(counter >> (56 - 8 * i)));
      append(payload, rest);
      check(!computer.open(Frame{FrameType::sealed, payload}, lane, kNow));
      break;
    }
    case 2: {  // a frame the device really sealed around a chosen inner frame
      if (rest.empty()) return 0;
      const uint8_t code = rest[0];
      const ByteView inner = rest.subspan(1);
      // The code is cast unchecked, so unknown types get sealed too, and it is the opening side
      // that must turn them down.
      const Frame sealed = device.seal(static_cast<FrameType>(code), inner, lane, kNow);
      const auto opened = computer.open(sealed, lane, kNow);
      if (frameTypeFromCode(code)) {
        check(opened && static_cast<uint8_t>(opened->type) == code &&
              opened->payload == Bytes(inner.begin(), inner.end()));
        check(!computer.open(sealed, lane, kNow));                            // replay
        check(!computer.open(sealed, static_cast<uint8_t>(lane + 1), kNow));  // other lane
      } else {
        check(!opened);
      }
      // This also runs after an inner frame was rejected, so a failed open must leave the other
      // direction working.
      const Frame reply = computer.seal(FrameType::ack, inner, lane, kNow);
      const auto back = device.open(reply, lane, kNow);
      check(back && back->type == FrameType::ack &&
            back->payload == Bytes(inner.begin(), inner.end()));
      break;
    }
    case 3: {  // arbitrary plaintext, authentic: opening must agree with a fresh decoder
      // The device clock's prefix, then 0x0006454216075000, which is 1,765,000,000,000,000 or kNow
      // in microseconds.
      crypto::Nonce nonce{2, 2, 2, 2, 0, 0x06, 0x45, 0x42, 0x16, 0x07, 0x50, 0x00};
      // Lane, a zero byte and the device id must match what the channel authenticates, or even
      // good plaintexts would fail to open.
      std::array<uint8_t, 18> aad{lane, 0};
      std::memcpy(aad.data() + 2, kDevice.bytes.data(), 16);
      Bytes payload(kDevice.bytes.begin(), kDevice.bytes.end());
      append(payload, nonce);
      Bytes cipher(rest.size() + crypto::kTagSize);
      crypto::chachaSeal(keys.toMac, nonce, aad, rest, cipher);
      append(payload, cipher);
      const auto opened = computer.open(Frame{FrameType::sealed, payload}, lane, kNow);
      FrameDecoder decoder;
      const auto decoded = decoder.push(rest);
      if (decoded.size() == 1) {
        check(opened && *opened == decoded[0]);
        check(computer.seenCount(lane) == 1);
      } else {
        // A valid tag is not enough: a plaintext that is not one frame must leave no trace in the
        // replay record.
        check(!opened && computer.seenCount(lane) == 0);
      }
      break;
    }
  }
  return 0;
}
