#include "transport/http_receiver.hpp"

#include <asio.hpp>
#include <atomic>
#include <optional>
#include <string_view>

#include "transport/connection_table.hpp"
#include "transport/http_request.hpp"
#include "transport/io_thread.hpp"
#include "transport/listener.hpp"
#include "transport/shared_reader.hpp"
#include "transport/stranger_guard.hpp"

namespace quorell {

namespace {

using asio::ip::tcp;

constexpr std::string_view kAliveText = "Quorell Mac is listening\n";

Bytes response(ByteView body, bool closing = false) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           (closing ? "\r\nConnection: close" : "\r\nConnection: keep-alive") +
                           "\r\n\r\n";
  Bytes out;
  out.reserve(head.size() + body.size());
  append(out, toBytes(head));
  append(out, body);
  return out;
}

}  // namespace

class HTTPReceiver::Impl : public std::enable_shared_from_this<Impl> {
  // An idle connection holds no buffer: bytes are read into the receiver's one read buffer when
  // the socket turns readable, and only an unfinished request stays in `pending`.
  struct HTTPConnection {
    HTTPConnection(tcp::socket s, StrangerLimiter::Id i) : socket(std::move(s)), id(i) {}
    tcp::socket socket;
    StrangerLimiter::Id id;
    bool loopback = false;
    // Posts carry no lasting connection: a pairing belongs to the address that started it.
    FrameOrigin origin;
    bool open = true;
    bool known = false;
    bool closeWhenSent = false;
    // Answered without its body: what arrives is thrown away until the peer closes.
    bool discarding = false;
    Bytes pending;
    // Hook requests on it whose answer has not gone out yet.
    std::vector<HookID> awaiting;
    std::vector<Bytes> outgoing;
    size_t unsent = 0;
    bool writing = false;
    // Not read from while its answers wait unsent past the pause.
    bool paused = false;
  };

 public:
  using HookHandler = std::function<void(Bytes, Respond, HookID)>;
  using GoneHandler = std::function<void(HookID)>;

  Impl(FrameRouter& router, uint16_t listenPort, const HookHandler& onHook,
       const GoneHandler& onHookGone, StrangerLimits limits, HookTokenSource hookToken)
      : router_(router),
        listenPort_(listenPort),
        onHook_(onHook),
        onHookGone_(onHookGone),
        hookToken_(std::move(hookToken)),
        connections_(io_.context(), limits, [this](HTTPConnection& connection) {
          // Nothing more is read from it.
          connection.pending.clear();
          // Nor can anything be answered on it.
          std::vector<HookID> gone = std::move(connection.awaiting);
          connection.awaiting.clear();
          const GoneHandler handler = onHookGone_;
          if (handler) {
            for (HookID hook : gone) handler(hook);
          }
        }) {}

  std::error_code start() {
    std::error_code result;
    io_.runSync([&] { result = startOnThread(); });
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
  using ConnectionPtr = std::shared_ptr<HTTPConnection>;

  std::error_code startOnThread() {
    stopOnThread();
    tcp::acceptor acceptor(io_.context());
    asio::error_code error = bindEveryAddress(acceptor, listenPort_, [](tcp::acceptor& acceptor) {
      asio::error_code ignored;
      acceptor.set_option(asio::socket_base::reuse_address(true), ignored);
    });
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
    asio::error_code error;
    socket.non_blocking(true, error);
    if (error) return;
    asio::error_code ignored;
    socket.set_option(asio::socket_base::send_buffer_size(kSocketSendBuffer), ignored);
    std::string source = peerSource(socket);
    auto connection = connections_.add(source, [&](StrangerLimiter::Id id) {
      auto made = std::make_shared<HTTPConnection>(std::move(socket), id);
      const auto remote = made->socket.remote_endpoint(error);
      made->loopback = !error && isLoopbackAddress(remote.address().to_string());
      made->origin.source = std::move(source);
      return made;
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
    if (connection->discarding) {
      if (error) {
        connections_.close(connection);
      } else {
        read(connection);
      }
      return;
    }
    auto& pending = connection->pending;
    append(pending, bytes);
    HTTPSplit split = splitRequests(pending);
    // Past the pause the requests left wait in `pending`, unanswered, until the answers drain:
    // a read of small requests would otherwise queue several times its size in answers.
    size_t answered = 0;
    bool held = false;
    for (auto& request : split.requests) {
      if (connection->unsent > kPauseReadingUnsentBytes) {
        held = true;
        break;
      }
      answered = request.end;
      answer(connection, std::move(request));
      if (!connection->open) return;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(answered));
    // Drained: the memory of a large request goes back instead of staying with an idle peer.
    if (pending.empty()) Bytes().swap(pending);
    // A hook's input over the cap is answered at once (with the empty answer), not dropped.
    if (!held && split.close && routeOf(split.oversized) == HTTPRoute::hook) {
      refuseOversized(connection, error);
      return;
    }
    // Unfinished requests and unsent answers of every connection stay within the budget.
    if (!account(connection)) return;
    if (error && error != asio::error::eof) {
      connections_.close(connection);
    } else if (held || connection->unsent > kPauseReadingUnsentBytes) {
      // Answered and read again once the peer has taken its answers (an end of the stream
      // or bytes that can never make a request are met again then).
      connection->paused = true;
    } else if (split.close || error == asio::error::eof) {
      // Answers already produced still go out before the connection ends.
      closeWhenSent(connection);
    } else {
      read(connection);
    }
  }

  // False when the budget closed `connection`.
  bool account(const ConnectionPtr& connection) {
    return connections_.hold(*connection, connection->pending.capacity() + connection->unsent);
  }

  void answer(const ConnectionPtr& connection, HTTPRequest request) {
    switch (request.route) {
      case HTTPRoute::frames: {
        if (isFromWebPage(request.header)) {
          send(connection, response({}));
          return;
        }
        FrameDecoder decoder;
        Bytes body;
        auto frames = decoder.push(request.body);
        for (const Frame& frame : frames) {
          FrameSender sender = FrameSender::stranger;
          const auto replies = router_.handle(frame, LinkKind::http, &sender, connection->origin);
          // The hub answers exactly the frames it accepts.
          if (!replies.empty()) connections_.answered(*connection, sender);
          for (const Frame& reply : replies) encodeInto(body, reply.type, reply.payload);
        }
        FrameDecoder::recycle(std::move(frames));
        send(connection, response(body));
        return;
      }
      case HTTPRoute::hook: {
        HookHandler hook = onHook_;
        // Only the coding agent's hook command on this computer is heard; a web page in a
        // browser here, or anyone elsewhere, gets the empty answer that decides nothing.
        const std::optional<std::string> token =
            connection->loopback && hook && hookToken_ ? hookToken_() : std::nullopt;
        if (token && isAgentHookRequest(request.header, *token)) {
          // A hook request from this computer may keep its connection as long as it likes,
          // like a peer that delivered a frame the hub accepted.
          connections_.markKnown(*connection);
          const HookID id = ++lastHook_;
          connection->awaiting.push_back(id);
          hook(std::move(request.body), responder(connection, id), id);
        } else {
          send(connection, response({}));
        }
        return;
      }
      case HTTPRoute::other:
        send(connection, response(toBytes(kAliveText)));
        return;
    }
  }

  // A hook command posted more than the cap: it waits for an answer and gets the empty one that
  // decides nothing at once, rather than a dropped connection. Its body is never held: the
  // connection reads on only to throw it away, so that closing does not reset the answer away
  // before the peer read it. A client that asked to be told to go on (Expect: 100-continue)
  // takes the final answer as the end and sends no body at all.
  void refuseOversized(const ConnectionPtr& connection, asio::error_code error) {
    Bytes().swap(connection->pending);
    if (!account(connection)) return;
    connection->discarding = true;
    send(connection, response({}, /*closing=*/true));
    if (!connection->open) return;
    if (error) {
      closeWhenSent(connection);
    } else {
      read(connection);
    }
  }

  // Hops to this receiver's thread; sends only while the receiver and the connection live.
  Respond responder(const ConnectionPtr& connection, HookID id) {
    std::weak_ptr<Impl> weakSelf = weak_from_this();
    std::weak_ptr<HTTPConnection> weakConnection = connection;
    return [weakSelf, weakConnection, id](Bytes body) {
      auto self = weakSelf.lock();
      if (!self) return;
      asio::post(self->io_.context(), [weakSelf, weakConnection, id, body = std::move(body)] {
        auto impl = weakSelf.lock();
        auto target = weakConnection.lock();
        if (!impl || !target || !target->open) return;
        std::erase(target->awaiting, id);
        impl->send(target, response(body));
      });
    };
  }

  void send(const ConnectionPtr& connection, Bytes bytes) {
    if (!connection->open) return;
    if (connection->unsent + bytes.size() > kMaxUnsentBytes) {
      connections_.close(connection);
      return;
    }
    connection->unsent += bytes.size();
    connection->outgoing.push_back(std::move(bytes));
    if (!account(connection)) return;
    if (!connection->writing) writeNext(connection);
  }

  // Everything queued goes out in one write, so answers to pipelined requests are not held
  // back one by one behind the peer's delayed acknowledgements.
  void writeNext(const ConnectionPtr& connection) {
    connection->writing = true;
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(connection->outgoing.size());
    for (const Bytes& bytes : connection->outgoing) buffers.push_back(asio::buffer(bytes));
    const size_t count = buffers.size();
    asio::async_write(connection->socket, buffers,
                      [weak = weak_from_this(), connection, count](asio::error_code error, size_t) {
                        auto self = weak.lock();
                        connection->writing = false;
                        if (!self || !connection->open) return;
                        if (error) {
                          self->connections_.close(connection);
                          return;
                        }
                        for (size_t i = 0; i < count; ++i) {
                          connection->unsent -= connection->outgoing[i].size();
                        }
                        connection->outgoing.erase(
                            connection->outgoing.begin(),
                            connection->outgoing.begin() + static_cast<ptrdiff_t>(count));
                        if (!self->account(connection)) return;
                        if (connection->paused && !connection->closeWhenSent &&
                            connection->unsent <= kPauseReadingUnsentBytes) {
                          // The requests left waiting come first, then reading goes on.
                          connection->paused = false;
                          self->received(connection, {}, {});
                          // Its answers may have started the next write already.
                          if (!connection->open || connection->writing) return;
                        }
                        if (!connection->outgoing.empty()) {
                          self->writeNext(connection);
                        } else if (connection->closeWhenSent) {
                          self->connections_.close(connection);
                        } else if (connection->discarding) {
                          // The answer is out: the peer sees its end, and closes in turn.
                          asio::error_code ignored;
                          connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
                        }
                      });
  }

  void closeWhenSent(const ConnectionPtr& connection) {
    if (connection->writing || !connection->outgoing.empty()) {
      connection->closeWhenSent = true;
    } else {
      connections_.close(connection);
    }
  }

  FrameRouter& router_;
  const uint16_t listenPort_;
  const HookHandler& onHook_;
  const GoneHandler& onHookGone_;
  const HookTokenSource hookToken_;
  HookID lastHook_ = 0;  // on the receiver's thread
  // Declared before the sockets so that the context outlives them.
  IoThread io_{"quorell.http"};
  Listener listener_;
  SharedReader reader_;
  ConnectionTable<HTTPConnection> connections_;
  std::atomic<uint16_t> port_{0};
};

HTTPReceiver::HTTPReceiver(FrameRouter& router, uint16_t listenPort, StrangerLimits limits,
                           HookTokenSource hookToken)
    : impl_(std::make_shared<Impl>(router, listenPort, onHook, onHookGone, limits,
                                   std::move(hookToken))) {}

HTTPReceiver::~HTTPReceiver() { impl_->shutdown(); }

Status HTTPReceiver::start() {
  if (const std::error_code error = impl_->start()) return Status::failure(error);
  return Status::success();
}

bool HTTPReceiver::portTaken(const Status& failure) {
  // The socket library's codes have a category of their own that std::errc does not match.
  return failure.code() == asio::error::address_in_use ||
         failure.code() == std::errc::address_in_use;
}

void HTTPReceiver::stop() { impl_->stop(); }
uint16_t HTTPReceiver::port() const { return impl_->port(); }
size_t HTTPReceiver::connectionCount() const { return impl_->connectionCount(); }

}  // namespace quorell
