// A minimal HTTP/1.1 server: frame posts from devices, hook posts from the coding agent on
// this computer, and a liveness text for anything else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/bytes.hpp"
#include "platform/base/status.hpp"
#include "receiver/frame_router.hpp"
#include "transport/stranger_limiter.hpp"

namespace quorell {

class HTTPReceiver {
 public:
  static constexpr uint16_t kDefaultPort = 47800;
  // Callable from any thread, meant to be called once; sends the 200 response on the
  // connection the hook request came on.
  using Respond = std::function<void(Bytes body)>;

  // The secret token a hook request must carry, asked on the receiver's thread for every hook
  // request; nullopt (or no source at all) while none is installed: then none is heard.
  using HookTokenSource = std::function<std::optional<std::string>()>;

  // Connections that have delivered neither a frame the router accepted nor a hook request from
  // this computer are bounded by `limits`.
  HTTPReceiver(FrameRouter& router, uint16_t listenPort, StrangerLimits limits = {},
               HookTokenSource hookToken = nullptr);
  ~HTTPReceiver();
  HTTPReceiver(const HTTPReceiver&) = delete;
  HTTPReceiver& operator=(const HTTPReceiver&) = delete;

  // Numbers the hook requests of one receiver, from 1.
  using HookID = uint64_t;

  // Installed by the model before start; called on the receiver's thread.
  std::function<void(Bytes body, Respond respond, HookID hook)> onHook;
  // The connection of hook request `hook` closed before its answer went out (the hook command
  // was killed, or the receiver stopped): nobody takes the answer now. Installed before start;
  // called on the receiver's thread, after that request's `onHook`.
  std::function<void(HookID hook)> onHookGone;

  // Listens on `listenPort` on every interface (restarting when running); fails with the
  // system's error when the port cannot be had.
  Status start();
  // The failure `start` reports when another socket holds the port.
  static bool portTaken(const Status& failure);
  void stop();
  uint16_t port() const;  // the bound port while running (useful when created with 0)
  size_t connectionCount() const;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorell
