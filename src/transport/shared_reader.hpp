// Reads for every connection on one serial queue through one buffer: a connection waits for
// its socket to turn readable and only then borrows the buffer, so an idle connection holds
// no read buffer at all.
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <system_error>

#include "platform/base/bytes.hpp"

namespace quorell {

class SharedReader {
 public:
  // `bytes` is valid only during the call; an error may come with the last bytes read.
  using Done = std::function<void(asio::error_code error, ByteView bytes)>;
  static constexpr size_t kReadSize = 65536;

  // Waits until `socket` (set non-blocking) is readable, reads what is there and calls `done`
  // on the socket's queue. `done` must keep the socket alive.
  void read(asio::ip::tcp::socket& socket, Done done);

 private:
  static void readNow(const std::shared_ptr<Bytes>& buffer, asio::ip::tcp::socket& socket,
                      Done done);

  // Shared with pending reads, so a read finishing after its server is gone stays valid.
  std::shared_ptr<Bytes> buffer_ = std::make_shared<Bytes>();
};

}  // namespace quorell
