// The watch-or-microphone flag: starts on the microphone, reports only real changes, and is
// safe to read from a render thread while the main thread flips it.
#include "audio/voice_mix.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorell {
namespace {

TEST(VoiceMix, StartsOnTheMicrophoneAndReportsOnlyChanges) {
  VoiceMix mix;
  EXPECT_FALSE(mix.watch());
  EXPECT_FALSE(mix.setWatch(false));
  EXPECT_TRUE(mix.setWatch(true));
  EXPECT_TRUE(mix.watch());
  EXPECT_FALSE(mix.setWatch(true));
  EXPECT_TRUE(mix.setWatch(false));
  EXPECT_FALSE(mix.watch());
}

TEST(VoiceMix, ReadFromAnotherThreadWhileFlipped) {
  VoiceMix mix;
  std::atomic<bool> done{false};
  std::atomic<int> seenTrue{0};
  std::thread render([&] {
    while (!done.load()) {
      if (mix.watch()) seenTrue.fetch_add(1);
    }
  });
  for (int i = 0; i < 20000; ++i) mix.setWatch(i % 2 == 0);
  mix.setWatch(true);
  while (seenTrue.load() == 0) std::this_thread::yield();
  done.store(true);
  render.join();
  EXPECT_TRUE(mix.watch());
}

}  // namespace
}  // namespace quorell
