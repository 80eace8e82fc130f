// Byte layouts of the payloads the computer decodes from devices and encodes for them.
#include "link/payloads.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "link/ima_adpcm.hpp"

namespace quorell {

namespace {

constexpr uint8_t kCodecPcm = 0;
constexpr uint8_t kCodecImaAdpcm = 1;

constexpr uint8_t kVerdictDeny = 0;
constexpr uint8_t kVerdictAllow = 1;
constexpr uint8_t kVerdictAnswers = 2;

constexpr char kSeparator = '\n';

void appendText(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::string_view toStringView(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads exactly an array of arrays of integers that fit int64, and stops at the first thing
// that is anything else, so deep or odd input costs no more than the bytes already read.
class ChoicesReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::vector<int64_t>> choices;

  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      depth_ = 2;
      choices.emplace_back();
      return true;
    }
    return false;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool number_integer(number_integer_t value) override { return addChoice(value); }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())) return false;
    return addChoice(static_cast<int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool string(string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool addChoice(int64_t value) {
    if (depth_ != 2) return false;
    choices.back().push_back(value);
    return true;
  }

  int depth_ = 0;
};

// JSON text never holds a raw NUL byte, but the parser would take one as the end of input
// and ignore whatever follows it.
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<std::vector<std::vector<int64_t>>> decodeChoices(ByteView json) {
  if (holdsNul(toStringView(json))) return std::nullopt;
  try {
    ChoicesReader reader;
    const char* begin = reinterpret_cast<const char*>(json.data());
    if (!nlohmann::json::sax_parse(begin, begin + json.size(), &reader)) return std::nullopt;
    return std::move(reader.choices);
  } catch (...) {
    // Outside input never throws past the decoder; anything unexpected is just invalid.
    return std::nullopt;
  }
}

}  // namespace

std::optional<RemoteCommand> remoteCommandFromNumber(uint8_t number) {
  if (number >= 1 && number <= 11) return static_cast<RemoteCommand>(number);
  return std::nullopt;
}

std::optional<AgentEvent::Kind> agentEventKindFromNumber(uint8_t number) {
  if (number >= 1 && number <= 4) return static_cast<AgentEvent::Kind>(number);
  return std::nullopt;
}

std::optional<std::vector<int16_t>> decodeAudioPayload(ByteView payload) {
  if (payload.empty()) return std::nullopt;
  const ByteView data = payload.subspan(1);
  switch (payload[0]) {
    case kCodecPcm: {
      std::vector<int16_t> samples(data.size() / 2);
      for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(uint16_t{data[2 * i]} | uint16_t{data[2 * i + 1]} << 8);
      }
      return samples;
    }
    case kCodecImaAdpcm:
      // A block too short for its header decodes to no samples but still counts as audio.
      return decodeImaAdpcmBlock(data);
    default:
      return std::nullopt;
  }
}

std::optional<AgentReply> decodeAgentReply(ByteView payload) {
  if (payload.size() < 2) return std::nullopt;
  const uint8_t id = payload[0];
  switch (payload[1]) {
    case kVerdictDeny:
    case kVerdictAllow:
      if (payload.size() != 2) return std::nullopt;
      return AgentReply{id, payload[1] == kVerdictAllow, std::nullopt};
    case kVerdictAnswers: {
      auto choices = decodeChoices(payload.subspan(2));
      if (!choices) return std::nullopt;
      return AgentReply{id, true, std::move(*choices)};
    }
    default:
      return std::nullopt;
  }
}

Bytes encodeAck(uint8_t status, uint8_t profilesVersion) { return {status, profilesVersion}; }

Bytes encodeProfiles(const ProfileList& list) {
  Bytes out{list.version, static_cast<uint8_t>(std::clamp<int64_t>(list.selected, 0, 255))};
  for (size_t i = 0; i < list.names.size(); ++i) {
    if (i > 0) out.push_back(kSeparator);
    appendText(out, list.names[i]);
  }
  return out;
}

Bytes encodeComputerInfo(const ComputerInfo& info) {
  Bytes out;
  out.reserve(info.address.size() + 1 + info.name.size());
  appendText(out, info.address);
  out.push_back(kSeparator);
  appendText(out, info.name);
  return out;
}

Bytes encodeAgentEvent(const AgentEvent& event) {
  Bytes out{event.id, static_cast<uint8_t>(event.kind)};
  out.reserve(2 + event.title.size() + 1 + event.text.size());
  appendText(out, event.title);
  out.push_back(kSeparator);
  appendText(out, event.text);
  return out;
}

std::string encodeAgentQuestions(const std::vector<AgentQuestion>& questions) {
  // Declaration order reads naturally on the device; the order itself carries no meaning.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& q : questions) {
    array.push_back({{"question", q.question},
                     {"header", q.header},
                     {"multiSelect", q.multiSelect},
                     {"options", q.options}});
  }
  // Text that is not valid UTF-8 is written with replacement characters rather than failing.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<AgentQuestion>> decodeAgentQuestions(std::string_view json) {
  if (holdsNul(json)) return std::nullopt;
  try {
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) return std::nullopt;
    std::vector<AgentQuestion> questions;
    questions.reserve(parsed.size());
    for (const auto& element : parsed) {
      if (!element.is_object()) return std::nullopt;
      // The four keys must be present with their types; other keys are ignored, so a newer
      // peer may add fields without breaking this reader.
      const auto question = element.find("question");
      const auto header = element.find("header");
      const auto multiSelect = element.find("multiSelect");
      const auto options = element.find("options");
      if (question == element.end() || !question->is_string()) return std::nullopt;
      if (header == element.end() || !header->is_string()) return std::nullopt;
      if (multiSelect == element.end() || !multiSelect->is_boolean()) return std::nullopt;
      if (options == element.end() || !options->is_array()) return std::nullopt;
      AgentQuestion q{
          question->get<std::string>(), header->get<std::string>(), multiSelect->get<bool>(), {}};
      q.options.reserve(options->size());
      for (const auto& option : *options) {
        if (!option.is_string()) return std::nullopt;
        q.options.push_back(option.get<std::string>());
      }
      questions.push_back(std::move(q));
    }
    return questions;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorell
