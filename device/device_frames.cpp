#include "device/device_frames.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace quorell::device {

// Sized once and written in place: growing the vector byte by byte makes GCC 14 warn wrongly
// about freeing a pointer inside it.
Bytes audioPcmPayload(std::span<const int16_t> samples) {
  Bytes out(1 + samples.size() * 2);
  out[0] = 0;
  size_t at = 1;
  for (int16_t s : samples) {
    auto u = static_cast<uint16_t>(s);
    out[at++] = static_cast<uint8_t>(u & 0xFF);
    out[at++] = static_cast<uint8_t>(u >> 8);
  }
  return out;
}

Bytes audioAdpcmPayload(ByteView block) {
  Bytes out(1 + block.size());
  out[0] = 1;
  std::copy(block.begin(), block.end(), out.begin() + 1);
  return out;
}

Bytes commandPayload(RemoteCommand command, std::optional<uint8_t> value) {
  Bytes out{static_cast<uint8_t>(command)};
  // An absent value leaves a one-byte payload, which differs from a value of zero, sent as two
  // bytes.
  if (value) out.push_back(*value);
  return out;
}

Bytes pingPayload(RouteCode route) { return Bytes{static_cast<uint8_t>(route)}; }

Bytes agentReplyPayload(const AgentReply& reply) {
  // Without choices the second byte is the verdict itself; with them it is 2 and the JSON text
  // fills the rest.
  if (!reply.choices) return Bytes{reply.id, static_cast<uint8_t>(reply.allow ? 1 : 0)};
  Bytes out{reply.id, 2};
  append(out, toBytes(nlohmann::json(*reply.choices).dump()));
  return out;
}

Frame helloFrame(const std::string& kind) { return Frame{FrameType::hello, toBytes(kind)}; }

std::optional<AckPayload> decodeAck(ByteView payload) {
  if (payload.size() != 2) return std::nullopt;
  return AckPayload{payload[0], payload[1]};
}

static std::vector<std::string> splitLines(ByteView text) {
  // Starting with one empty part means the result is never empty: empty input gives one empty
  // string, and "a\n" gives "a" and "".
  std::vector<std::string> parts(1);
  for (uint8_t b : text) {
    if (b == '\n') {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(b));
    }
  }
  return parts;
}

std::optional<ProfileList> decodeProfiles(ByteView payload) {
  if (payload.size() < 2) return std::nullopt;
  ProfileList list;
  list.version = payload[0];
  list.selected = payload[1];
  // A two-byte payload leaves names empty; calling splitLines on nothing would list one profile
  // with an empty name.
  if (payload.size() > 2) list.names = splitLines(payload.subspan(2));
  return list;
}

std::optional<ComputerInfo> decodeComputerInfo(ByteView payload) {
  auto parts = splitLines(payload);
  // One part means there was no line feed, so the address and name cannot be told apart.
  if (parts.size() < 2) return std::nullopt;
  ComputerInfo info{parts[0], parts[1]};
  // A name holding a line feed would split; join everything after the address back.
  for (size_t i = 2; i < parts.size(); ++i) info.name += "\n" + parts[i];
  return info;
}

std::optional<AgentEvent> decodeAgentEvent(ByteView payload) {
  if (payload.size() < 3) return std::nullopt;
  auto kind = agentEventKindFromNumber(payload[1]);
  if (!kind) return std::nullopt;
  AgentEvent event;
  event.id = payload[0];
  event.kind = *kind;
  std::string rest = toString(payload.subspan(2));
  auto split = rest.find('\n');
  // Only the first line feed separates title from text, so the text may span lines: "a\nb\nc"
  // gives title "a" and text "b\nc".
  if (split == std::string::npos) return std::nullopt;
  event.title = rest.substr(0, split);
  event.text = rest.substr(split + 1);
  return event;
}

}  // namespace quorell::device
