#include "transport/frame_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <asio.hpp>
#include <atomic>

#include "platform/base/text.hpp"
#include "transport/connection_table.hpp"
#include "transport/io_thread.hpp"
#include "transport/listener.hpp"
#include "transport/shared_reader.hpp"
#include "transport/stranger_guard.hpp"

namespace quorell {

namespace {

using asio::ip::tcp;

constexpr int kKeepAliveIdleSeconds = 2;

// Small frames go out at once, and a vanished peer is noticed after 2 s of silence.
void applyOptions(tcp::socket& socket) {
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  using KeepIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
  socket.set_option(KeepIdle(kKeepAliveIdleSeconds), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kSocketSendBuffer), ignored);
}

}  // namespace

class FrameServer::Impl : public std::enable_shared_from_this<Impl> {
  // An idle connection holds no buffer: bytes are read into the server's one read buffer when
  // the socket turns readable, and only an unfinished frame's tail stays in the decoder.
  struct TCPConnection {
    TCPConnection(tcp::socket s, StrangerLimiter::Id i, std::string source)
        : socket(std::move(s)), id(i), origin{std::move(source), nextConnectionSerial()} {}
    tcp::socket socket;
    StrangerLimiter::Id id;
    FrameOrigin origin;
    bool open = true;
    bool known = false;
    FrameDecoder decoder;
    LinkKind link = LinkKind::tcp;
    // Replies queue up in one buffer and go out in one write while the previous write is in
    // flight: a flood of small acknowledgements costs one system call per batch, not per reply.
    Bytes outgoing;
    Bytes inFlight;
    bool writing = false;
    bool sendFailed = false;
    // Not read from while its replies wait unsent past the pause.
    bool paused = false;
    size_t unsent() const { return outgoing.size() + inFlight.size(); }
  };

 public:
  Impl(FrameRouter& router, StrangerLimits limits)
      : router_(router),
        // A pairing started on a connection cannot go on without it.
        connections_(io_.context(), limits, [this](TCPConnection& connection) {
          router_.pairing().connectionClosed(connection.origin.connection);
        }) {}

  std::error_code start(const std::string& host) {
    std::error_code result;
    io_.runSync([&] { result = startOnThread(host); });
    return result;
  }
  void stop() {
    io_.runSync([this] { stopOnThread(); });
  }
  void shutdown() {
    stop();
    io_.join();
  }
  uint16_t port() const { return port_.load(); }
  size_t connectionCount() const { return connections_.count(); }

 private:
  using ConnectionPtr = std::shared_ptr<TCPConnection>;

  std::error_code startOnThread(const std::string& host) {
    stopOnThread();
    // Accepted sockets inherit these; they are set again on each one all the same.
    const AcceptorOptions options = [](tcp::acceptor& acceptor) {
      asio::error_code ignored;
      acceptor.set_option(tcp::no_delay(true), ignored);
      acceptor.set_option(asio::socket_base::keep_alive(true), ignored);
    };
    asio::error_code error;
    tcp::acceptor acceptor(io_.context());
    if (host.empty()) {
      // The service is advertised on every address.
      error = bindEveryAddress(acceptor, 0, options);
    } else {
      const auto address = asio::ip::make_address(host, error);
      if (error) return error;
      error = bindAcceptor(acceptor, tcp::endpoint(address, 0), options);
    }
    if (error) return error;
    error = listener_.listen(std::move(acceptor), [weak = weak_from_this()](tcp::socket socket) {
      if (auto self = weak.lock()) self->adopt(std::move(socket));
    });
    port_ = listener_.port();
    return error;
  }

  void stopOnThread() {
    listener_.close();
    port_ = 0;
    connections_.closeAll();
  }

  void adopt(tcp::socket socket) {
    applyOptions(socket);
    asio::error_code error;
    socket.non_blocking(true, error);
    if (error) return;
    std::string source = peerSource(socket);
    auto connection = connections_.add(source, [&](StrangerLimiter::Id id) {
      return std::make_shared<TCPConnection>(std::move(socket), id, std::move(source));
    });
    read(connection);
  }

  void read(const ConnectionPtr& connection) {
    reader_.read(connection->socket,
                 [weak = weak_from_this(), connection](asio::error_code error, ByteView bytes) {
                   auto self = weak.lock();
                   if (!self) return;
                   self->received(connection, error, bytes);
                 });
  }

  void received(const ConnectionPtr& connection, asio::error_code error, ByteView bytes) {
    if (!connection->open) return;
    auto frames = connection->decoder.push(bytes);
    for (const Frame& frame : frames) {
      if (frame.type == FrameType::hello) {
        // A hello names the device; it changes the link for this and later frames.
        const std::string text = repairUtf8(toString(frame.payload));
        connection->link = text == "phone" ? LinkKind::phone : LinkKind::tcp;
        continue;
      }
      FrameSender sender = FrameSender::stranger;
      const auto replies = router_.handle(frame, connection->link, &sender, connection->origin);
      // The hub answers exactly the frames it accepts.
      if (!replies.empty()) connections_.answered(*connection, sender);
      for (const Frame& reply : replies) {
        queue(connection, reply);
        if (!connection->open) return;
      }
    }
    FrameDecoder::recycle(std::move(frames));
    // Unfinished frames and unsent replies of every connection stay within the budget.
    if (!account(connection)) return;
    // The replies to everything one read brought leave in one write.
    if (!connection->writing && !connection->outgoing.empty()) writeNext(connection);
    if (error) {
      connections_.close(connection);
    } else if (connection->unsent() > kPauseReadingUnsentBytes) {
      // Read again once the peer has taken its replies.
      connection->paused = true;
    } else {
      read(connection);
    }
  }

  // False when the budget closed `connection`.
  bool account(const ConnectionPtr& connection) {
    return connections_.hold(*connection, connection->decoder.buffered() + connection->unsent());
  }

  void queue(const ConnectionPtr& connection, const Frame& reply) {
    if (connection->sendFailed) return;  // send errors are ignored; reading goes on
    const size_t size = kFrameHeaderSize + reply.payload.size();
    if (connection->unsent() + size > kMaxUnsentBytes) {
      connections_.close(connection);
      return;
    }
    encodeInto(connection->outgoing, reply.type, reply.payload);
  }

  void writeNext(const ConnectionPtr& connection) {
    connection->writing = true;
    connection->inFlight.swap(connection->outgoing);
    connection->outgoing.clear();
    asio::async_write(connection->socket, asio::buffer(connection->inFlight),
                      [weak = weak_from_this(), connection](asio::error_code error, size_t) {
                        auto self = weak.lock();
                        connection->writing = false;
                        connection->inFlight.clear();
                        if (!self || !connection->open) return;
                        if (error) {
                          connection->sendFailed = true;
                          connection->outgoing.clear();
                        }
                        if (!self->account(connection)) return;
                        if (connection->paused &&
                            connection->unsent() <= kPauseReadingUnsentBytes) {
                          connection->paused = false;
                          self->read(connection);
                        }
                        if (!connection->outgoing.empty()) self->writeNext(connection);
                      });
  }

  FrameRouter& router_;
  // Declared before the sockets so that the context outlives them.
  IoThread io_{"quorell.frames"};
  Listener listener_;
  SharedReader reader_;
  ConnectionTable<TCPConnection> connections_;
  std::atomic<uint16_t> port_{0};
};

FrameServer::FrameServer(FrameRouter& router, ServiceAdvertiser* advertiser,
                         std::function<TxtRecord()> txt, StrangerLimits limits)
    : impl_(std::make_shared<Impl>(router, limits)), advertiser_(advertiser), txt_(std::move(txt)) {}

FrameServer::~FrameServer() {
  withdraw();
  impl_->shutdown();
}

Status FrameServer::start(const std::string& host) {
  stop();
  if (const std::error_code error = impl_->start(host)) return Status::failure(error);
  if (advertiser_) {
    advertiser_->advertise(kServiceType, impl_->port(), txt_ ? txt_() : TxtRecord{});
    advertised_ = true;
  }
  return Status::success();
}

void FrameServer::stop() {
  withdraw();
  impl_->stop();
}

void FrameServer::withdraw() {
  if (advertiser_ && advertised_) advertiser_->withdraw();
  advertised_ = false;
}

uint16_t FrameServer::port() const { return impl_->port(); }
size_t FrameServer::connectionCount() const { return impl_->connectionCount(); }

}  // namespace quorell
