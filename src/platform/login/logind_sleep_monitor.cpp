#include "platform/login/logind_sleep_monitor.hpp"

#include <optional>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/dbus/bus_pump.hpp"

namespace quorell {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

}  // namespace

struct LogindSleepMonitor::State {
  std::function<void()> willSleep;
  std::function<void()> didWake;
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<BusPump> pump;
  std::unique_ptr<sdbus::IProxy> login;
  std::optional<sdbus::UnixFd> inhibitor;
  bool asking = false;

  void inhibit() {
    if (inhibitor || asking || !login) return;
    asking = true;
    login->callMethodAsync("Inhibit")
        .onInterface(kLoginManager)
        .withArguments(std::string("sleep"), std::string("Quorell"),
                       std::string("Giving the Bluetooth channel back"), std::string("delay"))
        .uponReplyInvoke([this](sdbus_compat::ReplyError error, sdbus::UnixFd fd) {
          asking = false;
          // Without logind (or without the right to delay sleep) there is simply no lock.
          if (!error) inhibitor = std::move(fd);
        });
    pump->kick();
  }
  void inhibitSafely() {
    try {
      inhibit();
    } catch (const sdbus::Error&) {
      // The bus is gone; there is nothing to delay.
    }
  }
};

LogindSleepMonitor::LogindSleepMonitor(MainQueue& mainQueue, DescriptorWatcher& watcher,
                                       std::function<void()> willSleep,
                                       std::function<void()> didWake)
    : state_(std::make_unique<State>()) {
  state_->willSleep = std::move(willSleep);
  state_->didWake = std::move(didWake);
  try {
    state_->connection = sdbus::createSystemBusConnection();
    // A bus that goes away takes logind's notices with it; the inhibitor goes with the fd.
    state_->pump = std::make_unique<BusPump>(*state_->connection, watcher, mainQueue, [] {});
    state_->login = sdbus_compat::createProxy(*state_->connection, kLogin, kLoginPath);
    State* state = state_.get();
    state_->login->uponSignal("PrepareForSleep").onInterface(kLoginManager).call([state](bool start) {
      if (start) {
        state->willSleep();
        // The teardown is done: the system may sleep now.
        state->inhibitor.reset();
      } else {
        state->didWake();
        state->inhibitSafely();
      }
    });
    sdbus_compat::finishRegistration(*state_->login);
    state_->inhibit();
  } catch (const sdbus::Error&) {
    // No system bus: no sleep notices either.
    state_->login.reset();
    state_->pump.reset();
    state_->connection.reset();
  }
}

LogindSleepMonitor::~LogindSleepMonitor() {
  if (!state_) return;
  state_->login.reset();
  state_->pump.reset();
  state_->connection.reset();
}

bool LogindSleepMonitor::inhibiting() const { return state_->inhibitor.has_value(); }

}  // namespace quorell
