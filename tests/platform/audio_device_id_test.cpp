// The shared sink/source identifier space: round trips and the identifiers that name nothing.
#include "platform/audio_device_id.hpp"

#include <gtest/gtest.h>

namespace quorell {
namespace {

TEST(AudioDeviceID, SinksAndSourcesNeverShareAnIdentifier) {
  // Sink and source pairs with the same index, 0 and 7, show that the kind is part of the
  // identifier. The last two indices lie just under 2^31, so a mapping that doubles the index
  // lands at the very end of 32 bits.
  const AudioNode nodes[] = {{AudioNodeKind::sink, 0}, {AudioNodeKind::source, 0},
                             {AudioNodeKind::sink, 7}, {AudioNodeKind::source, 7},
                             {AudioNodeKind::source, 0x7FFFFFFD}, {AudioNodeKind::sink, 0x7FFFFFFE}};
  for (const auto& node : nodes) {
    const auto id = audioDeviceID(node);
    EXPECT_NE(id, 0u);
    // Asserted, because the next line dereferences the optional.
    ASSERT_TRUE(audioNodeOf(id).has_value()) << id;
    EXPECT_EQ(*audioNodeOf(id), node) << id;
  }
  EXPECT_NE(audioDeviceID({AudioNodeKind::sink, 3}), audioDeviceID({AudioNodeKind::source, 3}));
}

TEST(AudioDeviceID, ZeroAndOneNameNoDevice) {
  EXPECT_FALSE(audioNodeOf(0).has_value());
  EXPECT_FALSE(audioNodeOf(1).has_value());
  EXPECT_FALSE(audioNodeOf(0xFFFFFFFFu).has_value());
}

}  // namespace
}  // namespace quorell
