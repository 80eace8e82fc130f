/*
 * Gives the peripheral its listening L2CAP sockets and the connections accepted from them. A
 * socket is created, bound, given its security level, set listening and then asked for its PSM, in
 * that order. Failures come back as errno values, which two free functions classify and put into
 * words. Nothing is kept between calls, and a UniqueFd owns each descriptor, so an early return
 * closes it.
 */
#include "platform/bluez/l2cap_channel_publisher.hpp"

#include <bluetooth/bluetooth.h>
#include <bluetooth/l2cap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorell {
namespace {

UniqueFd l2capSocket() {
  return UniqueFd(
      ::socket(AF_BLUETOOTH, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, BTPROTO_L2CAP));
}

// Yields 0 when the option can't be read, which accept() takes as a reason to refuse the channel.
size_t mtuOption(int fd, int option) {
  uint16_t mtu = 0;
  socklen_t size = sizeof mtu;
  if (::getsockopt(fd, SOL_BLUETOOTH, option, &mtu, &size) != 0) return 0;
  return mtu;
}

}  // namespace

bool meansNoBluetooth(int error) {
  return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == ESOCKTNOSUPPORT;
}

std::string describePublishError(int error) {
  switch (error) {
    case EADDRINUSE:
    case ENOSPC:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return std::string("out of channel resources: ") + std::strerror(error);
    default:
      return std::string("channel failed: ") + std::strerror(error);
  }
}

int L2capChannelPublisher::probe() {
  UniqueFd fd = l2capSocket();
  return fd ? 0 : errno;
}

std::variant<ListeningChannel, int> L2capChannelPublisher::publish() {
  UniqueFd fd = l2capSocket();
  if (!fd) return errno;
  sockaddr_l2 address;
  std::memset(&address, 0, sizeof address);  // any local address, PSM 0: the kernel picks one
  address.l2_family = AF_BLUETOOTH;
  address.l2_bdaddr_type = BDADDR_LE_PUBLIC;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return errno;
  bt_security security;
  std::memset(&security, 0, sizeof security);
  security.level = BT_SECURITY_LOW;
  if (::setsockopt(fd.get(), SOL_BLUETOOTH, BT_SECURITY, &security, sizeof security) != 0) {
    return errno;
  }
  if (::listen(fd.get(), 8) != 0) return errno;
  socklen_t size = sizeof address;
  // The address still holds the requested PSM 0 until getsockname overwrites it with the chosen
  // one, stored little-endian, hence btohs.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return errno;
  return ListeningChannel{std::move(fd), btohs(address.l2_psm)};
}

std::variant<OpenedChannel, int> L2capChannelPublisher::accept(int listening) {
  UniqueFd fd(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return errno;
  OpenedChannel channel;
  channel.receiveMtu = mtuOption(fd.get(), BT_RCVMTU);
  channel.sendMtu = mtuOption(fd.get(), BT_SNDMTU);
  // The MTUs are read before this move because fd no longer holds the socket afterwards.
  channel.socket = std::move(fd);
  // Without the MTUs a read could cut an SDU short; such a channel is refused.
  if (channel.receiveMtu == 0 || channel.sendMtu == 0) return EPROTO;
  return channel;
}

}  // namespace quorell
