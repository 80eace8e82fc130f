// Payload and frame builders for what a device sends, and a reader for what the computer sends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/frame.hpp"
#include "link/payloads.hpp"
#include "platform/base/bytes.hpp"

namespace quorell::device {

// Codec 0: signed 16-bit little-endian PCM.
Bytes audioPcmPayload(std::span<const int16_t> samples);
// Codec 1: one IMA ADPCM block as the encoder produced it.
Bytes audioAdpcmPayload(ByteView block);
Bytes commandPayload(RemoteCommand command, std::optional<uint8_t> value = std::nullopt);
Bytes pingPayload(RouteCode route);
// Verdict 0/1 for deny/allow without choices, 2 with the choices as a JSON array of arrays.
Bytes agentReplyPayload(const AgentReply& reply);

Frame helloFrame(const std::string& kind);

// What the computer sent inside one sealed reply, decoded for display.
struct AckPayload {
  uint8_t status = 0;
  uint8_t profilesVersion = 0;
  bool operator==(const AckPayload&) const = default;
};
std::optional<AckPayload> decodeAck(ByteView payload);
std::optional<ProfileList> decodeProfiles(ByteView payload);
std::optional<ComputerInfo> decodeComputerInfo(ByteView payload);
std::optional<AgentEvent> decodeAgentEvent(ByteView payload);

}  // namespace quorell::device
