// The portal poster against the stand-in portal on a private session bus, which
// tests/integration/portal_input.sh starts and names in QUORELL_PORTAL_BUS.
#include "platform/portal/portal_key_event_poster.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/base/asio_main_queue.hpp"
#include "platform/base/polling_descriptor_watcher.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "tests/platform/portal/portal_standin_client.hpp"
#include "support/run_until.hpp"

namespace quorell {
namespace {

using nlohmann::json;

constexpr const char* kPortalBusVariable = "QUORELL_PORTAL_BUS";
// Codes as the poster is given them. They differ from what the portal must receive: 2 goes out as
// 32 and 63 as 464.
constexpr uint16_t kPortalTestKeyD = 2, kPortalTestKeyReturn = 36, kPortalTestKeyFn = 63;
// Linux input codes.
constexpr int kPortalEvdevLeftCtrl = 29, kPortalEvdevLeftShift = 42, kPortalEvdevD = 32,
              kPortalEvdevFn = 464;

std::vector<json> portalCallsNamed(const json& calls, const std::string& method) {
  // Keeps the recorded order, so index n in the result is the nth call of that method, counted
  // from zero.
  std::vector<json> found;
  for (const auto& call : calls) {
    if (call["method"] == method) found.push_back(call);
  }
  return found;
}

std::vector<std::string> portalMethodsOf(const json& calls) {
  std::vector<std::string> methods;
  for (const auto& call : calls) methods.push_back(call["method"]);
  return methods;
}

// The keys the portal was sent, as "code:state".
std::vector<std::string> portalKeysSent(const json& calls) {
  std::vector<std::string> keys;
  for (const auto& call : portalCallsNamed(calls, "NotifyKeyboardKeycode")) {
    keys.push_back(call["args"][2].get<std::string>().substr(2) + ":" +
                   call["args"][3].get<std::string>().substr(2));
  }
  return keys;
}

std::string portalKey(int code, bool down) {
  return std::to_string(code) + ":" + (down ? "1" : "0");
}

class PortalKeyEventPosterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv(kPortalBusVariable);
    // A skip in SetUp also keeps the test body from running, so no test meets a null standin_.
    if (!address) GTEST_SKIP() << kPortalBusVariable << " is not set (run portal_input.sh)";
    address_ = address;
    standin_ = std::make_unique<testing::PortalStandinClient>(address_);
  }

  std::unique_ptr<PortalKeyEventPoster> open(const json& config) {
    // The configuration has to be in place first, because opening already depends on what the
    // portal offers: PortalAbsentTest gets null from this call alone.
    standin_->reset(config);
    auto poster = PortalKeyEventPoster::open(queue_, watcher_, defaults_, address_);
    // The callback holds a pointer to the fixture. Tests keep the poster in a local variable, so
    // it is gone before trustChanges_ is.
    if (poster) poster->onTrustChange = [this](bool trusted) { trustChanges_.push_back(trusted); };
    return poster;
  }

  // Runs the main queue until `done` holds; a wait for the stand-in, not a measurement.
  bool runUntil(const std::function<bool()>& done, double seconds = 10.0) {
    return testing::runQueueUntil(queue_, done, seconds);
  }

  // Runs the queue until the stand-in has recorded `count` calls of `method`; returns all calls.
  json waitForCalls(const std::string& method, size_t count) {
    json calls;
    runUntil([&] {
      calls = standin_->calls();
      return portalCallsNamed(calls, method).size() >= count;
    });
    return calls;
  }

  bool becomesTrusted(PortalKeyEventPoster& poster) {
    // Waits for both the state and its notification. trustChanges_ is never cleared, so the second
    // half proves something only for the first grant; tests that regain trust wait on isTrusted
    // and compare the whole list instead.
    return runUntil([&] { return poster.isTrusted(false) && !trustChanges_.empty(); });
  }

  std::string address_;
  std::unique_ptr<testing::PortalStandinClient> standin_;
  // Declared before watcher_, which is built on it, so that the queue is constructed first and
  // destroyed last.
  AsioMainQueue queue_;
  PollingDescriptorWatcher watcher_{queue_};
  MemoryUserDefaults defaults_;
  std::vector<bool> trustChanges_;
};

// One portal version with the token stored beforehand, the exact options SelectDevices must then
// carry, and the token that must be stored once access is granted.
struct PortalVersionCase {
  uint32_t version;
  std::optional<std::string> storedToken;
  // SelectDevices' options besides handle_token.
  json selectOptions;
  std::optional<std::string> storedAfter;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter when a
// case fails.
void PrintTo(const PortalVersionCase& c, std::ostream* out) {
  *out << "version " << c.version << ", stored " << c.storedToken.value_or("(none)");
}

class PortalSessionStartTest : public PortalKeyEventPosterTest,
                               public ::testing::WithParamInterface<PortalVersionCase> {};

TEST_P(PortalSessionStartTest, AsksInOrderWithTheTokenAndKeepsTheNewOne) {
  const auto& param = GetParam();
  if (param.storedToken)
    defaults_.setText(PortalKeyEventPoster::kRestoreTokenKey, *param.storedToken);
  auto poster = open({{"version", param.version}, {"restore_token", "restore-new"}});
  ASSERT_NE(poster, nullptr);
  EXPECT_EQ(poster->route(), InputRoute::portal);
  // With false, isTrusted only queries and must not start a request, which the check of asking()
  // confirms.
  EXPECT_FALSE(poster->isTrusted(false));
  EXPECT_FALSE(poster->asking()) << "a question without a prompt";

  // With true it starts the request but still returns false, since the answer arrives only once
  // the main queue runs.
  EXPECT_FALSE(poster->isTrusted(true));
  ASSERT_TRUE(becomesTrusted(*poster));
  EXPECT_EQ(trustChanges_, std::vector<bool>{true});

  const json calls = standin_->calls();
  ASSERT_EQ(portalMethodsOf(calls),
            (std::vector<std::string>{"CreateSession", "SelectDevices", "Start"}));
  const json create = calls[0]["args"][0];
  ASSERT_EQ(create.size(), 2u) << create;
  const std::string handleToken = create["handle_token"],
                    sessionToken = create["session_handle_token"];
  // A bare "s:" is an empty string, so the length must exceed the two characters of the tag.
  EXPECT_TRUE(handleToken.starts_with("s:") && handleToken.size() > 2) << handleToken;
  EXPECT_TRUE(sessionToken.starts_with("s:") && sessionToken.size() > 2) << sessionToken;

  const json select = calls[1]["args"];
  const std::string session = select[0];
  EXPECT_TRUE(session.starts_with("o:/org/freedesktop/portal/desktop/session/")) << session;
  // The session's path ends in the token chosen in CreateSession: "s:abc" there means a path
  // ending in "/abc".
  EXPECT_TRUE(session.ends_with("/" + sessionToken.substr(2))) << session;
  json selectOptions = select[1];
  const std::string selectToken = selectOptions["handle_token"];
  // The token's value is not known in advance, so it is taken out and checked separately below.
  // What remains must match exactly, which also catches an option too many, such as persist_mode
  // sent to version 1.
  selectOptions.erase("handle_token");
  EXPECT_EQ(selectOptions, param.selectOptions);

  const json start = calls[2]["args"];
  EXPECT_EQ(start[0], session);
  EXPECT_EQ(start[1], "s:");
  ASSERT_EQ(start[2].size(), 1u) << start[2];
  const std::string startToken = start[2]["handle_token"];
  // The set drops equal strings, so its size is 3 only if all three tokens differ.
  EXPECT_EQ((std::set<std::string>{handleToken, selectToken, startToken}).size(), 3u)
      << "each request needs its own token";

  EXPECT_EQ(defaults_.text(PortalKeyEventPoster::kRestoreTokenKey), param.storedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, PortalSessionStartTest,
    ::testing::Values(
        // Version 1 knows no persistence: no options for it, and the stored token stays.
        PortalVersionCase{1, "restore-old", {{"types", "u:3"}}, "restore-old"},
        PortalVersionCase{
            2, std::nullopt, {{"types", "u:3"}, {"persist_mode", "u:2"}}, "restore-new"},
        PortalVersionCase{
            2,
            "restore-old",
            {{"types", "u:3"}, {"persist_mode", "u:2"}, {"restore_token", "s:restore-old"}},
            "restore-new"}));

TEST_F(PortalKeyEventPosterTest, KeysGoAsEvdevCodesWithTheirModifiersInOrder) {
  auto poster = open(json::object());
  ASSERT_NE(poster, nullptr);
  // Nothing is sent before the session runs.
  poster->postKey(kPortalTestKeyReturn, true, 0);
  poster->postKey(kPortalTestKeyReturn, false, 0);
  poster->postScroll(44);
  poster->isTrusted(true);
  ASSERT_TRUE(becomesTrusted(*poster));

  const uint64_t flags = ModifierFlags::kControl | ModifierFlags::kShift;
  poster->postKey(kPortalTestKeyD, true, flags);
  poster->postKey(kPortalTestKeyD, false, flags);
  poster->postFlagsChanged(kPortalTestKeyFn, ModifierFlags::kFn);
  poster->postFlagsChanged(kPortalTestKeyFn, 0);
  // Eight events: control, shift and D each go down and up, which makes six, and Fn adds two.
  const json calls = waitForCalls("NotifyKeyboardKeycode", 8);
  EXPECT_EQ(portalKeysSent(calls),
            (std::vector<std::string>{
                portalKey(kPortalEvdevLeftCtrl, true), portalKey(kPortalEvdevLeftShift, true),
                portalKey(kPortalEvdevD, true), portalKey(kPortalEvdevD, false),
                portalKey(kPortalEvdevLeftShift, false), portalKey(kPortalEvdevLeftCtrl, false),
                portalKey(kPortalEvdevFn, true), portalKey(kPortalEvdevFn, false)}));
  // The calls begin with CreateSession, SelectDevices and Start, so index 2 is Start and its first
  // argument is the running session.
  const std::string session = calls[2]["args"][0];
  for (const auto& call : portalCallsNamed(calls, "NotifyKeyboardKeycode")) {
    EXPECT_EQ(call["args"][0], session);
    EXPECT_EQ(call["args"][1], json::object());
    EXPECT_TRUE(call["args"][2].get<std::string>().starts_with("i:")) << call;
    EXPECT_TRUE(call["args"][3].get<std::string>().starts_with("u:")) << call;
  }
  EXPECT_TRUE(portalCallsNamed(calls, "NotifyPointerAxis").empty()) << "scrolled while untrusted";
}

TEST_F(PortalKeyEventPosterTest, ScrollSendsPixelsDownwardsAndFinishesAtTheEnd) {
  auto poster = open(json::object());
  ASSERT_NE(poster, nullptr);
  poster->isTrusted(true);
  ASSERT_TRUE(becomesTrusted(*poster));
  poster->postScroll(30);
  poster->postScroll(-12);
  poster->postScrollEnd();
  const json calls = waitForCalls("NotifyPointerAxis", 3);
  const auto axes = portalCallsNamed(calls, "NotifyPointerAxis");
  ASSERT_EQ(axes.size(), 3u);
  const std::string session = calls[2]["args"][0];
  // The vertical sign flips on the way out: 30 is sent as -30 and -12 as 12, while the horizontal
  // part stays 0. The end of the scroll is a movement of zero with finish set.
  const std::vector<json> expected{
      {session, {{"finish", "b:false"}}, "d:0", "d:-30"},
      {session, {{"finish", "b:false"}}, "d:0", "d:12"},
      {session, {{"finish", "b:true"}}, "d:0", "d:0"},
  };
  for (size_t i = 0; i < axes.size(); ++i) EXPECT_EQ(axes[i]["args"], expected[i]) << i;
  EXPECT_TRUE(portalCallsNamed(calls, "NotifyPointerAxisDiscrete").empty());
}

// The portal hands calls that arrive together to workers that finish in any order: each call
// must leave only after the previous one was answered, or a shortcut comes apart.
TEST_F(PortalKeyEventPosterTest, KeysArriveInOrderThroughWorkersThatFinishInAnyOrder) {
  auto poster = open({{"workers", true}});
  ASSERT_NE(poster, nullptr);
  poster->isTrusted(true);
  ASSERT_TRUE(becomesTrusted(*poster));
  constexpr int kTaps = 12;
  std::vector<std::string> expected;
  for (int i = 0; i < kTaps; ++i) {
    poster->postKey(kPortalTestKeyD, true, ModifierFlags::kControl);
    poster->postKey(kPortalTestKeyD, false, ModifierFlags::kControl);
    poster->postScroll(44);
    for (const auto& key : {portalKey(kPortalEvdevLeftCtrl, true), portalKey(kPortalEvdevD, true),
                            portalKey(kPortalEvdevD, false), portalKey(kPortalEvdevLeftCtrl, false)}) {
      expected.push_back(key);
    }
  }
  const json calls = waitForCalls("NotifyPointerAxis", kTaps);
  EXPECT_EQ(portalKeysSent(calls), expected);
  // Scrolls keep their place between the taps.
  std::vector<std::string> methods;
  for (const auto& method : portalMethodsOf(calls)) {
    if (method.starts_with("Notify")) methods.push_back(method);
  }
  ASSERT_EQ(methods.size(), 5u * kTaps);
  for (int i = 0; i < kTaps; ++i) EXPECT_EQ(methods[5 * i + 4], "NotifyPointerAxis") << i;
}

// A key the portal turns down ends the session: everything that went down is let up, the
// session is closed, and the reason is there for the status line.
TEST_F(PortalKeyEventPosterTest, ARefusedKeyLetsUpWhatWentDownAndEndsTrust) {
  auto poster = open({{"refuse_keys_after", 1}});
  ASSERT_NE(poster, nullptr);
  poster->isTrusted(true);
  ASSERT_TRUE(becomesTrusted(*poster));
  poster->postKey(kPortalTestKeyD, true, ModifierFlags::kControl);
  poster->postKey(kPortalTestKeyD, false, ModifierFlags::kControl);
  const json calls = waitForCalls("Session.Close", 1);
  EXPECT_EQ(portalKeysSent(calls),
            (std::vector<std::string>{portalKey(kPortalEvdevLeftCtrl, true),
                                      portalKey(kPortalEvdevD, true),
                                      portalKey(kPortalEvdevLeftCtrl, false),
                                      portalKey(kPortalEvdevD, false)}));
  ASSERT_TRUE(runUntil([&] { return trustChanges_.size() == 2; }));
  EXPECT_EQ(trustChanges_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(poster->isTrusted(false));
  EXPECT_EQ(poster->untrustedReason(),
            "the desktop portal refused a key press (org.freedesktop.DBus.Error.AccessDenied)");
}

TEST_F(PortalKeyEventPosterTest, RefusedSmoothScrollingFallsBackToNotches) {
  auto poster = open({{"smooth", false}});
  ASSERT_NE(poster, nullptr);
  poster->isTrusted(true);
  ASSERT_TRUE(becomesTrusted(*poster));
  poster->postScroll(88);
  // Lets the refusal come back before the next scroll is posted. The expected list has a single
  // NotifyPointerAxis, so -50 must go out as a notch straight away.
  waitForCalls("NotifyPointerAxisDiscrete", 1);
  poster->postScrollEnd();
  poster->postScroll(-50);
  const json calls = waitForCalls("NotifyPointerAxisDiscrete", 2);
  // The end of the scroll posted in between leaves no call here, unlike in smooth scrolling, where
  // it is sent as an event of its own.
  EXPECT_EQ(
      portalMethodsOf(calls),
      (std::vector<std::string>{"CreateSession", "SelectDevices", "Start", "NotifyPointerAxis",
                                "NotifyPointerAxisDiscrete", "NotifyPointerAxisDiscrete"}));
  const auto notches = portalCallsNamed(calls, "NotifyPointerAxisDiscrete");
  ASSERT_EQ(notches.size(), 2u);
  // Up is negative on the portal's axis: the refused 88 pixels are two notches up.
  EXPECT_EQ(notches[0]["args"][2], "u:0");
  EXPECT_EQ(notches[0]["args"][3], "i:-2");
  EXPECT_EQ(notches[1]["args"][3], "i:1");
}

TEST_F(PortalKeyEventPosterTest, RefusalIsNotAskedAgainUntilTheNextPrompt) {
  auto poster = open({{"hold_start", true}});
  ASSERT_NE(poster, nullptr);
  defaults_.setText(PortalKeyEventPoster::kRestoreTokenKey, "restore-old");
  for (int i = 0; i < 3; ++i) poster->isTrusted(true);
  waitForCalls("Start", 1);
  EXPECT_TRUE(poster->asking());
  ASSERT_TRUE(standin_->answer(1));
  ASSERT_TRUE(runUntil([&] { return !poster->asking() && !trustChanges_.empty(); }));
  EXPECT_FALSE(poster->isTrusted(false));
  EXPECT_EQ(poster->untrustedReason(), "the desktop's remote-control dialog was cancelled");
  EXPECT_FALSE(poster->asking()) << "asked again without a prompt";
  EXPECT_EQ(portalCallsNamed(standin_->calls(), "CreateSession").size(), 1u)
      << "asked twice at once";
  EXPECT_EQ(defaults_.text(PortalKeyEventPoster::kRestoreTokenKey), "restore-old");

  EXPECT_FALSE(poster->isTrusted(true));
  EXPECT_TRUE(poster->asking());
  waitForCalls("Start", 2);
  ASSERT_TRUE(standin_->answer(0));
  ASSERT_TRUE(becomesTrusted(*poster));
  // The refusal was an answer too, with its reason; the grant replaced it.
  EXPECT_EQ(trustChanges_, (std::vector<bool>{false, true}));
  EXPECT_EQ(poster->untrustedReason(), std::nullopt);
  EXPECT_EQ(portalCallsNamed(standin_->calls(), "CreateSession").size(), 2u);
}

TEST_F(PortalKeyEventPosterTest, AGrantWithoutThePointerIsClosedAndUntrusted) {
  auto poster = open({{"devices", 1}});
  ASSERT_NE(poster, nullptr);
  poster->isTrusted(true);
  const json calls = waitForCalls("Session.Close", 1);
  ASSERT_TRUE(runUntil([&] { return !poster->asking(); }));
  EXPECT_FALSE(poster->isTrusted(false));
  EXPECT_EQ(portalCallsNamed(calls, "Session.Close")[0]["args"][0],
            portalCallsNamed(calls, "Start")[0]["args"][0]);
  ASSERT_TRUE(runUntil([&] { return !trustChanges_.empty(); }));
  EXPECT_EQ(trustChanges_, std::vector<bool>{false});
  EXPECT_EQ(poster->untrustedReason(),
            "the desktop granted remote control without both keyboard and pointer");
}

TEST_F(PortalKeyEventPosterTest, ClosedSessionEndsTrustAndTheNextPromptRestoresIt) {
  auto poster = open({{"restore_token", "restore-1"}});
  ASSERT_NE(poster, nullptr);
  poster->isTrusted(true);
  ASSERT_TRUE(becomesTrusted(*poster));
  // Control stays held across the session's end.
  poster->postKey(kPortalTestKeyD, true, ModifierFlags::kControl);
  // Waits for control and D to go down, so both presses are recorded before the session is closed.
  waitForCalls("NotifyKeyboardKeycode", 2);

  ASSERT_TRUE(standin_->closeSession());
  // Two entries are the grant and the loss; the count is awaited because the closing reaches the
  // poster through the queue.
  ASSERT_TRUE(runUntil([&] { return trustChanges_.size() == 2; }));
  EXPECT_EQ(trustChanges_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(poster->isTrusted(false));
  poster->postKey(kPortalTestKeyReturn, true, 0);

  poster->isTrusted(true);
  // becomesTrusted would not fit here, as trustChanges_ already has entries from the first
  // session.
  ASSERT_TRUE(runUntil([&] { return poster->isTrusted(false); }));
  EXPECT_EQ(trustChanges_, (std::vector<bool>{true, false, true}));
  poster->postKey(kPortalTestKeyD, true, ModifierFlags::kControl);
  // Four counts both sessions: control and D down in the first, and the same two in the second.
  const json calls = waitForCalls("NotifyKeyboardKeycode", 4);
  // The new session gets control pressed again; the key posted between sessions never went.
  EXPECT_EQ(portalKeysSent(calls),
            (std::vector<std::string>{
                portalKey(kPortalEvdevLeftCtrl, true), portalKey(kPortalEvdevD, true),
                portalKey(kPortalEvdevLeftCtrl, true), portalKey(kPortalEvdevD, true)}));
  const auto selects = portalCallsNamed(calls, "SelectDevices");
  ASSERT_EQ(selects.size(), 2u);
  // The token saved at the first grant is offered again for the new session.
  EXPECT_EQ(selects[1]["args"][1]["restore_token"], "s:restore-1");
  const auto starts = portalCallsNamed(calls, "Start");
  EXPECT_NE(starts[0]["args"][0], starts[1]["args"][0]);
  // Index 3 is the last key sent, and it must carry the second session's handle, not the closed
  // one.
  EXPECT_EQ(portalCallsNamed(calls, "NotifyKeyboardKeycode")[3]["args"][0], starts[1]["args"][0]);
}

TEST_F(PortalKeyEventPosterTest, APortalThatQuitsTakesTheSessionAlong) {
  auto poster = open(json::object());
  ASSERT_NE(poster, nullptr);
  poster->isTrusted(true);
  ASSERT_TRUE(becomesTrusted(*poster));
  standin_->releaseName();
  // The tests after this one need the portal back even if this one fails.
  struct Return {
    testing::PortalStandinClient& standin;
    bool back = false;
    void now() {
      if (!back) standin.ownName();
      back = true;
    }
    ~Return() { now(); }
  } comeBack{*standin_};
  ASSERT_TRUE(runUntil([&] { return trustChanges_.size() == 2; }));
  EXPECT_FALSE(poster->isTrusted(false));

  // The portal must own its name again before the prompt, since the new session is requested from
  // it.
  comeBack.now();
  poster->isTrusted(true);
  ASSERT_TRUE(runUntil([&] { return poster->isTrusted(false); }));
  EXPECT_EQ(trustChanges_, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(portalCallsNamed(standin_->calls(), "CreateSession").size(), 2u);
}

// Both fields use the codes of answer(), where 0 grants: what the other client sends, and what the
// portal says afterwards.
struct ForeignAnswerCase {
  uint32_t foreign;
  uint32_t portal;
};

void PrintTo(const ForeignAnswerCase& c, std::ostream* out) {
  *out << "foreign " << c.foreign << ", portal " << c.portal;
}

class PortalForeignAnswerTest : public PortalKeyEventPosterTest,
                                public ::testing::WithParamInterface<ForeignAnswerCase> {};

// Only the portal's own answer counts, whatever another client sends on the request's path.
TEST_P(PortalForeignAnswerTest, OnlyThePortalDecides) {
  auto poster = open({{"hold_start", true}});
  ASSERT_NE(poster, nullptr);
  poster->isTrusted(true);
  waitForCalls("Start", 1);
  ASSERT_TRUE(standin_->emitForeign(GetParam().foreign));
  ASSERT_TRUE(standin_->answer(GetParam().portal));
  ASSERT_TRUE(runUntil([&] { return !poster->asking() && !trustChanges_.empty(); }));
  const bool granted = GetParam().portal == 0;
  EXPECT_EQ(poster->isTrusted(false), granted);
  // The portal's own answer, whichever it was, is the one reported.
  EXPECT_EQ(trustChanges_, std::vector<bool>{granted});
}

// The two answers disagree in each case, so following the foreign one fails both ways: {1, 0} must
// end trusted and {0, 1} must not.
INSTANTIATE_TEST_SUITE_P(Answers, PortalForeignAnswerTest,
                         ::testing::Values(ForeignAnswerCase{1, 0}, ForeignAnswerCase{0, 1}));

class PortalAbsentTest : public PortalKeyEventPosterTest,
                         public ::testing::WithParamInterface<json> {};

TEST_P(PortalAbsentTest, OpenFindsNoUsablePortal) {
  EXPECT_EQ(open(GetParam()), nullptr) << GetParam();
}

// Either there is no portal, or it offers only one of the two device types: 1 or 2, where the
// session needs 3.
INSTANTIATE_TEST_SUITE_P(Portals, PortalAbsentTest,
                         ::testing::Values(json{{"present", false}}, json{{"available", 1}},
                                           json{{"available", 2}}));

TEST_F(PortalKeyEventPosterTest, OpenAnUnreachableBus) {
  // Calls the poster's own open, because the fixture's helper would use the working address.
  EXPECT_EQ(PortalKeyEventPoster::open(queue_, watcher_, defaults_,
                                       std::string("unix:path=/nonexistent/quorell-bus")),
            nullptr);
  // The same bus with the portal on it works, so the failure above is the address's.
  EXPECT_NE(open(json::object()), nullptr);
}

}  // namespace
}  // namespace quorell
