#include "platform/desktop/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quorell {
namespace {

// A request must be complete within this long, so a silent client cannot hold up the receiver.
constexpr int kRequestTimeoutMs = 500;
// How long a second start waits for the first to be ready to listen.
constexpr int kConnectTries = 30;
constexpr auto kConnectPause = std::chrono::milliseconds(100);

std::string describe(const std::string& what, const std::filesystem::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

void setTimeouts(int fd, int milliseconds) {
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Reads up to a newline, at most `limit` bytes; what arrived before a timeout or hang-up.
std::string readLine(int fd, size_t limit) {
  std::string line;
  char c = 0;
  while (line.size() < limit) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

bool sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A directory only this user can write into, so nobody else can plant the lock or the socket.
bool ownPrivateDirectory(const std::filesystem::path& directory) {
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) {
    if (errno != ENOENT || ::mkdir(directory.c_str(), 0700) != 0) return false;
    if (::lstat(directory.c_str(), &info) != 0) return false;
  }
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0022) == 0;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

SingleInstance SingleInstance::forThisUser() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime && *runtime == '/' && std::filesystem::is_directory(runtime, error)) {
    return SingleInstance(runtime);
  }
  return SingleInstance(std::filesystem::path("/tmp") /
                        ("quorell-" + std::to_string(::geteuid())));
}

SingleInstance::Role SingleInstance::claim() {
  error_.clear();
  if (!ownPrivateDirectory(directory_)) {
    error_ = "no private directory for the instance lock at " + directory_.string();
    return Role::unavailable;
  }
  const auto lockPath = directory_ / kLockName;
  lock_ = UniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_) {
    error_ = describe("cannot open", lockPath, errno);
    return Role::unavailable;
  }
  while (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int failure = errno;
    lock_.reset();
    if (failure == EWOULDBLOCK) return Role::second;
    error_ = describe("cannot lock", lockPath, failure);
    return Role::unavailable;
  }
  // Without the socket this is still the only instance: the lock keeps others out even though
  // none of them can ask it to show itself (error() says why).
  listen();
  return Role::first;
}

bool SingleInstance::listen() {
  const auto socketPath = directory_ / kSocketName;
  sockaddr_un address{};
  if (!socketAddress(socketPath, address)) {
    error_ = "socket path too long: " + socketPath.string();
    return false;
  }
  // We hold the lock, so whatever socket is there belongs to an instance that is gone.
  ::unlink(socketPath.c_str());
  listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_ ||
      ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 8) != 0) {
    error_ = describe("cannot listen on", socketPath, errno);
    listener_.reset();
    return false;
  }
  return true;
}

bool SingleInstance::askFirstToShow() {
  sockaddr_un address{};
  if (!socketAddress(directory_ / kSocketName, address)) return false;
  for (int attempt = 0; attempt < kConnectTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kConnectPause);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      continue;  // not listening yet, or the socket of an instance that just ended
    }
    setTimeouts(fd.get(), kRequestTimeoutMs * 4);
    if (!sendAll(fd.get(), kShowRequest)) continue;
    return readLine(fd.get(), 64) == kShownReply;
  }
  return false;
}

bool SingleInstance::takeRequests() {
  bool show = false;
  for (;;) {
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return show;  // EAGAIN: nothing more waiting
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid()) {
      continue;
    }
    setTimeouts(client.get(), kRequestTimeoutMs);
    if (readLine(client.get(), 64) != kShowRequest) continue;
    show = true;
    sendAll(client.get(), kShownReply);
  }
}

}  // namespace quorell
