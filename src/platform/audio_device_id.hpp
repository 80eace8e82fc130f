// One 32-bit identifier space for the sound server's sinks and sources, so the rest of the
// system can name any audio device with a single number (0 means "no device").
#pragma once

#include <cstdint>
#include <optional>

namespace quorell {

enum class AudioNodeKind { sink, source };

struct AudioNode {
  AudioNodeKind kind = AudioNodeKind::sink;
  std::uint32_t index = 0;  // the sound server's own sink or source index
  bool operator==(const AudioNode&) const = default;
};

// Sinks take even identifiers from 2, sources odd ones from 3.
constexpr std::uint32_t audioDeviceID(AudioNode node) {
  return node.index * 2 + (node.kind == AudioNodeKind::sink ? 2 : 3);
}

constexpr std::optional<AudioNode> audioNodeOf(std::uint32_t id) {
  if (id < 2 || id == 0xFFFFFFFFu) return std::nullopt;
  return AudioNode{id % 2 == 0 ? AudioNodeKind::sink : AudioNodeKind::source, (id - 2) / 2};
}

}  // namespace quorell
