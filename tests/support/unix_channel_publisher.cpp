/*
 * Plays the channel publisher with Unix sockets, turning each PSM into a socket name. publish()
 * and connect() build that name through addressFor(), process id included, so a peer must connect
 * from the process that published.
 */
#include "support/unix_channel_publisher.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorell::testing {
namespace {

sockaddr_un addressFor(uint16_t psm, socklen_t& size) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string name = "quorell-test-channel-" + std::to_string(::getpid()) + "-" +
                           std::to_string(psm);
  // An abstract name: nothing on disk to clean up.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The size covers only the leading zero byte and the name, since every counted byte belongs to
  // an abstract name. With a 29-character name it is 2 + 1 + 29 = 32.
  size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

}  // namespace

std::variant<ListeningChannel, int> UnixChannelPublisher::publish() {
  if (publishError != 0) return publishError;
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return errno;
  // The number is used up even if bind or listen then fails, while published counts successes
  // only.
  const uint16_t psm = nextPsm_++;
  socklen_t size = 0;
  sockaddr_un address = addressFor(psm, size);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0) return errno;
  if (::listen(fd.get(), 8) != 0) return errno;
  ++published;
  return ListeningChannel{std::move(fd), psm};
}

std::variant<OpenedChannel, int> UnixChannelPublisher::accept(int listening) {
  // On a listening socket from publish(), which does not block, an empty queue gives EAGAIN at
  // once.
  UniqueFd fd(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return errno;
  return OpenedChannel{std::move(fd), kMtu, kMtu};
}

UniqueFd UnixChannelPublisher::connect(uint16_t psm) const {
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  socklen_t size = 0;
  sockaddr_un address = addressFor(psm, size);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0) return UniqueFd();
  return fd;
}

}  // namespace quorell::testing
