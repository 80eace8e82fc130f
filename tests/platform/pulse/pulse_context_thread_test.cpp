// The connection on demand against a daemon of the test's own, started late and killed under
// it (from tests/integration/pulse_devices.sh): when it connects, when a failed attempt holds it
// back, and that each new connection follows the server's change events again. A server that
// never answers needs no daemon.
#include "platform/pulse/pulse_context_thread.hpp"

#include <gtest/gtest.h>
#include <pulse/introspect.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "own_pulse_daemon.hpp"
#include "support/pulse_fixture.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

// A folder, runtime directory and server address for one daemon of the test's own.
class ContextThreadDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!scripted_) GTEST_SKIP() << "runs from tests/integration/pulse_devices.sh";
    ::chmod(temp_.path().c_str(), 0700);
  }

  static constexpr std::chrono::seconds kNoPause{0};

  // Connects (or gives up) with the lock taken for just this call.
  static bool reconnect(PulseContextThread& connection, std::chrono::seconds pause) {
    PulseContextThread::Lock lock(connection);
    return connection.reconnect(1.0, pause);
  }
  static bool watching(PulseContextThread& connection) {
    PulseContextThread::Lock lock(connection);
    return connection.watching();
  }
  // Loads a null sink through `connection` itself, which the server reports as a change.
  static bool loadSink(PulseContextThread& connection, const std::string& name) {
    PulseContextThread::Lock lock(connection);
    uint32_t index = PA_INVALID_INDEX;
    const std::string arguments = "sink_name=" + name;
    auto loaded = [](pa_context*, uint32_t module, void* userdata) {
      *static_cast<uint32_t*>(userdata) = module;
    };
    return connection.await(pa_context_load_module(connection.context(), "module-null-sink",
                                                   arguments.c_str(), loaded, &index)) &&
           index != PA_INVALID_INDEX;
  }

  // Asked before the members below point this process at the test's own daemon.
  const bool scripted_ = pulse_fixture::available();
  TempDirectory temp_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", temp_.path().string()};
  ScopedEnv home_{"HOME", temp_.path().string()};
  OwnPulseDaemon daemon_{temp_.path()};
  ScopedEnv server_{"PULSE_SERVER", daemon_.server()};
};

TEST_F(ContextThreadDaemonTest, AFailedAttemptHoldsBackTheNextOneForThePause) {
  struct Case {
    std::chrono::seconds pause;
    bool connectsOnceTheServerIsUp;
  };
  const Case cases[] = {{kNoPause, true}, {std::chrono::hours(1), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause.count());
    PulseContextThread connection(PulseContextThread::OnDemand{"quorell-test"});
    {
      PulseContextThread::Lock lock(connection);
      EXPECT_EQ(connection.context(), nullptr) << "no connection before one is asked for";
      EXPECT_FALSE(connection.reconnect(1.0, c.pause)) << "no server yet";
      EXPECT_FALSE(connection.ready());
    }
    daemon_.start("Late_Test");
    PulseContextThread probe(PulseContextThread::OnDemand{"quorell-probe"});
    ASSERT_TRUE(pulse_fixture::waitUntil([&] { return reconnect(probe, kNoPause); }, 10));

    EXPECT_EQ(reconnect(connection, c.pause), c.connectsOnceTheServerIsUp);
    PulseContextThread::Lock lock(connection);
    EXPECT_EQ(connection.ready(), c.connectsOnceTheServerIsUp);
    daemon_.stop();
  }
}

TEST_F(ContextThreadDaemonTest, EachNewConnectionFollowsTheServersChangesAgain) {
  int changes = 0;  // counted on the loop thread, read with the lock held; outlives the loop
  PulseContextThread connection(PulseContextThread::OnDemand{"quorell-test"});
  connection.watch(PA_SUBSCRIPTION_MASK_SINK, [&changes] { ++changes; });
  const auto changesSoFar = [&] {
    PulseContextThread::Lock lock(connection);
    return changes;
  };

  for (const std::string round : {"First", "Second"}) {
    SCOPED_TRACE(round);
    daemon_.start(round + "_Test");
    ASSERT_TRUE(pulse_fixture::waitUntil([&] { return reconnect(connection, kNoPause); }, 10));
    ASSERT_TRUE(pulse_fixture::waitUntil([&] { return watching(connection); }));
    const int before = changesSoFar();
    ASSERT_TRUE(loadSink(connection, round + "_Added"));
    EXPECT_TRUE(pulse_fixture::waitUntil([&] { return changesSoFar() > before; }));

    daemon_.stop();
    EXPECT_TRUE(pulse_fixture::waitUntil([&] { return !reconnect(connection, kNoPause); }));
    EXPECT_FALSE(watching(connection)) << "a lost connection is no longer watched";
  }
}

// A socket that takes connections into its backlog and never says a word, as a hung server does.
class SilentServer {
 public:
  explicit SilentServer(const std::filesystem::path& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(fd_, 16) == 0;
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  bool bound() const { return bound_; }
  // How many connections came in since the last call; each is closed at once.
  int takeConnections() {
    int count = 0;
    for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0; ++count) ::close(client);
    return count;
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(PulseContextThreadSilentServer, AConnectionStillPendingAtTheDeadlineHoldsBackTheNextOne) {
  struct Case {
    std::chrono::seconds pause;
    int attemptsAfterTheFirst;
  };
  const Case cases[] = {{std::chrono::seconds(0), 1}, {std::chrono::hours(1), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause.count());
    TempDirectory temp;
    SilentServer server(temp.path() / "native");
    ASSERT_TRUE(server.bound());
    ScopedEnv address("PULSE_SERVER", "unix:" + (temp.path() / "native").string());
    PulseContextThread connection(PulseContextThread::OnDemand{"quorell-test"});
    PulseContextThread::Lock lock(connection);
    EXPECT_FALSE(connection.reconnect(0.2, c.pause));
    EXPECT_EQ(server.takeConnections(), 1);
    EXPECT_FALSE(connection.reconnect(0.2, c.pause));
    EXPECT_EQ(server.takeConnections(), c.attemptsAfterTheFirst);
  }
}

}  // namespace
}  // namespace quorell
