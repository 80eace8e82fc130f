// The HTTP receiver's hook endpoint over real sockets on 127.0.0.1: a hook command that goes
// away before its answer is reported, and a post beyond the size cap is still answered.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "support/paired_computer.hpp"
#include "support/tcp_test_client.hpp"
#include "transport/http_receiver.hpp"
#include "transport/http_request.hpp"

namespace quorell {
namespace {

using testing::eventually;
using testing::PairedComputer;
using testing::TcpTestClient;

const std::string kSecret(64, 'e');

std::string hookHead(size_t length, const std::string& extra = "",
                     const std::string& token = kSecret) {
  return "POST /claude-hook HTTP/1.1\r\nHost: 127.0.0.1:47800\r\n"
         "Content-Type: application/json\r\nX-Quorell-Token: " +
         token + "\r\n" + extra + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

class HTTPHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver->onHook = [this](Bytes, HTTPReceiver::Respond respond, HTTPReceiver::HookID hook) {
      std::lock_guard guard(lock);
      waiting[hook] = std::move(respond);
    };
    receiver->onHookGone = [this](HTTPReceiver::HookID hook) {
      std::lock_guard guard(lock);
      gone.push_back(hook);
    };
    ASSERT_EQ(receiver->start(), Status::success());
  }

  TcpTestClient connect() { return TcpTestClient("127.0.0.1", receiver->port()); }
  std::set<HTTPReceiver::HookID> heard() {
    std::lock_guard guard(lock);
    std::set<HTTPReceiver::HookID> ids;
    for (const auto& [id, respond] : waiting) ids.insert(id);
    return ids;
  }
  std::vector<HTTPReceiver::HookID> goneNow() {
    std::lock_guard guard(lock);
    return gone;
  }

  PairedComputer computer;
  std::unique_ptr<HTTPReceiver> receiver = std::make_unique<HTTPReceiver>(
      computer.router, 0, StrangerLimits{}, [] { return std::optional<std::string>(kSecret); });
  std::mutex lock;
  std::map<HTTPReceiver::HookID, HTTPReceiver::Respond> waiting;
  std::vector<HTTPReceiver::HookID> gone;
};

TEST_F(HTTPHookTest, AHookWhoseConnectionClosesBeforeItsAnswerIsReportedOnce) {
  auto killed = connect();
  ASSERT_TRUE(killed.send(hookHead(2) + "{}"));
  ASSERT_TRUE(eventually([&] { return heard().size() == 1; }));
  auto answered = connect();
  ASSERT_TRUE(answered.send(hookHead(2) + "{}"));
  ASSERT_TRUE(eventually([&] { return heard().size() == 2; }));
  const HTTPReceiver::HookID first = *heard().begin();
  const HTTPReceiver::HookID second = *heard().rbegin();
  EXPECT_NE(first, second);

  killed.close();
  ASSERT_TRUE(eventually([&] { return !goneNow().empty(); }));
  EXPECT_EQ(goneNow(), std::vector<HTTPReceiver::HookID>{first});

  // One answered before its peer leaves is not reported.
  waiting[second](toBytes("{}"));
  auto response = answered.readResponse();
  ASSERT_TRUE(response);
  answered.close();
  ASSERT_TRUE(eventually([&] { return receiver->connectionCount() == 0; }));
  EXPECT_EQ(goneNow(), std::vector<HTTPReceiver::HookID>{first});
}

TEST_F(HTTPHookTest, StoppingWithAHookWaitingReportsIt) {
  auto client = connect();
  ASSERT_TRUE(client.send(hookHead(2) + "{}"));
  ASSERT_TRUE(eventually([&] { return heard().size() == 1; }));
  receiver->stop();
  EXPECT_EQ(goneNow(), std::vector<HTTPReceiver::HookID>{*heard().begin()});
}

// What curl sends for a body beyond a megabyte (it waits for "100 Continue" before the body), and
// what a client that sends the body straight away does; with the token and without it.
struct OversizedCase {
  const char* what;
  std::string expect;
  bool sendsBody;
  std::string token;
};

void PrintTo(const OversizedCase& c, std::ostream* out) { *out << c.what; }

class OversizedHook : public HTTPHookTest, public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(OversizedHook, IsAnsweredEmptyAtOnceAndClosed) {
  const OversizedCase& c = GetParam();
  const size_t length = 1500 * 1000;
  ASSERT_GT(length, kMaxHTTPBody);
  auto client = connect();
  ASSERT_TRUE(client.send(hookHead(length, c.expect, c.token)));
  if (c.sendsBody) {
    ASSERT_TRUE(client.send(std::string(length, 'x')));
  }
  auto response = client.readResponse();
  ASSERT_TRUE(response) << c.what;
  EXPECT_EQ(response->head, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close") << c.what;
  EXPECT_TRUE(response->body.empty());
  // The receiver ends its side; it reads on only until the client closes too.
  EXPECT_TRUE(client.closedByPeer()) << c.what;
  client.close();
  EXPECT_TRUE(eventually([&] { return receiver->connectionCount() == 0; })) << c.what;
  EXPECT_TRUE(heard().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OversizedHook,
    ::testing::Values(OversizedCase{"waits for continue", "Expect: 100-continue\r\n", false,
                                    kSecret},
                      OversizedCase{"sends the body at once", "", true, kSecret},
                      OversizedCase{"without the token", "", true, std::string(64, '0')}));

TEST_F(HTTPHookTest, OversizedFramePostsAreStillDroppedUnanswered) {
  auto client = connect();
  ASSERT_TRUE(client.send(
      "POST /frames HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxHTTPBody + 1) + "\r\n\r\n"));
  EXPECT_FALSE(client.readResponse());
}

}  // namespace
}  // namespace quorell
