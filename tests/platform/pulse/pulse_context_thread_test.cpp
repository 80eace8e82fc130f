// The connection on demand against a daemon of the test's own, started late and killed under
// it: when it connects, when a failed attempt holds it back, and that each new connection
// follows the server's change events again. Runs from tests/integration/pulse_devices.sh.
#include "platform/pulse/pulse_context_thread.hpp"

#include <gtest/gtest.h>
#include <pulse/introspect.h>
#include <sys/stat.h>

#include <chrono>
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

}  // namespace
}  // namespace quorell
