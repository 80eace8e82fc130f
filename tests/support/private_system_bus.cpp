#include "support/private_system_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/dbus/sdbus_compat.hpp"

extern char** environ;

namespace quorell::testing {
namespace {

constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, int stderrFd) {
  std::vector<char*> args;
  // posix_spawn takes char* but leaves the strings alone; the pointers borrow from `argv`, which
  // outlives the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicated descriptors lose close-on-exec, so the child keeps its output while the
  // O_CLOEXEC originals close.
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  pid_t pid = -1;
  // Children get the current environment, and with it the bus address once the constructor has set
  // it.
  const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

void endAndWait(pid_t pid) {
  // kill() with 0 or -1 would signal a whole group of processes, so a pid that was never started
  // must stop here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
  const auto config = directory_.path() / "bus.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(config) << kConfig;
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return;
  }
  const int log = ::open((directory_.path() / "bus.log").c_str(),
                         O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // --print-address=1 sends the address to descriptor 1, the pipe, and --nofork keeps the daemon
  // under the pid returned here. Once the parent closes its write end, a daemon that exits early
  // ends the read loop instead of blocking it.
  daemon_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                   "--nopidfile", "--print-address=1"},
                  pipe[1], log);
  ::close(pipe[1]);
  ::close(log);
  if (daemon_ <= 0) {
    ::close(pipe[0]);
    failure_ = "dbus-daemon did not start (is it installed?)";
    return;
  }
  // The daemon prints its address once it listens.
  char c;
  while (::read(pipe[0], &c, 1) == 1 && c != '\n') address_ += c;
  ::close(pipe[0]);
  if (address_.empty()) {
    failure_ = "dbus-daemon printed no address";
    return;
  }
  environment_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", address_);
}

PrivateSystemBus::~PrivateSystemBus() {
  // Programs end before the daemon, so the bus is not pulled away from under them.
  for (pid_t pid : started_) endAndWait(pid);
  endAndWait(daemon_);
}

pid_t PrivateSystemBus::start(const std::vector<std::string>& argv, const std::string& name) {
  const int log = ::open((directory_.path() / "programs.log").c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_t pid = spawn(argv, log, log);
  ::close(log);
  if (pid <= 0) return -1;
  started_.push_back(pid);
  // A wait for a program to come up, not a measurement.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!hasOwner(name)) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the program runs, so an early exit ends the wait at
    // once instead of after ten seconds.
    if (std::chrono::steady_clock::now() > giveUp || ::waitpid(pid, &status, WNOHANG) == pid) {
      stop(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pid;
}

void PrivateSystemBus::stop(pid_t pid) {
  auto it = std::find(started_.begin(), started_.end(), pid);
  // Only pids still in started_ are signalled; a second stop() for the same pid does nothing.
  if (it == started_.end()) return;
  started_.erase(it);
  endAndWait(pid);
}

void PrivateSystemBus::stopDaemon() {
  endAndWait(daemon_);
  // Makes running() false and lets the destructor skip the daemon.
  daemon_ = -1;
}

bool PrivateSystemBus::hasOwner(const std::string& name) const {
  try {
    auto connection = sdbus::createSystemBusConnection();
    auto proxy =
        sdbus_compat::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    proxy->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name)
        .storeResultsTo(owned);
    return owned;
  } catch (const sdbus::Error&) {
    return false;
  }
}

std::string PrivateSystemBus::log() const {
  std::ifstream in(directory_.path() / "programs.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> bluezStandIn(bool withAdapter) {
  std::vector<std::string> argv{"/usr/bin/python3",
                                std::string(QUORELL_SOURCE_DIR) + "/tests/support/bluez_standin.py"};
  if (!withAdapter) argv.push_back("--no-adapter");
  return argv;
}

}  // namespace quorell::testing
