// The HTTP receiver over real sockets on 127.0.0.1, with curl and a paired device as clients.
#include "transport/http_receiver.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "device/device_frames.hpp"
#include "device/pairing_client.hpp"
#include "support/paired_computer.hpp"
#include "support/tcp_test_client.hpp"
#include "support/unread_pipeline.hpp"

namespace quorell {
namespace {

using testing::eventually;
using testing::PairedComputer;
using testing::TcpTestClient;

// Runs the receiver on a free loopback port and checks the exact bytes it answers, mostly over raw
// TCP connections. Requests go down three paths: plain requests get a fixed text, frame posts go
// through the router of a paired computer, and hook posts are handed to a handler and wait until
// it responds. The fixture's handler only stores each call, so a test decides when, from which
// thread, or whether at all an answer is given. The handler and the token source share one mutex
// with the test thread. A test that swaps in a receiver with other limits must start it again and
// connect afterwards, because the port is read at each connect.
constexpr std::string_view kAlive = "Quorell Mac is listening\n";
// The token installed for the hook command in these tests.
const std::string kHookSecret(64, 'c');
// Built from kHookSecret, so it has to stay below it: constants in one source file are initialized
// in order of definition.
const std::string kHookTokenLine = "X-Quorell-Token: " + kHookSecret + "\r\n";

// Collects what the command writes to standard output. A pipe that can't be opened gives an empty
// string and the exit status is dropped, so a failed command shows up only as text that doesn't
// match.
std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

// A post as the coding agent's hook command sends it (the frames route ignores the headers).
std::string post(const std::string& path, const Bytes& body, const std::string& extra = "") {
  // The port in Host is fixed, although the receiver under test listens on whichever port the
  // system gave it. The extra headers go before Content-Length, so each of them must end with its
  // own line break.
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:47800\r\n" +
         "Content-Type: application/json\r\n" + kHookTokenLine + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + toString(body);
}

// A new decoder for each body keeps bytes left over from one response out of the next.
std::vector<Frame> framesOf(const Bytes& body) {
  FrameDecoder decoder;
  return decoder.push(body);
}

// A hook request held open: its connection gets no answer until the stored respond is called.
struct HookCall {
  Bytes body;
  HTTPReceiver::Respond respond;
};

class HTTPReceiverTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, so tests running side by side don't collide, and
  // port() then reports the real one. A fatal failure here makes the test framework skip the test
  // body.
  void SetUp() override {
    receiver = std::make_unique<HTTPReceiver>(computer.router, 0, StrangerLimits{}, tokenSource());
    ASSERT_EQ(receiver->start(), Status::success());
    ASSERT_NE(receiver->port(), 0);
  }

  void installHook() {
    receiver->onHook = [this](Bytes body, HTTPReceiver::Respond respond, HTTPReceiver::HookID) {
      std::lock_guard guard(lock);
      hooks.push_back({std::move(body), std::move(respond)});
    };
    // onHook is meant to be installed before start.
    ASSERT_EQ(receiver->start(), Status::success());
  }

  // Takes the lock because the handler may be adding a call at the same moment. Tests poll this
  // before they touch hooks.
  size_t hookCount() {
    std::lock_guard guard(lock);
    return hooks.size();
  }

  TcpTestClient connect() { return TcpTestClient("127.0.0.1", receiver->port()); }

  // What the receiver asks for the installed token: `installedToken` at that moment.
  HTTPReceiver::HookTokenSource tokenSource() {
    // Returns a copy made under the lock, so a test can replace the token while the receiver is
    // serving.
    return [this] {
      std::lock_guard guard(lock);
      return installedToken;
    };
  }
  // Pass nullopt for the state in which no token is installed.
  void install(std::optional<std::string> token) {
    std::lock_guard guard(lock);
    installedToken = std::move(token);
  }

  // Declared before receiver because the receiver is built on its router; members are destroyed in
  // reverse order, so the router also outlives the receiver.
  PairedComputer computer;
  std::unique_ptr<HTTPReceiver> receiver;
  std::mutex lock;
  std::vector<HookCall> hooks;
  // Starts out equal to the token that post() sends, so hook posts are accepted unless a test
  // installs something else.
  std::optional<std::string> installedToken = kHookSecret;
};

TEST_F(HTTPReceiverTest, CurlGetsTheAliveText) {
  const std::string out =
      runCommand("curl -s -i http://127.0.0.1:" + std::to_string(receiver->port()) + "/");
  // With -i curl prints the headers too, so the whole response is pinned, including header order.
  // The text is 24 characters plus the newline, which gives the 25.
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nContent-Length: 25\r\nConnection: keep-alive\r\n\r\n"
            "Quorell Mac is listening\n");
}

TEST_F(HTTPReceiverTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  auto client = connect();
  ASSERT_TRUE(client.connected());
  // All three requests leave in one write. The receiver has to find each boundary itself, and must
  // skip the three body bytes of the PUT even though that path has no use for them. The third
  // answer shows that an unknown path with another method still gets the alive text.
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n" + post("/frames", {}) +
                          "PUT /anything HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"));
  auto first = client.readResponse();
  auto second = client.readResponse();
  auto third = client.readResponse();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->head, "HTTP/1.1 200 OK\r\nContent-Length: 25\r\nConnection: keep-alive");
  EXPECT_EQ(toString(first->body), kAlive);
  EXPECT_EQ(second->head, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive");
  EXPECT_TRUE(second->body.empty());
  EXPECT_EQ(toString(third->body), kAlive);
  EXPECT_EQ(receiver->connectionCount(), 1u);
}

// Far more answers than the receiver would ever queue for one connection: it stops reading
// while they wait, instead of dropping the peer or growing without bound, and every answer
// arrives once the peer reads.
TEST_F(HTTPReceiverTest, APeerNotReadingItsAnswersIsHeldBackAndLaterGetsEveryAnswer) {
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  const size_t answer =
      std::string("HTTP/1.1 200 OK\r\nContent-Length: 25\r\nConnection: keep-alive\r\n\r\n")
          .size() +
      kAlive.size();
  constexpr size_t kRequests = 200000;
  const auto peer = testing::pipelineWithoutReading(receiver->port(), toBytes(request), kRequests,
                                                    kRequests * answer);
  EXPECT_TRUE(peer.stalled);
  EXPECT_FALSE(peer.closed);
  EXPECT_EQ(peer.answered, kRequests * answer);
}

TEST_F(HTTPReceiverTest, FramePostWithSealedPingGetsAgentFramesThenAckSealedForHttp) {
  auto device = computer.paired(LinkKind::http);
  const std::vector<AgentEvent> events{{7, AgentEvent::Kind::permission, "Bash", "ls"}};
  // Both are set before the post because the answer carries them: the event becomes the first
  // frame, and the 5 comes back in the ack.
  computer.router.setAgent(events);
  computer.router.setState(5);
  const uint8_t lane = laneByte(LinkKind::http);
  auto client = connect();
  // The same lane byte is used to seal the ping and to open both replies, which ties the exchange
  // to the HTTP link.
  const Bytes ping =
      computer.sealedBytes(*device, FrameType::ping, device::pingPayload(RouteCode::http), lane);
  ASSERT_TRUE(client.send(post("/frames", ping)));
  auto response = client.readResponse();
  ASSERT_TRUE(response);
  auto sealed = framesOf(response->body);
  ASSERT_EQ(sealed.size(), 2u);
  auto agent = computer.open(*device, sealed[0], lane);
  auto ack = computer.open(*device, sealed[1], lane);
  ASSERT_TRUE(agent && ack);
  EXPECT_EQ(agent->type, FrameType::agent);
  EXPECT_EQ(device::decodeAgentEvent(agent->payload), events[0]);
  EXPECT_EQ(ack->type, FrameType::ack);
  EXPECT_EQ(device::decodeAck(ack->payload), (device::AckPayload{5, 0}));
  // An accepted ping also changes what the router reports as the link in use.
  EXPECT_EQ(computer.router.reportedLink(), LinkKind::http);
}

TEST_F(HTTPReceiverTest, EmptyOrHelloOnlyOrGarbageFramePostGetsAnEmptyAnswer) {
  auto client = connect();
  // None of these is a sealed frame from a paired device, so there is nothing to acknowledge. They
  // share one connection, so a bad body must not close it or disturb the request that follows.
  const std::vector<Bytes> bodies = {{},
                                     encoded(device::helloFrame("phone")),
                                     toBytes("\x0c\x00\x00\x00\x01z\x07\xff\xff\xff\xff")};
  for (const auto& body : bodies) {
    // The query string must not keep the path from being recognised as the frames route.
    ASSERT_TRUE(client.send(post("/frames?v=1", body)));
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->head, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive");
    EXPECT_TRUE(response->body.empty());
  }
}

TEST_F(HTTPReceiverTest, RequestsArrivingInPiecesAreAnsweredOnceAfterTheLastPiece) {
  auto device = computer.paired(LinkKind::http);
  const uint8_t lane = laneByte(LinkKind::http);
  const Bytes ping =
      computer.sealedBytes(*device, FrameType::ping, device::pingPayload(RouteCode::http), lane);
  const std::string request = post("/frames", ping);
  auto client = connect();
  // The first cut falls inside the request line, after "POST /fram", and the second falls seven
  // bytes before the end of the body. Neither the headers nor the body can then be handled from a
  // single piece.
  const size_t headerCut = 10;
  const size_t bodyCut = request.size() - 7;
  ASSERT_TRUE(client.send(request.substr(0, headerCut)));
  // Waits until the connection is registered before sending the rest, which makes it likelier that
  // the first piece is read on its own.
  ASSERT_TRUE(eventually([&] { return receiver->connectionCount() == 1; }));
  ASSERT_TRUE(client.send(request.substr(headerCut, bodyCut - headerCut)));
  // The last piece also carries the start of the next request. Bytes beyond the declared length
  // must be kept and parsed, or the second answer never comes.
  ASSERT_TRUE(client.send(request.substr(bodyCut) + "GET / HTTP/1.1\r\n\r\n"));
  auto first = client.readResponse();
  auto second = client.readResponse();
  ASSERT_TRUE(first && second);
  auto replies = framesOf(first->body);
  // No agent events were set here, so the ack is the only frame.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(computer.open(*device, replies[0], lane)->type, FrameType::ack);
  EXPECT_EQ(toString(second->body), kAlive);
}

TEST_F(HTTPReceiverTest, LowerCaseLengthWithoutSpaceIsHonoured) {
  auto client = connect();
  // The five body bytes are "GET /", and the second request starts right after them with "GET /
  // HTTP/1.1".
  ASSERT_TRUE(
      client.send("POST /nothing HTTP/1.1\r\ncontent-length:5\r\n\r\nGET /GET / HTTP/1.1\r\n\r\n"));
  auto first = client.readResponse();
  auto second = client.readResponse();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(toString(first->body), kAlive);
  EXPECT_EQ(toString(second->body), kAlive);
}

TEST_F(HTTPReceiverTest, HookFromLoopbackWaitsForRespondFromAnotherThread) {
  installHook();
  auto client = connect();
  ASSERT_TRUE(
      client.send(post("/claude-hook", toBytes("{\"tool\":\"Bash\"}")) + "GET / HTTP/1.1\r\n\r\n"));
  // The later request is answered first: the hook's answer waits for respond.
  auto first = client.readResponse();
  ASSERT_TRUE(first);
  EXPECT_EQ(toString(first->body), kAlive);
  // No polling is needed: the hook post came earlier on the same connection, and the GET behind it
  // has already been answered.
  ASSERT_EQ(hookCount(), 1u);
  EXPECT_EQ(toString(hooks[0].body), "{\"tool\":\"Bash\"}");
  // Respond is copied into the thread, and the join makes sure the call has returned before the
  // answer is read.
  std::thread([respond = hooks[0].respond] { respond(toBytes("{\"ok\":true}")); }).join();
  auto second = client.readResponse();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->head, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: keep-alive");
  EXPECT_EQ(toString(second->body), "{\"ok\":true}");
}

// A web page in the user's browser can make it post to the loopback, and any program here can
// post; such posts are answered empty at once and never reach the coding agent's handler. Even a
// page that somehow knew the token is refused by the other checks.
TEST_F(HTTPReceiverTest, HookPostsAWebPageOrAnotherProgramCanMakeAreAnsweredEmptyAndNotHandled) {
  installHook();
  const std::string body = "{\"hook_event_name\":\"Stop\"}";
  // Leaves every header but Content-Length to the caller, so each case below can drop or alter one
  // condition of an acceptable hook post.
  auto request = [&](const std::string& headers) {
    return "POST /claude-hook HTTP/1.1\r\n" + headers + "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string json = "Content-Type: application/json\r\n";
  // A post is handled only if it passes all the checks together: no foreign Origin, a loopback
  // Host, the JSON content type and the exact token. The last two cases send a wrong token of the
  // full 64 characters and the right one cut to 63, so neither equal length nor a matching part is
  // enough.
  const std::string pages[] = {
      // A cross-site fetch: the browser names the page's origin.
      request("Host: 127.0.0.1:47800\r\nOrigin: https://evil.example\r\n" + json +
              kHookTokenLine),
      // A page whose own name now points at 127.0.0.1 (DNS rebinding).
      request("Host: evil.example:47800\r\n" + json + kHookTokenLine),
      // The types a page may post without asking.
      request("Host: 127.0.0.1:47800\r\nContent-Type: text/plain\r\n" + kHookTokenLine),
      request("Host: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
              kHookTokenLine),
      request("Host: 127.0.0.1:47800\r\n" + kHookTokenLine),
      // Everything a hook command sends, but without the token or with another one.
      request("Host: 127.0.0.1:47800\r\n" + json),
      request("Host: 127.0.0.1:47800\r\n" + json + "X-Quorell-Token: " +
              std::string(64, 'd') + "\r\n"),
      request("Host: 127.0.0.1:47800\r\n" + json + "X-Quorell-Token: " + kHookSecret.substr(1) +
              "\r\n"),
  };
  // Each case gets its own connection, so one refused post can't influence the next.
  for (const std::string& page : pages) {
    auto client = connect();
    ASSERT_TRUE(client.send(page));
    auto response = client.readResponse();
    ASSERT_TRUE(response) << page;
    EXPECT_TRUE(response->body.empty()) << page;
  }
  EXPECT_EQ(hookCount(), 0u);
  // The hook command's own post is handled.
  auto agent = connect();
  // The answer isn't read, since the stored call is never responded to. Without this accepted
  // post, the zero count above could also mean that the handler was never reachable.
  ASSERT_TRUE(agent.send(post("/claude-hook", toBytes(body))));
  EXPECT_TRUE(eventually([&] { return hookCount() == 1; }));
}

// The token is asked for every request: with none installed nothing is heard, and a token
// replaced since (a new install) is the only one that counts from then on.
TEST_F(HTTPReceiverTest, TheTokenIsTheOneInstalledWhenTheRequestArrives) {
  installHook();
  // A hook post with the given token line (empty: none).
  auto hookPost = [](const std::string& tokenLine) {
    return "POST /claude-hook HTTP/1.1\r\nHost: 127.0.0.1:47800\r\n"
           "Content-Type: application/json\r\n" +
           tokenLine + "Content-Length: 2\r\n\r\n{}";
  };
  // Tells refusal from acceptance by the answer alone: an accepted post would be stored by the
  // handler and get no response, which makes this false. It uses EXPECT because ASSERT can't be
  // used in a function that returns a value.
  auto answeredEmptyAtOnce = [&](const std::string& request) {
    auto client = connect();
    EXPECT_TRUE(client.send(request));
    auto response = client.readResponse();
    return response && response->body.empty();
  };
  // With no token installed, even the one that was valid until now is refused.
  install(std::nullopt);
  EXPECT_TRUE(answeredEmptyAtOnce(hookPost(kHookTokenLine)));
  EXPECT_TRUE(answeredEmptyAtOnce(hookPost("X-Quorell-Token: \r\n")));
  install("");
  EXPECT_TRUE(answeredEmptyAtOnce(hookPost("X-Quorell-Token: \r\n")));
  EXPECT_TRUE(answeredEmptyAtOnce(hookPost("")));
  const std::string next(64, 'e');
  install(next);
  // The old token stops counting as soon as the new one is in place, without restarting the
  // receiver.
  EXPECT_TRUE(answeredEmptyAtOnce(hookPost(kHookTokenLine)));
  EXPECT_EQ(hookCount(), 0u);

  auto agent = connect();
  ASSERT_TRUE(agent.send(hookPost("X-Quorell-Token: " + next + "\r\n")));
  EXPECT_TRUE(eventually([&] { return hookCount() == 1; }));
}

TEST_F(HTTPReceiverTest, HookWithoutHandlerIsAnsweredEmptyAtOnce) {
  auto client = connect();
  // The handler was never installed, so even a post with the right token has nobody to wait for.
  // Its empty answer comes at once and, unlike that of a waiting hook, ahead of the GET behind it.
  ASSERT_TRUE(client.send(post("/claude-hook", toBytes("{}")) + "GET / HTTP/1.1\r\n\r\n"));
  auto first = client.readResponse();
  auto second = client.readResponse();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->body.empty());
  EXPECT_EQ(toString(second->body), kAlive);
}

TEST_F(HTTPReceiverTest, RespondAfterTheReceiverIsGoneSendsNothing) {
  installHook();
  auto client = connect();
  ASSERT_TRUE(client.send(post("/claude-hook", toBytes("{}"))));
  ASSERT_TRUE(eventually([&] { return hookCount() == 1; }));
  // Destroys the receiver while a hook request is still waiting. The stored respond outlives it,
  // so calling it afterwards must do nothing rather than reach into the destroyed object.
  receiver.reset();
  hooks[0].respond(toBytes("late"));
  // The connection ends without any answer.
  auto response = client.readResponse();
  EXPECT_FALSE(response);
}

TEST_F(HTTPReceiverTest, RespondAfterStopSendsNothingAndRestartServesAgain) {
  installHook();
  auto client = connect();
  ASSERT_TRUE(client.send(post("/claude-hook", toBytes("{}"))));
  ASSERT_TRUE(eventually([&] { return hookCount() == 1; }));
  receiver->stop();
  // Checked without polling: once stop returns, the connections are gone and the port reads 0.
  EXPECT_EQ(receiver->connectionCount(), 0u);
  EXPECT_EQ(receiver->port(), 0u);
  hooks[0].respond(toBytes("late"));
  EXPECT_FALSE(client.readResponse());
  ASSERT_EQ(receiver->start(), Status::success());
  // The port is read again here, because a restart on port 0 may be given a different one.
  auto again = connect();
  ASSERT_TRUE(again.send("GET / HTTP/1.1\r\n\r\n"));
  auto response = again.readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(toString(response->body), kAlive);
}

TEST_F(HTTPReceiverTest, ClosesConnectionsBeyondTheCapsOrWithANegativeLength) {
  // The first two are refused on the declared length alone, as no body is ever sent. The third
  // never ends its headers, so the receiver has to give up on the amount received instead of
  // waiting for the blank line.
  const std::vector<std::string> bad = {
      "POST /frames HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "POST /frames HTTP/1.1\r\nContent-Length: 1310726\r\n\r\n",
      "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a'),
  };
  for (const auto& request : bad) {
    auto client = connect();
    // A good request before the bad one is still answered.
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n" + request));
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(toString(response->body), kAlive);
    EXPECT_TRUE(client.closedByPeer()) << request.substr(0, 60);
  }
  // Closing must also remove the connections from the receiver's count, not just end them for the
  // client.
  EXPECT_TRUE(eventually([&] { return receiver->connectionCount() == 0; }));
}

TEST_F(HTTPReceiverTest, PeerCloseRemovesTheConnection) {
  auto client = connect();
  // A connection counts as soon as it is accepted, before it has sent a byte.
  ASSERT_TRUE(eventually([&] { return receiver->connectionCount() == 1; }));
  client.close();
  EXPECT_TRUE(eventually([&] { return receiver->connectionCount() == 0; }));
}

TEST_F(HTTPReceiverTest, StartFailsWhenThePortIsTaken) {
  // Asks for the exact port the fixture's receiver is holding, instead of letting the system
  // choose one.
  HTTPReceiver second(computer.router, receiver->port());
  const Status status = second.start();
  EXPECT_EQ(status.code(), asio::error::address_in_use);
  EXPECT_EQ(status.message(), status.code().message());
  EXPECT_TRUE(HTTPReceiver::portTaken(status));
  // Only a port in use counts as taken; another reason for failing to start must not be reported
  // as that.
  EXPECT_FALSE(HTTPReceiver::portTaken(Status::failure(asio::error::access_denied)));
  EXPECT_EQ(second.port(), 0u);
}

TEST_F(HTTPReceiverTest, ManyClientsAtOnce) {
  installHook();
  constexpr int kClients = 4;
  constexpr int kRounds = 25;
  std::vector<std::unique_ptr<testing::RouterDevice>> devices;
  for (int i = 0; i < kClients; ++i) devices.push_back(computer.paired(LinkKind::http));
  const uint8_t lane = laneByte(LinkKind::http);
  std::atomic<int> acks{0};
  std::atomic<int> alive{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // The loop index is captured by value because it changes while the threads run; each thread
    // has its own device and connection. Threads only count their successes, and the totals are
    // checked after the join.
    threads.emplace_back([&, i] {
      TcpTestClient client("127.0.0.1", receiver->port());
      for (int round = 0; round < kRounds; ++round) {
        const Bytes ping = computer.sealedBytes(*devices[i], FrameType::ping,
                                           device::pingPayload(RouteCode::http), lane);
        client.send(post("/frames", ping) + "GET / HTTP/1.1\r\n\r\n");
        auto replies = client.readResponse();
        if (replies) {
          auto frames = framesOf(replies->body);
          // No agent events are set, so a correct reply is exactly one ack; anything else leaves
          // the count short.
          if (frames.size() == 1) {
            auto ack = computer.open(*devices[i], frames[0], lane);
            if (ack && ack->type == FrameType::ack) ++acks;
          }
        }
        auto text = client.readResponse();
        if (text && toString(text->body) == kAlive) ++alive;
      }
    });
  }
  // Hook posts from yet another client, answered from this thread meanwhile.
  TcpTestClient hookClient("127.0.0.1", receiver->port());
  for (int round = 0; round < kRounds; ++round) {
    hookClient.send(post("/claude-hook", toBytes(std::to_string(round))));
    // Each round waits for its own call before going on, so the newest entry in hooks belongs to
    // this round.
    ASSERT_TRUE(eventually([&] { return hookCount() == static_cast<size_t>(round + 1); }));
    HTTPReceiver::Respond respond;
    {
      // Respond is copied under the lock but called after releasing it, so the handler and the
      // token source are never held up by the answer being sent.
      std::lock_guard guard(lock);
      respond = hooks.back().respond;
    }
    // The answer names its round, for example "r7" for round 7, so an answer delivered to the
    // wrong request would be noticed.
    respond(toBytes(std::string(1, 'r').append(std::to_string(round))));
    auto answer = hookClient.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(toString(answer->body), std::string(1, 'r').append(std::to_string(round)));
  }
  for (auto& t : threads) t.join();
  // Four clients with 25 rounds each must give 100 acks and 100 alive texts; one lost or mixed-up
  // answer lowers a total.
  EXPECT_EQ(acks.load(), kClients * kRounds);
  EXPECT_EQ(alive.load(), kClients * kRounds);
}

}  // namespace
}  // namespace quorell

namespace quorell {
namespace {

// Run by tests/integration/http_hook_remote.sh, which sets up a client that is not on
// loopback and names it in QUORELL_REMOTE_CLIENT (a command prefix) and QUORELL_REMOTE_HOST
// (this host's address as that client sees it).
// Connections that posted no accepted frame and no hook from this computer are bounded; a
// device's post and a waiting hook request are never the ones closed.
TEST_F(HTTPReceiverTest, BeyondTheStrangerCapTheOldestIsClosedNeverADeviceOrAHook) {
  // Replaces the receiver started in SetUp with one that allows three strangers. The large second
  // limit keeps idle closing out of this test, so a closed connection can only be due to the cap.
  // installHook starts the new receiver.
  receiver = std::make_unique<HTTPReceiver>(computer.router, 0, StrangerLimits{3, 3600}, tokenSource());
  installHook();
  auto device = computer.paired(LinkKind::http);
  const uint8_t lane = laneByte(LinkKind::http);
  auto poster = connect();
  ASSERT_TRUE(
      poster.send(post("/frames", computer.sealedBytes(*device, FrameType::ping,
                                                  device::pingPayload(RouteCode::http), lane))));
  // The answer proves that the ping was accepted, so this connection has earned its place before
  // the strangers arrive. The wait for the hook below serves the same purpose.
  ASSERT_TRUE(poster.readResponse());
  auto hook = connect();
  ASSERT_TRUE(hook.send(post("/claude-hook", toBytes("{}"))));
  ASSERT_TRUE(eventually([&] { return hookCount() == 1; }));

  // Slow headers, liveness questions and garbage frame posts earn nothing.
  std::vector<std::unique_ptr<TcpTestClient>> strangers;
  for (int i = 0; i < 3; ++i)
    strangers.push_back(std::make_unique<TcpTestClient>("127.0.0.1", receiver->port()));
  ASSERT_TRUE(strangers[0]->send(std::string("POST /fra")));
  ASSERT_TRUE(strangers[1]->send(std::string("GET / HTTP/1.1\r\n\r\n")));
  // Reading the answer makes sure the request was processed and still earned no place, rather than
  // being overtaken by the flood below.
  ASSERT_TRUE(strangers[1]->readResponse());
  ASSERT_TRUE(strangers[2]->send(post("/frames", Bytes{7, 0, 0, 0, 1, 9})));
  ASSERT_TRUE(strangers[2]->readResponse());
  // Thirty more silent connections make 33 strangers against a cap of three, so the first three,
  // being the oldest, must go.
  for (int i = 0; i < 30; ++i)
    strangers.push_back(std::make_unique<TcpTestClient>("127.0.0.1", receiver->port()));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(strangers[i]->closedByPeer()) << i;

  // The hook's answer still reaches its connection, and the device posts on its own again.
  std::thread([respond = hooks[0].respond] { respond(toBytes("{\"ok\":true}")); }).join();
  auto answer = hook.readResponse();
  ASSERT_TRUE(answer);
  EXPECT_EQ(toString(answer->body), "{\"ok\":true}");
  // Uses the connection opened before the flood; had it been closed, there would be no answer to
  // read.
  ASSERT_TRUE(
      poster.send(post("/frames", computer.sealedBytes(*device, FrameType::ping,
                                                  device::pingPayload(RouteCode::http), lane))));
  auto again = poster.readResponse();
  ASSERT_TRUE(again);
  EXPECT_FALSE(framesOf(again->body).empty());
}

TEST_F(HTTPReceiverTest, RepeatedPairingPostsEarnOnePlaceNotOneEach) {
  // No token source is passed, as this test posts only frames. The limit is two strangers, again
  // with an idle limit too long to matter.
  receiver = std::make_unique<HTTPReceiver>(computer.router, 0, StrangerLimits{2, 3600});
  ASSERT_EQ(receiver->start(), Status::success());
  NonceClock nonces;
  device::PairingClient pairing(Uuid::random(), "Часы", nonces);
  const Bytes request = encoded(pairing.request());
  std::vector<std::unique_ptr<TcpTestClient>> repeaters;
  // The same request bytes are posted from twelve connections, and each post is still answered.
  for (int i = 0; i < 12; ++i) {
    repeaters.push_back(std::make_unique<TcpTestClient>("127.0.0.1", receiver->port()));
    ASSERT_TRUE(repeaters.back()->send(post("/frames", request)));
    auto answer = repeaters.back()->readResponse();
    ASSERT_TRUE(answer) << i;
    EXPECT_FALSE(framesOf(answer->body).empty()) << i;
  }
  // Two strangers plus the one earned place make three; a place for each post would leave all
  // twelve open.
  EXPECT_TRUE(eventually([&] { return receiver->connectionCount() <= 3; }))
      << receiver->connectionCount() << " connections open";
  // The first ten include the connection that posted first, so it doesn't keep the place for good.
  // Only the last two may still be open.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(repeaters[i]->closedByPeer()) << i;
}

// A web page in a browser on this computer (or anywhere) can post frames without asking: what
// its browser marks as the page's own gets the empty answer and starts no pairing.
TEST_F(HTTPReceiverTest, FramesAWebPagePostsAreAnsweredEmptyAndStartNothing) {
  NonceClock nonces;
  device::PairingClient pairing(Uuid::random(), "Часы", nonces);
  const Bytes request = encoded(pairing.request());
  // Covers an ordinary origin and the literal null, the second with a lower-case header name.
  // Either must be enough to refuse the post.
  for (const std::string origin : {"Origin: https://evil.example\r\n", "origin: null\r\n"}) {
    TcpTestClient page("127.0.0.1", receiver->port());
    // The post also carries the JSON type and the valid hook token, and neither makes up for the
    // Origin header.
    ASSERT_TRUE(page.send(post("/frames", request, origin)));
    auto answer = page.readResponse();
    ASSERT_TRUE(answer) << origin;
    EXPECT_TRUE(answer->body.empty()) << origin;
  }
  // Runs whatever is queued for the main thread first, so the check below can't pass merely
  // because a started pairing hadn't been processed yet.
  computer.main.runPending();
  EXPECT_FALSE(computer.host.isPendingFrom(FrameOrigin{"127.0.0.1", 0}));
  // The same post from a device is taken.
  TcpTestClient device("127.0.0.1", receiver->port());
  ASSERT_TRUE(device.send(post("/frames", request)));
  auto answer = device.readResponse();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(framesOf(answer->body).empty());
  EXPECT_TRUE(computer.host.isPendingFrom(FrameOrigin{"127.0.0.1", 0}));
}

TEST_F(HTTPReceiverTest, AStrangerIsClosedAtTheIdleLimit) {
  // One connection stays far below the cap of 16, so only the 0.5 idle limit can close it.
  receiver = std::make_unique<HTTPReceiver>(computer.router, 0, StrangerLimits{16, 0.5});
  ASSERT_EQ(receiver->start(), Status::success());
  auto slow = connect();
  // An unfinished request line doesn't count as a request, so the connection remains a stranger.
  ASSERT_TRUE(slow.send(std::string("GET / HT")));
  EXPECT_TRUE(slow.closedByPeer());
  EXPECT_TRUE(eventually([&] { return receiver->connectionCount() == 0; }));
}

TEST(HTTPReceiverRemote, DISABLED_HookFromAnotherMachineIsAnsweredEmptyAtOnce) {
  const char* client = std::getenv("QUORELL_REMOTE_CLIENT");
  const char* host = std::getenv("QUORELL_REMOTE_HOST");
  ASSERT_TRUE(client && host) << "run through tests/integration/http_hook_remote.sh";
  PairedComputer computer;
  HTTPReceiver receiver(computer.router, 0, StrangerLimits{}, [] { return kHookSecret; });
  std::atomic<int> hooks{0};
  receiver.onHook = [&](Bytes, HTTPReceiver::Respond respond, HTTPReceiver::HookID) {
    ++hooks;
    respond(toBytes("local"));
  };
  ASSERT_EQ(receiver.start(), Status::success());
  const std::string port = std::to_string(receiver.port());
  const std::string curl = " curl -s -i -m 10 -X POST -H 'Content-Type: application/json' -H '" +
                           kHookTokenLine.substr(0, kHookTokenLine.size() - 2) +
                           "' --data x http://";
  const std::string remote =
      runCommand(std::string(client) + curl + host + ":" + port + "/claude-hook");
  EXPECT_EQ(remote, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(hooks.load(), 0);
  // The same post from loopback does reach the handler.
  const std::string local = runCommand(curl + "127.0.0.1:" + port + "/claude-hook");
  EXPECT_EQ(local, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nlocal");
  EXPECT_EQ(hooks.load(), 1);
}

}  // namespace
}  // namespace quorell
