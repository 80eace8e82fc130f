// The simulator's connection to the receiver: one TCP stream, or keep-alive HTTP posts of frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/frame.hpp"
#include "link/link_kind.hpp"

namespace quorell::device {

struct Endpoint {
  std::string host;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// "HOST:PORT" (an IPv6 host in brackets: "[::1]:47800"); nullopt when malformed.
std::optional<Endpoint> parseEndpoint(std::string_view text);

class ReceiverLink {
 public:
  virtual ~ReceiverLink() = default;
  ReceiverLink() = default;
  ReceiverLink(const ReceiverLink&) = delete;
  ReceiverLink& operator=(const ReceiverLink&) = delete;

  // The link kind the receiver files our frames under; its lane byte seals them.
  virtual LinkKind kind() const = 0;
  // Sends the frames in one write (TCP) or one "POST /frames" (HTTP). False once broken.
  virtual bool send(const std::vector<Frame>& frames) = 0;
  // Frames received, waiting up to `timeout` while none has arrived. Over HTTP it returns
  // at once, possibly empty, when every post has been answered.
  virtual std::vector<Frame> receive(std::chrono::milliseconds timeout) = 0;
  // Why the link broke (connection closed, timeout writing, malformed answer), or nullopt.
  virtual const std::optional<std::string>& error() const = 0;
};

struct LinkResult {
  std::unique_ptr<ReceiverLink> link;
  std::string error;  // set when link is null
};

// TCP stream; with `phone` a hello "phone" goes first and the link kind is phone.
LinkResult connectTcp(const Endpoint& endpoint, bool phone, std::chrono::milliseconds timeout);
// HTTP posts to "/frames" on one keep-alive connection; posts may be pipelined.
LinkResult connectHttp(const Endpoint& endpoint, std::chrono::milliseconds timeout);

}  // namespace quorell::device
