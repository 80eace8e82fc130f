// The local-network transport: a TCP listener whose connections carry frames to the router,
// advertised as "_quorell._tcp".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "receiver/frame_router.hpp"
#include "platform/base/status.hpp"
#include "platform/service_advertiser.hpp"
#include "transport/stranger_limiter.hpp"

namespace quorell {

class FrameServer {
 public:
  static constexpr const char* kServiceType = "_quorell._tcp";

  // `txt` builds the TXT record at every start ("direct" only when an address is known,
  // "name" always). `advertiser` may be null (nothing advertised). Connections whose peer has
  // not yet delivered a frame the router accepted are bounded by `limits`.
  FrameServer(FrameRouter& router, ServiceAdvertiser* advertiser, std::function<TxtRecord()> txt,
              StrangerLimits limits = {});
  ~FrameServer();
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

  // Listens on a free port (restarting when running); fails with the system's error when the
  // listener cannot be created. `host` is for tests ("127.0.0.1"); empty means every interface.
  Status start(const std::string& host = "");
  // Closes the listener and every connection; waits on the server's own thread.
  void stop();
  // The listening port while running, else 0.
  uint16_t port() const;
  // Connections open now (for tests and load checks).
  size_t connectionCount() const;

 private:
  class Impl;
  void withdraw();

  std::shared_ptr<Impl> impl_;
  ServiceAdvertiser* advertiser_;
  std::function<TxtRecord()> txt_;
  bool advertised_ = false;  // touched only by start, stop and the destructor
};

}  // namespace quorell
