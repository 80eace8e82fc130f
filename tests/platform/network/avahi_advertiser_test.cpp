#include "platform/network/avahi_advertiser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/network/host_name.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kType = "_quorell._tcp";

const TxtRecord kTxt = {{"direct", "127.0.0.1:47800"}, {"name", "Test"}};

// With no system bus at all (the address names a socket that does not exist), nothing may
// fail, block or print, and no real daemon on this machine is touched.
class AvahiWithoutDaemonTest : public ::testing::Test {
 protected:
  TempDirectory temp_;
  ScopedEnv bus_{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (temp_.path() / "no-such-bus").string()};
};

TEST_F(AvahiWithoutDaemonTest, AdvertiseAndWithdrawAreQuiet) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    auto advertiser = makeAvahiAdvertiser();
    advertiser->advertise(kType, 47123, kTxt);
    advertiser->advertise(kType, 47124, kTxt);
    advertiser->withdraw();
    advertiser->withdraw();
    advertiser->advertise(kType, 47125, {});
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AvahiWithoutDaemonTest, NameIsTheComputerName) {
  AvahiAdvertiser advertiser;
  EXPECT_EQ(advertiser.serviceName(), computerName());
  AvahiAdvertiser named("Studio");
  named.advertise(kType, 47123, kTxt);
  EXPECT_EQ(named.serviceName(), "Studio");
}

TEST_F(AvahiWithoutDaemonTest, BrowsingFindsNothing) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(browseForService(kType, 2s), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AvahiWithoutDaemonTest, CallsFromManyThreadsAreSafe) {
  AvahiAdvertiser advertiser("Threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&advertiser, t] {
      for (int i = 0; i < 200; ++i) {
        advertiser.advertise(kType, static_cast<uint16_t>(40000 + t * 1000 + i), kTxt);
        if (i % 3 == 0) {
          advertiser.withdraw();
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(advertiser.serviceName(), "Threads");
}

// These need a running avahi-daemon on a private system bus; tests/integration/
// avahi_advertise.sh starts one (loopback only) and sets QUORELL_AVAHI_TEST=1.
class AvahiLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("QUORELL_AVAHI_TEST");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) {
      GTEST_SKIP() << "needs avahi-daemon: run tests/integration/avahi_advertise.sh";
    }
  }

  // Test scripts running at the same time share the loopback network; each run may name its
  // own service type so that their services never meet.
  static std::string liveType() {
    const char* type = std::getenv("QUORELL_AVAHI_TYPE");
    return type != nullptr && *type != '\0' ? type : kType;
  }

  // Browses until `accept` holds for what is found (publishing takes a moment: the daemon
  // probes for conflicts first), or until the deadline. Another test's service may linger
  // for a second after its goodbye, so callers name the instance they mean.
  template <typename Accept>
  static std::optional<FoundService> browseUntil(Accept accept) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::optional<FoundService> found;
    while (std::chrono::steady_clock::now() < deadline) {
      found = browseForService(liveType(), 2s);
      if (accept(found)) {
        return found;
      }
      std::this_thread::sleep_for(200ms);
    }
    return found;
  }
};

TEST_F(AvahiLiveTest, BrowsingFindsTheAdvertisedPortAndTxt) {
  AvahiAdvertiser advertiser("Quorell Live");
  advertiser.advertise(liveType(), 47123, kTxt);
  auto found = browseUntil([](const auto& f) { return f && f->name == "Quorell Live"; });
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "Quorell Live");
  EXPECT_EQ(found->host, "127.0.0.1");
  EXPECT_EQ(found->port, 47123);
  EXPECT_EQ(found->txt, kTxt);
}

TEST_F(AvahiLiveTest, AdvertisingAgainReplacesPortAndTxt) {
  AvahiAdvertiser advertiser("Quorell Again");
  advertiser.advertise(liveType(), 47123, kTxt);
  ASSERT_TRUE(browseUntil([](const auto& f) { return f && f->name == "Quorell Again"; }));
  // Without an address only "name" is carried.
  advertiser.advertise(liveType(), 47200, {{"name", "Other"}});
  auto found = browseUntil(
      [](const auto& f) { return f && f->name == "Quorell Again" && f->port == 47200; });
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->port, 47200);
  EXPECT_EQ(found->txt, (TxtRecord{{"name", "Other"}}));
}

TEST_F(AvahiLiveTest, WithdrawRemovesTheServiceAndAdvertiseBringsItBack) {
  AvahiAdvertiser advertiser("Quorell Withdrawn");
  advertiser.advertise(liveType(), 47123, kTxt);
  ASSERT_TRUE(browseUntil([](const auto& f) { return f && f->name == "Quorell Withdrawn"; }));
  advertiser.withdraw();
  // The goodbye leaves the record in the daemon's cache for a second.
  EXPECT_FALSE(browseUntil([](const auto& f) { return !f.has_value(); }).has_value());
  advertiser.advertise(liveType(), 47124, kTxt);
  auto found = browseUntil([](const auto& f) { return f && f->name == "Quorell Withdrawn"; });
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->port, 47124);
}

TEST_F(AvahiLiveTest, DestroyingTheAdvertiserWithdraws) {
  {
    AvahiAdvertiser advertiser("Quorell Gone");
    advertiser.advertise(liveType(), 47123, kTxt);
    ASSERT_TRUE(browseUntil([](const auto& f) { return f && f->name == "Quorell Gone"; }));
  }
  EXPECT_FALSE(browseUntil([](const auto& f) { return !f.has_value(); }).has_value());
}

TEST_F(AvahiLiveTest, ATakenNameGetsAnAlternative) {
  AvahiAdvertiser first("Quorell Twin");
  first.advertise(liveType(), 47123, kTxt);
  ASSERT_TRUE(browseUntil([](const auto& f) { return f && f->name == "Quorell Twin"; }));
  AvahiAdvertiser second("Quorell Twin");
  second.advertise(liveType(), 47124, kTxt);
  EXPECT_EQ(first.serviceName(), "Quorell Twin");
  EXPECT_EQ(second.serviceName(), "Quorell Twin #2");
  first.withdraw();
  auto found = browseUntil([](const auto& f) { return f && f->port == 47124; });
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "Quorell Twin #2");
}

TEST_F(AvahiLiveTest, BrowsingAnAbsentTypeTimesOut) {
  EXPECT_EQ(browseForService("_quorell-absent._tcp", 500ms), std::nullopt);
}

// Run by the script while another daemon on the loopback network already publishes a service
// of the same type under the name in QUORELL_AVAHI_CLASH: our daemon sees the conflict while
// probing, and the advertiser must move to the next name.
TEST_F(AvahiLiveTest, RenamesOnANetworkConflict) {
  const char* taken = std::getenv("QUORELL_AVAHI_CLASH");
  if (taken == nullptr) {
    GTEST_SKIP() << "run by tests/integration/avahi_advertise.sh";
  }
  AvahiAdvertiser advertiser(taken);
  advertiser.advertise(liveType(), 47400, kTxt);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (advertiser.serviceName() == taken && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(advertiser.serviceName(), std::string(taken) + " #2");
}

// Run by the script before the daemon starts: advertises "_quorell._tcp" with the computer's
// name on QUORELL_AVAHI_PORT, writes that name to "ready", and keeps the service until the
// script creates "stop". The script starts (and restarts) the daemon in between and checks
// what it publishes.
TEST_F(AvahiLiveTest, HoldsUntilStopped) {
  const char* dir = std::getenv("QUORELL_AVAHI_HOLD");
  const char* portText = std::getenv("QUORELL_AVAHI_PORT");
  if (dir == nullptr || portText == nullptr) {
    GTEST_SKIP() << "run by tests/integration/avahi_advertise.sh";
  }
  const auto port = static_cast<uint16_t>(std::atoi(portText));
  std::filesystem::path hold(dir);
  auto advertiser = std::make_unique<AvahiAdvertiser>();
  advertiser->advertise(kType, port, kTxt);
  {
    std::ofstream ready(hold / "ready.tmp");
    ready << advertiser->serviceName() << "\n";
  }
  std::filesystem::rename(hold / "ready.tmp", hold / "ready");
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(hold / "stop")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the script never said stop";
    std::this_thread::sleep_for(50ms);
  }
  // Other runs may publish the same type at the same time; ours is the one on our port.
  std::optional<FoundService> found;
  deadline = std::chrono::steady_clock::now() + 20s;
  while (!(found && found->port == port) && std::chrono::steady_clock::now() < deadline) {
    found = browseForService(kType, 2s);
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->port, port);
  EXPECT_EQ(found->name, advertiser->serviceName());
  EXPECT_EQ(found->host, "127.0.0.1");
  EXPECT_EQ(found->txt, kTxt);
  advertiser.reset();
}

}  // namespace
}  // namespace quorell
