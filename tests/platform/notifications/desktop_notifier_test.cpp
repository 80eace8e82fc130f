// The notifier against the stand-in notification server on a private session bus, which
// tests/integration/prompt_notification.sh starts and names in QUORELL_NOTIFICATIONS_BUS.
#include "platform/notifications/desktop_notifier.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/session_desktop.hpp"
#include "platform/base/asio_main_queue.hpp"
#include "platform/base/polling_descriptor_watcher.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "tests/platform/notifications/notification_standin_client.hpp"
#include "support/run_until.hpp"

namespace quorell {
namespace {

using nlohmann::json;

constexpr const char* kNotifierBusVariable = "QUORELL_NOTIFICATIONS_BUS";

std::vector<json> notifierCallsNamed(const json& calls, const std::string& method) {
  std::vector<json> found;
  for (const auto& call : calls) {
    if (call["method"] == method) found.push_back(call);
  }
  return found;
}

const PromptNotice kNotifierNotice{"Подключить «Часы»?",
                                   "Код 123 456. Подключайте, только если на устройстве такой же код."};

class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* address = std::getenv(kNotifierBusVariable);
    if (!address) GTEST_SKIP() << kNotifierBusVariable << " is not set (run prompt_notification.sh)";
    address_ = address;
    standin_ = std::make_unique<testing::NotificationStandinClient>(address_);
  }

  std::unique_ptr<DesktopNotifier> open(const json& config = json::object()) {
    standin_->reset(config);
    return DesktopNotifier::open(queue_, watcher_, address_);
  }

  std::function<void(bool)> recordInto(std::vector<bool>& answers) {
    return [&answers](bool accept) { answers.push_back(accept); };
  }

  // Runs the main queue until `done` holds; a wait for the stand-in, not a measurement.
  bool runUntil(const std::function<bool()>& done, double seconds = 10.0) {
    return testing::runQueueUntil(queue_, done, seconds);
  }

  // Runs the queue until the stand-in has recorded `count` calls of `method`; returns those.
  std::vector<json> waitForCalls(const std::string& method, size_t count) {
    std::vector<json> found;
    runUntil([&] {
      found = notifierCallsNamed(standin_->calls(), method);
      return found.size() >= count;
    });
    return found;
  }

  // Shows `notice` and waits until the server's id for it is known.
  uint32_t shown(DesktopNotifier& notifier, const PromptNotice& notice,
                 std::function<void(bool)> answer) {
    const uint32_t before = notifier.shownId();
    notifier.show(notice, std::move(answer));
    runUntil([&] { return notifier.shownId() != 0 && notifier.shownId() != before; });
    return notifier.shownId();
  }

  std::string address_;
  std::unique_ptr<testing::NotificationStandinClient> standin_;
  AsioMainQueue queue_;
  PollingDescriptorWatcher watcher_{queue_};
};

TEST_F(DesktopNotifierTest, NotifyCarriesTheNoticeItsActionsAndHints) {
  auto notifier = open({{"capabilities", {"actions", "body"}}});
  ASSERT_NE(notifier, nullptr);
  std::vector<bool> answers;
  notifier->show(kNotifierNotice, recordInto(answers));
  const auto notifies = waitForCalls("Notify", 1);
  ASSERT_EQ(notifies.size(), 1u);
  EXPECT_EQ(notifies[0]["args"],
            json::parse(R"([
              "s:Quorell", "u:0", "s:quorell", "s:Подключить «Часы»?",
              "s:Код 123 456. Подключайте, только если на устройстве такой же код.",
              ["s:accept", "s:Подключить", "s:refuse", "s:Отклонить"],
              {"category": "s:device", "desktop-entry": "s:quorell", "resident": "b:true",
               "urgency": "y:2"},
              "i:0"])"));
  // A second notice does not ask the server again what it can do.
  shown(*notifier, {"Подключить «Другие»?", "Код 000 111."}, recordInto(answers));
  EXPECT_EQ(notifierCallsNamed(standin_->calls(), "GetCapabilities").size(), 1u);
  EXPECT_TRUE(answers.empty());
}

TEST_F(DesktopNotifierTest, ANewNoticeReplacesTheOneShownEvenWhileTheServerIsBusy) {
  auto notifier = open();
  ASSERT_NE(notifier, nullptr);
  std::vector<bool> first, second, third;
  const uint32_t id = shown(*notifier, kNotifierNotice, recordInto(first));
  // The next two come before the server answered the first of them: each still replaces.
  notifier->show({"Подключить «Б»?", "Код 222 333."}, recordInto(second));
  notifier->show({"Подключить «В»?", "Код 444 555."}, recordInto(third));
  const auto notifies = waitForCalls("Notify", 3);
  ASSERT_EQ(notifies.size(), 3u);
  EXPECT_EQ(notifies[0]["args"][1], "u:0");
  EXPECT_EQ(notifies[1]["args"][1], "u:" + std::to_string(id));
  EXPECT_EQ(notifies[2]["args"][1], "u:" + std::to_string(id));
  EXPECT_EQ(notifies[2]["args"][3], "s:Подключить «В»?");
  // Only the newest notice's answer is live (the stand-in's signal follows its last reply).
  standin_->invoke(id, "accept");
  ASSERT_TRUE(runUntil([&] { return !third.empty(); }));
  EXPECT_EQ(third, std::vector<bool>{true});
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.empty());
}

TEST_F(DesktopNotifierTest, WithdrawClosesTheNoticeShownAndAnswersNothing) {
  auto notifier = open();
  ASSERT_NE(notifier, nullptr);
  std::vector<bool> answers;
  const uint32_t id = shown(*notifier, kNotifierNotice, recordInto(answers));
  notifier->withdraw();
  notifier->withdraw();  // nothing left to close
  const auto closes = waitForCalls("CloseNotification", 1);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]["args"], json::array({"u:" + std::to_string(id)}));
  // Withdrawn before the server gave its id: it is closed once the id is known.
  std::vector<bool> later;
  notifier->show({"Подключить «Б»?", "Код 222 333."}, recordInto(later));
  notifier->withdraw();
  const auto notifies = waitForCalls("Notify", 2);
  const auto closed = waitForCalls("CloseNotification", 2);
  ASSERT_EQ(notifies.size(), 2u);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(notifies[1]["args"][1], "u:0");
  EXPECT_NE(closed[1]["args"][0], closed[0]["args"][0]);
  EXPECT_EQ(notifier->shownId(), 0u);
  // The server's own NotificationClosed for them is no answer.
  std::vector<bool> marker;
  const uint32_t next = shown(*notifier, {"Подключить «В»?", "Код 444 555."}, recordInto(marker));
  standin_->invoke(next, "refuse");
  ASSERT_TRUE(runUntil([&] { return !marker.empty(); }));
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(later.empty());
}

struct NotifierActionCase {
  std::vector<std::string> keys;  // sent in this order for the notice shown
  std::vector<bool> answers;
};

std::ostream& operator<<(std::ostream& out, const NotifierActionCase& c) {
  for (const auto& key : c.keys) out << key << ' ';
  return out;
}

class DesktopNotifierActionTest : public DesktopNotifierTest,
                                  public ::testing::WithParamInterface<NotifierActionCase> {};

TEST_P(DesktopNotifierActionTest, AnActionAnswersOnceAndTakesTheNoticeDown) {
  auto notifier = open();
  ASSERT_NE(notifier, nullptr);
  std::vector<bool> answers;
  const uint32_t id = shown(*notifier, kNotifierNotice, recordInto(answers));
  for (const auto& key : GetParam().keys) standin_->invoke(id, key);
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
  // Whatever came after the first answer has been read once a later notice answers.
  std::vector<bool> marker;
  const uint32_t next = shown(*notifier, {"Подключить «Б»?", "Код 222 333."}, recordInto(marker));
  standin_->invoke(next, "refuse");
  ASSERT_TRUE(runUntil([&] { return !marker.empty(); }));
  EXPECT_EQ(answers, GetParam().answers);
  const auto closes = notifierCallsNamed(standin_->calls(), "CloseNotification");
  ASSERT_FALSE(closes.empty());
  EXPECT_EQ(closes[0]["args"], json::array({"u:" + std::to_string(id)}));
  // The answered notice was forgotten: the next one is a new notice, not a replacement.
  EXPECT_EQ(notifierCallsNamed(standin_->calls(), "Notify")[1]["args"][1], "u:0");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DesktopNotifierActionTest,
    ::testing::Values(NotifierActionCase{{"accept"}, {true}},
                      NotifierActionCase{{"refuse"}, {false}},
                      NotifierActionCase{{"refuse", "accept"}, {false}},
                      NotifierActionCase{{"default", "accept"}, {true}},
                      NotifierActionCase{{"Подключить", "refuse"}, {false}}));

TEST_F(DesktopNotifierTest, AnActionFromAnotherConnectionIsIgnored) {
  auto notifier = open();
  ASSERT_NE(notifier, nullptr);
  std::vector<bool> answers;
  const uint32_t id = shown(*notifier, kNotifierNotice, recordInto(answers));
  // The forged one reaches us first.
  standin_->invokeForeign(id, "accept");
  standin_->invoke(id, "refuse");
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(DesktopNotifierTest, AfterTheServerRestartsOnlyTheNewOwnerIsListenedTo) {
  auto notifier = open();
  ASSERT_NE(notifier, nullptr);
  std::vector<bool> first, second;
  shown(*notifier, kNotifierNotice, recordInto(first));
  standin_->handOver();
  // The new server knows none of our notices: the next one is not a replacement.
  ASSERT_TRUE(runUntil([&] { return notifier->shownId() == 0; }));
  const uint32_t id = shown(*notifier, {"Подключить «Б»?", "Код 222 333."}, recordInto(second));
  // From the server that went away, then from the one that took its place.
  standin_->invokeForeign(id, "accept");
  standin_->invoke(id, "refuse");
  ASSERT_TRUE(runUntil([&] { return !second.empty(); }));
  EXPECT_EQ(second, std::vector<bool>{false});
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(notifierCallsNamed(standin_->calls(), "Notify")[1]["args"][1], "u:0");
  standin_->handOver();  // back to the connection the other tests expect
}

TEST_F(DesktopNotifierTest, AnActionForAnotherIdIsIgnored) {
  auto notifier = open();
  ASSERT_NE(notifier, nullptr);
  std::vector<bool> answers;
  const uint32_t id = shown(*notifier, kNotifierNotice, recordInto(answers));
  standin_->invoke(id + 1000, "accept");
  standin_->invoke(id, "refuse");
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(DesktopNotifierTest, ANoticeClosedByTheUserAnswersNothingAndIsForgotten) {
  auto notifier = open();
  ASSERT_NE(notifier, nullptr);
  std::vector<bool> answers;
  const uint32_t id = shown(*notifier, kNotifierNotice, recordInto(answers));
  standin_->dismiss(id, 2);
  ASSERT_TRUE(runUntil([&] { return notifier->shownId() == 0; }));
  notifier->withdraw();  // nothing is shown any more
  std::vector<bool> marker;
  const uint32_t next = shown(*notifier, {"Подключить «Б»?", "Код 222 333."}, recordInto(marker));
  standin_->invoke(next, "accept");
  ASSERT_TRUE(runUntil([&] { return !marker.empty(); }));
  EXPECT_TRUE(answers.empty());
  // Only the answered marker was taken down; the closed notice was not asked about again.
  const auto closes = notifierCallsNamed(standin_->calls(), "CloseNotification");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]["args"], json::array({"u:" + std::to_string(next)}));
  EXPECT_EQ(notifierCallsNamed(standin_->calls(), "Notify")[1]["args"][1], "u:0");
}

struct NotifierMarkupCase {
  std::vector<std::string> capabilities;
  std::string body;  // as sent
};

std::ostream& operator<<(std::ostream& out, const NotifierMarkupCase& c) {
  return out << c.capabilities.size() << " capabilities";
}

class DesktopNotifierMarkupTest : public DesktopNotifierTest,
                                  public ::testing::WithParamInterface<NotifierMarkupCase> {};

TEST_P(DesktopNotifierMarkupTest, TheBodyIsEscapedOnlyWhereItIsReadAsMarkup) {
  auto notifier = open({{"capabilities", GetParam().capabilities}});
  ASSERT_NE(notifier, nullptr);
  std::vector<bool> answers;
  notifier->show({"Подключить «<b>A&B</b>»?", "Код 1 <i>«x»</i> & 2 > 1."}, recordInto(answers));
  const auto notifies = waitForCalls("Notify", 1);
  ASSERT_EQ(notifies.size(), 1u);
  // The summary is plain text whatever the server can do.
  EXPECT_EQ(notifies[0]["args"][3], "s:Подключить «<b>A&B</b>»?");
  EXPECT_EQ(notifies[0]["args"][4], "s:" + GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Capabilities, DesktopNotifierMarkupTest,
    ::testing::Values(
        NotifierMarkupCase{{"actions", "body"}, "Код 1 <i>«x»</i> & 2 > 1."},
        NotifierMarkupCase{{"actions", "body", "body-markup"},
                           "Код 1 &lt;i&gt;«x»&lt;/i&gt; &amp; 2 &gt; 1."},
        NotifierMarkupCase{{"body-markup", "actions", "body-hyperlinks"},
                           "Код 1 &lt;i&gt;«x»&lt;/i&gt; &amp; 2 &gt; 1."}));

TEST_F(DesktopNotifierTest, NoNotifierWithoutAServerThatOffersActions) {
  EXPECT_EQ(open({{"capabilities", {"body", "body-markup"}}}), nullptr);
  EXPECT_EQ(DesktopNotifier::open(queue_, watcher_, "unix:path=/nonexistent/quorell-bus"),
            nullptr);
  standin_->releaseName();
  EXPECT_EQ(DesktopNotifier::open(queue_, watcher_, address_), nullptr);
  standin_->ownName();
  EXPECT_NE(open(), nullptr);
}

// The script points the session bus at the stand-in's, so only the kind of session decides.
TEST_F(DesktopNotifierTest, TheSessionMakesOneOnWaylandOnly) {
  const char* sessionBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(sessionBus && address_ == sessionBus) << "the session bus is not the stand-in's";
  standin_->reset(json::object());
  MemoryUserDefaults defaults;
  const SessionServices services{queue_, watcher_, defaults};
  for (const auto& [kind, made] : {std::pair{SessionKind::wayland, true},
                                   std::pair{SessionKind::x11, false},
                                   std::pair{SessionKind::none, false}}) {
    DesktopSession session;
    session.kind = kind;
    session.family = DesktopFamily::gnome;
    EXPECT_EQ(makeSessionPromptNotifier(session, services) != nullptr, made)
        << static_cast<int>(kind);
  }
}

}  // namespace
}  // namespace quorell
