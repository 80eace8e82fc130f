// The uinput poster's event stream, read back from a pipe in place of the device.
#include "platform/input/uinput_key_event_poster.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <numeric>

namespace quorell {
namespace {

// An input_event without its time, so expected records can be written as three numbers and
// compared whole.
struct Event {
  uint16_t type;
  uint16_t code;
  int32_t value;
  bool operator==(const Event&) const = default;
};

// Lets a failed comparison show the records as numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "{" << e.type << "," << e.code << "," << e.value << "}";
}

class UinputPosterTest : public testing::Test {
 protected:
  void SetUp() override {
    // Non-blocking, so reading an empty pipe fails at once and ends the loop in drain. A blocking
    // read would hang there, because the write end stays open.
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    poster_ = std::make_unique<UinputKeyEventPoster>(std::make_unique<FdInputEventWriter>(fds_[1]));
  }
  void TearDown() override {
    // The poster goes before the descriptors are closed, so its writer never holds a closed one.
    // The fixture closes both ends itself.
    poster_.reset();
    close(fds_[0]);
    close(fds_[1]);
  }

  // Everything written so far, as whole input_event records.
  std::vector<Event> drain() {
    std::vector<Event> out;
    input_event raw{};
    // Stops at the first read that does not fill a whole record, which includes the error from an
    // empty pipe. What is read is gone, so a second drain gives only what was posted since.
    while (read(fds_[0], &raw, sizeof raw) == static_cast<ssize_t>(sizeof raw)) {
      // Event leaves the time out, so its seconds are checked here.
      EXPECT_EQ(raw.time.tv_sec, 0);
      out.push_back({raw.type, raw.code, raw.value});
    }
    return out;
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<UinputKeyEventPoster> poster_;
};

// Ends a report. Input readers treat the records up to it as one simultaneous change, so a
// separate one after each key keeps the presses in sequence.
constexpr Event kSyn{EV_SYN, SYN_REPORT, 0};

TEST_F(UinputPosterTest, ShortcutPressesItsModifiersAroundTheKeyOneReportEach) {
  poster_->postKey(2, true, ModifierFlags::kShift | ModifierFlags::kCommand);
  poster_->postKey(2, false, ModifierFlags::kShift | ModifierFlags::kCommand);
  EXPECT_EQ(drain(), (std::vector<Event>{{EV_KEY, KEY_LEFTSHIFT, 1},
                                         kSyn,
                                         {EV_KEY, KEY_LEFTMETA, 1},
                                         kSyn,
                                         {EV_KEY, KEY_D, 1},
                                         kSyn,
                                         {EV_KEY, KEY_D, 0},
                                         kSyn,
                                         {EV_KEY, KEY_LEFTMETA, 0},
                                         kSyn,
                                         {EV_KEY, KEY_LEFTSHIFT, 0},
                                         kSyn}));
}

TEST_F(UinputPosterTest, FixedKeysAndFnGoOutAsPlainKeys) {
  poster_->postKey(36, true, 0);
  poster_->postKey(36, false, 0);
  poster_->postFlagsChanged(63, ModifierFlags::kFn);
  poster_->postFlagsChanged(63, 0);
  // Pressed and not released, so the expected stream ends with both modifiers and the key down.
  poster_->postKey(11, true, ModifierFlags::kControl | ModifierFlags::kOption);
  EXPECT_EQ(drain(), (std::vector<Event>{{EV_KEY, KEY_ENTER, 1},
                                         kSyn,
                                         {EV_KEY, KEY_ENTER, 0},
                                         kSyn,
                                         {EV_KEY, KEY_FN, 1},
                                         kSyn,
                                         {EV_KEY, KEY_FN, 0},
                                         kSyn,
                                         {EV_KEY, KEY_LEFTCTRL, 1},
                                         kSyn,
                                         {EV_KEY, KEY_LEFTALT, 1},
                                         kSyn,
                                         {EV_KEY, KEY_B, 1},
                                         kSyn}));
}

TEST_F(UinputPosterTest, OneCrownStepIsOneNotchOfHighResolutionUnits) {
  // The steps add up to 44 pixels, which is one notch or 120 high-resolution units. Each step
  // gives pixels * 120 / 44 units, and the remainder is carried, so the sum comes out exact
  // despite the rounding.
  for (int32_t step : {11, 8, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1}) poster_->postScroll(step);
  auto events = drain();
  int32_t units = 0;
  int32_t notches = 0;
  for (const auto& e : events) {
    if (e.type == EV_REL && e.code == REL_WHEEL_HI_RES) units += e.value;
    if (e.type == EV_REL && e.code == REL_WHEEL) notches += e.value;
    EXPECT_TRUE(e.type == EV_SYN || e.type == EV_REL) << e;
  }
  EXPECT_EQ(units, 120);
  EXPECT_EQ(notches, 1);
  // The first step alone: 11 px = 30 units, no whole notch yet.
  EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + 2),
            (std::vector<Event>{{EV_REL, REL_WHEEL_HI_RES, 30}, kSyn}));
  // The whole notch is reported with the unit that completes it, in the same report.
  auto last = std::vector<Event>(events.end() - 3, events.end());
  // After 43 pixels, 5160 / 44 has given 117 whole units. The last pixel brings the total to 120,
  // so it adds 3 units and completes the notch.
  EXPECT_EQ(last,
            (std::vector<Event>{{EV_REL, REL_WHEEL_HI_RES, 3}, {EV_REL, REL_WHEEL, 1}, kSyn}));
}

TEST_F(UinputPosterTest, FractionsOfAUnitAreCarriedAndDroppedOnReversal) {
  poster_->postScroll(1);  // 120/44 = 2 units, 32/44 carried
  poster_->postScroll(1);  // 152/44 = 3 units, 20/44 carried
  EXPECT_EQ(drain(),
            (std::vector<Event>{
                {EV_REL, REL_WHEEL_HI_RES, 2}, kSyn, {EV_REL, REL_WHEEL_HI_RES, 3}, kSyn}));
  poster_->postScroll(-1);  // the carried part upward is gone: -120/44 = -2
  // -5280 with -32 carried gives -120 units. With the -2 before, that is -122, enough for one
  // notch down. The 5 units sent upward must not count against it: they would leave -117 and no
  // notch.
  poster_->postScroll(-44);
  EXPECT_EQ(drain(), (std::vector<Event>{{EV_REL, REL_WHEEL_HI_RES, -2},
                                         kSyn,
                                         {EV_REL, REL_WHEEL_HI_RES, -120},
                                         {EV_REL, REL_WHEEL, -1},
                                         kSyn}));
  // No movement writes nothing at all, not even an empty report.
  poster_->postScroll(0);
  EXPECT_TRUE(drain().empty());
}

TEST(UinputPoster, DeviceThatCannotBeOpenedGivesNoPoster) {
  EXPECT_EQ(UinputKeyEventPoster::open("/nonexistent/uinput"), nullptr);
  // A writable file that is not a uinput device is refused by the device setup.
  char path[] = "/tmp/quorell-uinput-XXXXXX";
  // mkstemp fills in the X letters in place, so path must be a writable array, and it creates the
  // file that open is then given.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(UinputKeyEventPoster::open(path), nullptr);
  // Removes the file by name, since mkstemp leaves that to the caller.
  unlink(path);
}

}  // namespace
}  // namespace quorell
