// The simulator's client code end to end: real sockets on 127.0.0.1 to an in-test receiver that
// feeds a real FrameRouter and PairingHost, over TCP, the phone's TCP and HTTP posts.
#include "device/device_session.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "device/device_frames.hpp"
#include "device/ima_adpcm_encoder.hpp"
#include "device/resampler.hpp"
#include "receiver/frame_router.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/router_device.hpp"

namespace quorell::device {
namespace {

// Runs the device's client code against a receiver living in the same process. Each test starts a
// TestReceiver, whose thread accepts loopback connections, cuts the bytes into frames and hands
// them to a real FrameRouter and PairingHost; the replies go back on the same socket. The test
// thread plays the device through a DeviceRun, mostly after pairOver has filled the identity with
// keys. Both ends share one virtual clock that moves with the device's sleeps, so long waits cost
// no real time. Computer-side state is shared between the two threads and is reached from tests
// through locked().
enum class Decision { accept, decline, never };

// The receiver side: one listening socket served by one thread, frames into a real router.
class TestReceiver {
 public:
  enum class Protocol { tcp, http };

  // Everything serve() uses has to exist before the thread starts, so the thread is created last.
  explicit TestReceiver(Protocol protocol) : protocol_(protocol) {
    host = std::make_unique<PairingHost>(std::nullopt, "Тестовый Mac", std::vector<PairedPeer>{},
                                         keychain, defaults, main, clock);
    router = std::make_unique<FrameRouter>(ring, *host, main, clock);
    host->onPrompt = [this](std::optional<PairingHost::Prompt> p) { prompts.push_back(p); };
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, which lets the kernel choose a free one; getsockname() then reads
    // the choice back into the same structure for `port`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "listener: " << std::strerror(errno);
    }
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // serve() sees stop_ within one 20 ms poll timeout. The sockets are closed only after the join,
  // because until then the thread may still be polling or reading them.
  ~TestReceiver() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, connection] : connections_) ::close(fd);
    ::close(listener_);
  }

  Endpoint endpoint() const { return {"127.0.0.1", port}; }

  // Runs `fn` while the serving thread is between reads, so the computer side can be inspected.
  template <typename Fn>
  auto locked(Fn fn) {
    // serve() holds the same mutex while it handles a frame and sends the replies. So `fn` must
    // not call locked() again, nor wait for an answer over a socket: the serving thread could not
    // produce it.
    std::lock_guard guard(lock_);
    return fn();
  }

  // The device side's time: one virtual clock for both ends, moved by the device's sleeps.
  Pacing pacing() {
    Pacing pacing;
    pacing.clock = &clock;
    pacing.sleepUntil = [this](uint64_t until) {
      uint64_t now = clock.uptimeNanoseconds();
      // Deadlines already reached do not move the clock, and the test keeps the unsigned
      // difference from wrapping. The call is still counted below, so `sleeps` is the number of
      // waits asked for, not of waits that took time.
      if (until > now) clock.advance(static_cast<double>(until - now) / 1e9);
      ++sleeps;
    };
    return pacing;
  }

  // Must stay ahead of the members below that are built with a reference to it, since members are
  // initialised in declaration order.
  ManualClock clock;
  ManualMainQueue main{clock};
  MemoryKeychain keychain;
  MemoryUserDefaults defaults;
  RingBuffer ring{clock, 16000, 2.0, 0.2, 1.5};
  // Declared before the router, which refers to it, so that the router is destroyed first.
  std::unique_ptr<PairingHost> host;
  std::unique_ptr<FrameRouter> router;
  std::vector<std::optional<PairingHost::Prompt>> prompts;
  // Read by the serving thread on each handled frame, so tests that change it while the receiver
  // runs do so inside locked().
  Decision decision = Decision::accept;
  std::map<LinkKind, int> framesByLink;
  std::atomic<int> sleeps{0};
  uint16_t port = 0;

 private:
  struct Connection {
    FrameDecoder decoder;
    // Stays tcp unless a hello frame names the phone.
    LinkKind link = LinkKind::tcp;
    Bytes pending;  // HTTP bytes not yet a whole request
  };

  void serve() {
    while (!stop_) {
      // Rebuilt each round, with the listener at index 0 and the clients from 1 on. A connection
      // accepted in this round is first polled in the next one.
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (auto& [fd, connection] : connections_) fds.push_back({fd, POLLIN, 0});
      // The timeout is what lets the loop notice stop_ when no traffic comes. A timeout and a
      // failed poll are treated alike: try again.
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections_[fd] = Connection{};
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        // Hang-ups and errors also go to recv(), whose result of zero or less leads to the one
        // place where a connection is dropped.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        uint8_t buffer[65536];
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ::close(fds[i].fd);
          // Erasing here does not disturb the loop, which walks the separate `fds` vector.
          connections_.erase(fds[i].fd);
          continue;
        }
        // Taken after recv(), so the mutex is held while a frame is worked on and answered, not
        // while waiting for bytes.
        std::lock_guard guard(lock_);
        Bytes reply = protocol_ == Protocol::tcp
                          ? tcpStep(connections_[fds[i].fd], ByteView(buffer, n))
                          : httpStep(connections_[fds[i].fd], ByteView(buffer, n));
        sendAll(fds[i].fd, reply);
      }
    }
  }

  std::vector<Frame> handle(const Frame& frame, LinkKind link) {
    ++framesByLink[link];
    auto replies = router->handle(frame, link);
    // Work the router and host put on the main queue runs only when it is pumped, so it is pumped
    // after each frame and again after the decision.
    main.runPending();
    // The computer user answers as soon as the code is shown.
    if (!prompts.empty() && prompts.back() && decision != Decision::never) {
      // The replies were collected before this decision, and the server writes only in answer to
      // received bytes. The device therefore learns the outcome from the reply to a later frame,
      // not to the one that brought up the prompt.
      host->decide(prompts.back()->pairing, decision == Decision::accept);
      main.runPending();
    }
    return replies;
  }

  Bytes tcpStep(Connection& connection, ByteView bytes) {
    Bytes out;
    // The decoder belongs to the connection, so a frame split over several reads is completed by a
    // later call.
    for (const Frame& frame : connection.decoder.push(bytes)) {
      // A hello only sets the link kind for the frames after it. It never reaches handle(), so it
      // is not counted in framesByLink and gets no reply.
      if (frame.type == FrameType::hello) {
        connection.link = toString(frame.payload) == "phone" ? LinkKind::phone : LinkKind::tcp;
        continue;
      }
      for (const Frame& reply : handle(frame, connection.link)) append(out, encoded(reply));
    }
    return out;
  }

  Bytes httpStep(Connection& connection, ByteView bytes) {
    append(connection.pending, bytes);
    Bytes out;
    // One read may hold part of a request or several. The loop answers all the complete ones and
    // leaves the rest in `pending` for the next read.
    while (true) {
      std::string text = toString(connection.pending);
      size_t end = text.find("\r\n\r\n");
      if (end == std::string::npos) break;
      size_t length = 0;
      size_t at = text.find("Content-Length: ");
      // The header must lie before the blank line, so the same words inside a body are not taken
      // for it. 16 is the length of "Content-Length: ", and stoul stops at the carriage return.
      // Without the header the body counts as empty.
      if (at != std::string::npos && at < end) length = std::stoul(text.substr(at + 16));
      // The request ends at end + 4 + length: with the blank line found at 60 and a length of 100,
      // 164 bytes are needed before it is handled.
      if (text.size() < end + 4 + length) break;
      EXPECT_EQ(text.rfind("POST /frames HTTP/1.1\r\n", 0), 0u);
      Bytes body(connection.pending.begin() + static_cast<ptrdiff_t>(end + 4),
                 connection.pending.begin() + static_cast<ptrdiff_t>(end + 4 + length));
      connection.pending.erase(
          connection.pending.begin(),
          connection.pending.begin() + static_cast<ptrdiff_t>(end + 4 + length));
      Bytes replies;
      // A new decoder for each request: a post has to hold whole frames, and nothing is carried
      // over to the next one.
      FrameDecoder decoder;
      for (const Frame& frame : decoder.push(body)) {
        for (const Frame& reply : handle(frame, LinkKind::http)) append(replies, encoded(reply));
      }
      // A request that draws no replies still gets a 200 with length 0, so the device sees at once
      // that nobody answered instead of waiting for a timeout.
      append(out, toBytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(replies.size()) +
                          "\r\nConnection: keep-alive\r\n\r\n"));
      append(out, replies);
    }
    return out;
  }

  static void sendAll(int fd, ByteView bytes) {
    while (!bytes.empty()) {
      // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL keeps a device that
      // has already hung up from ending the test process with SIGPIPE; the rest of the reply is
      // then dropped.
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
  }

  Protocol protocol_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  // Used by the serving thread alone until the destructor has joined it; the mutex does not cover
  // its insertions and removals, so locked() is no way to look at it.
  std::map<int, Connection> connections_;
};

// One device run: its identity, the link and the session printing into strings.
struct DeviceRun {
  // The session is built from *link and the two streams, so it has to remain the last member. The
  // identity is held by the caller and changed in place by pairing, which is how the keys pass
  // from one run to the next.
  DeviceRun(TestReceiver& receiver, DeviceIdentity& identity, std::unique_ptr<ReceiverLink> linkIn)
      : link(std::move(linkIn)), session(*link, identity, receiver.pacing(), out, err) {}
  std::unique_ptr<ReceiverLink> link;
  std::ostringstream out;
  std::ostringstream err;
  DeviceSession session;
};

// The timeout is real time, unlike the session's waits on the virtual clock. `phone` has no effect
// over HTTP.
std::unique_ptr<ReceiverLink> connectTo(TestReceiver& receiver, TestReceiver::Protocol protocol,
                                        bool phone = false) {
  auto result = protocol == TestReceiver::Protocol::http
                    ? connectHttp(receiver.endpoint(), std::chrono::seconds(5))
                    : connectTcp(receiver.endpoint(), phone, std::chrono::seconds(5));
  EXPECT_TRUE(result.link) << result.error;
  return std::move(result.link);
}

DeviceIdentity freshIdentity() { return DeviceIdentity{Uuid::random(), "Часы", {}, {}, {}}; }

bool isPaired(TestReceiver& receiver, const Uuid& id) {
  return receiver.locked([&] {
    for (const auto& peer : receiver.host->peers())
      if (peer.id == id) return true;
    return false;
  });
}

// Pairs over `protocol`; the saved identity is returned through `saved`.
int pairOver(TestReceiver& receiver, TestReceiver::Protocol protocol, DeviceIdentity& identity,
             std::string* output = nullptr, PairOptions options = {}) {
  DeviceRun run(receiver, identity, connectTo(receiver, protocol));
  int saves = 0;
  // The comma expression counts the call and then returns true, telling the session that the save
  // worked.
  int code = run.session.pair(options, [&saves](const DeviceIdentity&) { return ++saves, true; });
  // Successful pairing must save exactly once, and failed pairing not at all. Each test that pairs
  // through here checks this as well.
  EXPECT_EQ(saves, code == kExitOk ? 1 : 0);
  if (output) *output = run.out.str() + run.err.str();
  return code;
}

// Yields a whole number of frames, so the expected frame and acknowledgement counts equal the
// argument.
std::vector<int16_t> tone(size_t frames) {
  return toPcm16(sineTone(440, 16000, frames * DeviceSession::kFrameSamples, 0.5f));
}

class DeviceSessionOver : public ::testing::TestWithParam<TestReceiver::Protocol> {};

TEST_P(DeviceSessionOver, PairsShowsTheCodeAndStreamsPcmAndAdpcmIntoTheRing) {
  TestReceiver receiver(GetParam());
  DeviceIdentity identity = freshIdentity();
  std::string output;
  ASSERT_EQ(pairOver(receiver, GetParam(), identity, &output), kExitOk) << output;
  ASSERT_TRUE(identity.paired());
  EXPECT_EQ(identity.computerName, "Тестовый Mac");
  EXPECT_EQ(identity.macID, receiver.host->macID());
  EXPECT_TRUE(isPaired(receiver, identity.deviceID));
  // The device prints the same code the computer's prompt showed.
  auto shown = receiver.locked([&] { return receiver.prompts.at(0); });
  ASSERT_TRUE(shown);
  EXPECT_NE(output.find("Код: " + shown->code + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Тестовый Mac"), std::string::npos);

  // A new run with the stored keys, as the next start of the program.
  DeviceRun run(receiver, identity, connectTo(receiver, GetParam()));
  auto pcm = tone(12);
  ASSERT_EQ(run.session.stream(pcm, {.adpcm = false, .flood = true}), kExitOk) << run.err.str();
  EXPECT_EQ(run.session.lastStream().framesSent, 12u);
  EXPECT_EQ(run.session.lastStream().acks, 12u);
  EXPECT_EQ(run.session.lastStream().lastStatus, 0);
  auto adpcm = tone(5);
  ASSERT_EQ(run.session.stream(adpcm, {.adpcm = true, .flood = true}), kExitOk) << run.err.str();
  // The counters start again with each stream() call: 5 here, not 17 with the PCM frames before
  // it.
  EXPECT_EQ(run.session.lastStream().acks, 5u);
  EXPECT_NE(run.out.str().find("Отправлено кадров: 5, подтверждений: 5"), std::string::npos);

  // This lambda returns nothing because the ASSERT macros inside it leave by a plain return, which
  // a lambda with a result would not compile with.
  receiver.locked([&] {
    EXPECT_EQ(receiver.ring.writeIndex(), 17 * 320);
    // PCM arrives bit for bit: the ring holds each sample times 2^-15.
    std::vector<float> played(12 * 320);
    // Reading uses up the 12 PCM frames, so the next read begins at the first ADPCM frame.
    receiver.ring.read(played.data(), played.size());
    for (size_t i = 0; i < played.size(); ++i) {
      ASSERT_FLOAT_EQ(played[i], static_cast<float>(pcm[i]) / 32768.0f) << i;
    }
    // ADPCM is lossy: the ring holds exactly what the blocks decode to, one state carried
    // from frame to frame.
    std::vector<float> decoded(5 * 320);
    receiver.ring.read(decoded.data(), decoded.size());
    // The state must live across the loop. The device's encoder carries its state on as well, so
    // starting afresh for each frame would produce other blocks and other samples.
    ImaAdpcmState state;
    for (size_t frame = 0; frame < 5; ++frame) {
      std::span<const int16_t> chunk(adpcm.data() + frame * 320, 320);
      auto samples = decodeAudioPayload(audioAdpcmPayload(encodeImaAdpcmBlock(chunk, state)));
      ASSERT_TRUE(samples && samples->size() == 320u);
      for (size_t i = 0; i < 320; ++i) {
        ASSERT_FLOAT_EQ(decoded[frame * 320 + i], static_cast<float>((*samples)[i]) / 32768.0f)
            << frame << "/" << i;
      }
    }
  });
}

TEST_P(DeviceSessionOver, PingsCommandsAndProfilesPrintTheReplies) {
  TestReceiver receiver(GetParam());
  DeviceIdentity identity = freshIdentity();
  ASSERT_EQ(pairOver(receiver, GetParam(), identity), kExitOk);
  receiver.locked([&] {
    // These values are chosen to be recognisable in the printed text below. The selected profile 1
    // counts from zero, so the star belongs to the second name.
    receiver.router->setState(0x03);
    receiver.router->setProfiles(ProfileList{7, 1, {"Заметки", "Код"}});
    receiver.router->setInfo(ComputerInfo{"192.168.1.5:47800", "Тестовый Mac"});
    receiver.router->setAgent({AgentEvent{4, AgentEvent::Kind::permission, "Bash", "rm -rf build"}});
    return 0;
  });
  DeviceRun run(receiver, identity, connectTo(receiver, GetParam()));
  ASSERT_EQ(run.session.profiles(), kExitOk) << run.err.str();
  std::string text = run.out.str();
  EXPECT_NE(text.find("Профили (версия 7, выбран 1):\n    0. Заметки\n  * 1. Код\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Компьютер: Тестовый Mac, адрес 192.168.1.5:47800"), std::string::npos) << text;
  EXPECT_NE(text.find("Событие агента #4 (разрешение): Bash\n  rm -rf build"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Подтверждение: статус 0x03, версия профилей 7"), std::string::npos) << text;

  // Empties the collected output, which has been checked up to here.
  run.out.str("");
  ASSERT_EQ(run.session.ping(run.session.linkRoute()), kExitOk);
  EXPECT_EQ(receiver.locked([&] { return receiver.router->reportedLink(); }), run.link->kind());
  ASSERT_EQ(run.session.command(RemoteCommand::up, 30), kExitOk);
  std::vector<std::pair<RemoteCommand, std::optional<uint8_t>>> commands;
  receiver.locked([&] {
    // The earlier `up` command was already handled and the main queue pumped before its reply went
    // out, so this handler sees only the selectProfile that follows.
    receiver.router->onCommand = [&](RemoteCommand c, std::optional<uint8_t> v) {
      commands.emplace_back(c, v);
    };
    receiver.main.runPending();
    return 0;
  });
  ASSERT_EQ(run.session.command(RemoteCommand::selectProfile, 0), kExitOk);
  // Besides draining the queue, taking the lock orders this thread after the serving thread's
  // writes, so `commands` can be read below without it.
  receiver.locked([&] { return receiver.main.runPending(); });
  ASSERT_EQ(commands.size(), 1u);
  // An argument of 0 must arrive as a present value, not be mistaken for no argument.
  EXPECT_EQ(commands[0], std::make_pair(RemoteCommand::selectProfile, std::optional<uint8_t>(0)));
}

TEST_P(DeviceSessionOver, DeclinedPairingFailsAndStoresNothing) {
  TestReceiver receiver(GetParam());
  for (bool deviceDeclines : {true, false}) {
    SCOPED_TRACE(deviceDeclines ? "device declines" : "Mac declines");
    receiver.locked([&] {
      // When the device is to decline, the computer gives no answer at all, so the failure can
      // come only from the device's side.
      receiver.decision = deviceDeclines ? Decision::never : Decision::decline;
      return 0;
    });
    DeviceIdentity identity = freshIdentity();
    std::string output;
    PairOptions options;
    options.decline = deviceDeclines;
    EXPECT_EQ(pairOver(receiver, GetParam(), identity, &output, options), kExitFailure);
    EXPECT_NE(output.find("Сопряжение отклонено"), std::string::npos) << output;
    EXPECT_FALSE(identity.paired());
    EXPECT_FALSE(isPaired(receiver, identity.deviceID));
    receiver.clock.advance(6);  // past the pause, so the next case starts clean
  }
}

TEST_P(DeviceSessionOver, RealTimeStreamingFollowsTheTwentyMillisecondSchedule) {
  TestReceiver receiver(GetParam());
  DeviceIdentity identity = freshIdentity();
  ASSERT_EQ(pairOver(receiver, GetParam(), identity), kExitOk);
  DeviceRun run(receiver, identity, connectTo(receiver, GetParam()));
  // Only the session's sleeps move this clock; time spent on the sockets does not count. Frame 0
  // goes out at once, so 50 frames span 49 periods: 49 * 20 ms = 980 ms.
  uint64_t before = receiver.clock.uptimeNanoseconds();
  int sleepsBefore = receiver.sleeps;
  ASSERT_EQ(run.session.stream(tone(50), {.adpcm = true, .flood = false}), kExitOk)
      << run.err.str();
  EXPECT_EQ(run.session.lastStream().acks, 50u);
  // One wait for each frame, including frame 0, whose moment has already come.
  EXPECT_EQ(receiver.sleeps - sleepsBefore, 50);
  // Frame 49 goes out at 0.98 s on the virtual clock.
  EXPECT_EQ(receiver.clock.uptimeNanoseconds() - before, 980'000'000u);
}

INSTANTIATE_TEST_SUITE_P(Links, DeviceSessionOver,
                         ::testing::Values(TestReceiver::Protocol::tcp,
                                           TestReceiver::Protocol::http),
                         [](const auto& info) {
                           return info.param == TestReceiver::Protocol::tcp ? "Tcp" : "Http";
                         });

TEST(DeviceSession, PhoneSendsHelloAndSealsForLaneFour) {
  TestReceiver receiver(TestReceiver::Protocol::tcp);
  DeviceIdentity identity = freshIdentity();
  // Pairing goes over plain TCP and the same identity is then used as a phone, so the keys are not
  // bound to the link they were agreed on.
  ASSERT_EQ(pairOver(receiver, TestReceiver::Protocol::tcp, identity), kExitOk);
  DeviceRun run(receiver, identity, connectTo(receiver, TestReceiver::Protocol::tcp, true));
  EXPECT_EQ(run.link->kind(), LinkKind::phone);
  EXPECT_EQ(run.session.linkRoute(), RouteCode::phone);
  ASSERT_EQ(run.session.ping(RouteCode::phone), kExitOk) << run.err.str();
  EXPECT_EQ(receiver.locked([&] { return receiver.router->reportedLink(); }), LinkKind::phone);
  // Only the ping counts: the hello is taken in by tcpStep, and the pairing frames were counted
  // under tcp.
  EXPECT_EQ(receiver.locked([&] { return receiver.framesByLink[LinkKind::phone]; }), 1);
}

TEST(DeviceSession, WithoutKeysNothingIsSent) {
  TestReceiver receiver(TestReceiver::Protocol::tcp);
  DeviceIdentity identity = freshIdentity();
  DeviceRun run(receiver, identity, connectTo(receiver, TestReceiver::Protocol::tcp));
  EXPECT_EQ(run.session.ping(RouteCode::tcp), kExitFailure);
  EXPECT_EQ(run.session.stream(tone(2), {}), kExitFailure);
  EXPECT_NE(run.err.str().find("не сопряжено"), std::string::npos);
  // The connection itself is open, but no frame reached the router, so not even a zero entry was
  // made in the map.
  EXPECT_TRUE(receiver.locked([&] { return receiver.framesByLink.empty(); }));
}

TEST(DeviceSession, KeysThisReceiverDoesNotKnowGetNoAnswer) {
  // Over HTTP the empty answer comes at once, so no reply timeout is waited out.
  TestReceiver receiver(TestReceiver::Protocol::http);
  DeviceIdentity identity = freshIdentity();
  // The device regards itself as paired because keys are present; it is the receiver that has no
  // peer with this ID.
  identity.keys = LinkKeys{};
  identity.keys->toMac.fill(7);
  DeviceRun run(receiver, identity, connectTo(receiver, TestReceiver::Protocol::http));
  EXPECT_EQ(run.session.command(RemoteCommand::send, std::nullopt), kExitFailure);
  EXPECT_NE(run.err.str().find("не ответил"), std::string::npos) << run.err.str();
  EXPECT_EQ(run.session.stream(tone(3), {.adpcm = false, .flood = true}), kExitFailure);
  EXPECT_EQ(run.session.lastStream().acks, 0u);
}

TEST(DeviceSession, AForgottenDeviceIsToldSo) {
  TestReceiver receiver(TestReceiver::Protocol::tcp);
  DeviceIdentity identity = freshIdentity();
  ASSERT_EQ(pairOver(receiver, TestReceiver::Protocol::tcp, identity), kExitOk);
  receiver.locked([&] {
    // Only the computer's side drops the pairing. The device still holds its keys and finds out
    // when it pings.
    receiver.host->forget(identity.deviceID);
    return 0;
  });
  DeviceRun run(receiver, identity, connectTo(receiver, TestReceiver::Protocol::tcp));
  EXPECT_EQ(run.session.ping(RouteCode::tcp), kExitFailure);
  EXPECT_NE(run.err.str().find("забыл"), std::string::npos) << run.err.str();
}

TEST(DeviceSession, RepeatsTheRequestWhileTheReceiverPairsAnotherDevice) {
  TestReceiver receiver(TestReceiver::Protocol::http);
  receiver.locked([&] {
    receiver.decision = Decision::never;
    // This second device calls the router directly, without a socket, so it can be used while the
    // lock is held. It goes out of scope with the lambda while its pairing is still open, which
    // makes it fall silent.
    testing::RouterDevice other(*receiver.router, receiver.clock, LinkKind::tcp, "Другие часы");
    EXPECT_TRUE(other.startPairing());
    receiver.main.runPending();
    return 0;
  });
  DeviceIdentity identity = freshIdentity();
  std::string output;
  PairOptions options;
  // Shorter than the 30 s the other pairing lasts, so the first attempt has to give up before that
  // pairing ends.
  options.requestTimeout = 20;
  // Told to wait for 20 s of virtual time: a clear failure, no code.
  EXPECT_EQ(pairOver(receiver, TestReceiver::Protocol::http, identity, &output, options),
            kExitFailure);
  EXPECT_EQ(output.find("Код:"), std::string::npos);
  EXPECT_NE(output.find("запрос повторяется"), std::string::npos) << output;
  EXPECT_NE(output.find("не отвечает"), std::string::npos) << output;
  // With a longer patience the other pairing, whose device has gone silent, ends 30 s after
  // it was last heard, and ours goes through.
  receiver.locked([&] {
    receiver.decision = Decision::accept;
    return 0;
  });
  options.requestTimeout = 200;
  int sleepsBefore = receiver.sleeps;
  ASSERT_EQ(pairOver(receiver, TestReceiver::Protocol::http, identity, &output, options), kExitOk)
      << output;
  // The failed attempt already used up some 20 of the 30 s, so about ten requests are to be
  // expected here; five leaves room.
  EXPECT_GE(receiver.sleeps - sleepsBefore, 5);  // about one request a second until then
  EXPECT_TRUE(isPaired(receiver, identity.deviceID));
}

TEST(DeviceSession, ConnectingToAClosedPortFailsWithAReason) {
  uint16_t port;
  {
    TestReceiver receiver(TestReceiver::Protocol::tcp);
    // Leaving the block destroys the receiver and closes its listener, so the port is a real one
    // on which nothing listens any more.
    port = receiver.port;
  }
  auto result = connectTcp({"127.0.0.1", port}, false, std::chrono::seconds(2));
  EXPECT_FALSE(result.link);
  EXPECT_FALSE(result.error.empty());
  // The .invalid domain is reserved and has no hosts, so this fails at name lookup, before any
  // connection is tried.
  EXPECT_FALSE(connectHttp({"no-such-host.invalid", 80}, std::chrono::seconds(2)).link);
}

TEST(ReceiverLink, ParsesEndpoints) {
  EXPECT_EQ(parseEndpoint("127.0.0.1:47800"), (Endpoint{"127.0.0.1", 47800}));
  EXPECT_EQ(parseEndpoint("mac.local:1"), (Endpoint{"mac.local", 1}));
  EXPECT_EQ(parseEndpoint("[::1]:47800"), (Endpoint{"::1", 47800}));
  // Covers a missing host or port, ports on either side of the range 1 to 65535, trailing
  // characters after the number, and IPv6 addresses without brackets or without the colon after
  // them.
  for (const char* bad :
       {"", "host", "host:", ":80", "host:0", "host:65536", "host:8x", "::1:80", "[::1]80"}) {
    EXPECT_EQ(parseEndpoint(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quorell::device
