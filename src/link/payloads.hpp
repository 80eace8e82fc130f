// Byte layouts of the frame payloads other than sealed and pair, and the records they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/link_kind.hpp"
#include "platform/base/bytes.hpp"

namespace quorell {

enum class RemoteCommand : uint8_t {
  dictation = 1,
  send = 2,
  cancel = 3,
  up = 4,
  down = 5,
  dictationStart = 6,
  dictationStop = 7,
  selectProfile = 8,
  listProfiles = 9,
  micOff = 10,
  acceptSuggestion = 11,
};
std::optional<RemoteCommand> remoteCommandFromNumber(uint8_t number);

struct ComputerInfo {
  std::string address;  // "a.b.c.d:47800"
  std::string name;
  bool operator==(const ComputerInfo&) const = default;
};

struct ProfileList {
  uint8_t version = 0;
  int64_t selected = 0;
  std::vector<std::string> names;
  bool operator==(const ProfileList&) const = default;
};

struct AgentEvent {
  enum class Kind : uint8_t { permission = 1, finished = 2, closed = 3, question = 4 };
  uint8_t id = 0;
  Kind kind = Kind::permission;
  std::string title;
  std::string text;
  bool operator==(const AgentEvent&) const = default;
};
std::optional<AgentEvent::Kind> agentEventKindFromNumber(uint8_t number);

struct AgentReply {
  uint8_t id = 0;
  bool allow = false;
  std::optional<std::vector<std::vector<int64_t>>> choices;
  bool operator==(const AgentReply&) const = default;
};

struct AgentQuestion {
  std::string question;
  std::string header;
  bool multiSelect = false;
  std::vector<std::string> options;
  bool operator==(const AgentQuestion&) const = default;
};

// Audio payload (codec byte + data) to signed 16-bit samples; nullopt when invalid.
std::optional<std::vector<int16_t>> decodeAudioPayload(ByteView payload);

// Device-to-computer agent reply; nullopt when invalid.
std::optional<AgentReply> decodeAgentReply(ByteView payload);

// Computer-to-device encoders; they never fail.
Bytes encodeAck(uint8_t status, uint8_t profilesVersion);
Bytes encodeProfiles(const ProfileList& list);
Bytes encodeComputerInfo(const ComputerInfo& info);
Bytes encodeAgentEvent(const AgentEvent& event);

// The JSON form of questions: an array of objects with exactly the four keys.
std::string encodeAgentQuestions(const std::vector<AgentQuestion>& questions);
// nullopt when the text is not such an array.
std::optional<std::vector<AgentQuestion>> decodeAgentQuestions(std::string_view json);

}  // namespace quorell
