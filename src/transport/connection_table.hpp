// The open connections of one listener, on its serial queue: each has an id from the stranger
// guard, and the bytes it holds for requests still arriving count against the listener's
// budget. A connection leaves the table only through it, so the guard, the budget and the
// count never disagree with the sockets actually open.
//
// `Connection` has `socket` (a tcp socket), `id`, and the flags `open` and `known`.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "link/frame_sender.hpp"
#include "transport/buffer_budget.hpp"
#include "transport/heap_trimmer.hpp"
#include "transport/stranger_guard.hpp"

namespace quorell {

template <typename Connection>
class ConnectionTable {
 public:
  using Id = StrangerLimiter::Id;
  using Ptr = std::shared_ptr<Connection>;
  // Hears of every connection that left the table, its socket already closed.
  using Closed = std::function<void(Connection&)>;

  ConnectionTable(asio::io_context& context, StrangerLimits limits, Closed closed = {})
      : closed_(std::move(closed)),
        strangers_(context, limits, [this](Id id) { closeId(id); }),
        trimmer_(context),
        buffers_([this](size_t bytes) { trimmer_.freed(bytes); }) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // A connection from `source` arrived: the strangers beyond the caps are closed first, then
  // `make(id)` builds it and it joins the table.
  template <typename Make>
  Ptr add(const std::string& source, Make&& make) {
    const Id id = strangers_.arrived(source);
    Ptr connection = std::forward<Make>(make)(id);
    connections_[id] = connection;
    count_ = connections_.size();
    return connection;
  }

  // The hub answered a frame on `connection` from `sender`; it may now be known for good.
  void answered(Connection& connection, FrameSender sender) {
    if (!connection.known) connection.known = strangers_.answered(connection.id, sender);
  }
  // Its peer is trusted from now on.
  void markKnown(Connection& connection) {
    if (connection.known) return;
    connection.known = true;
    strangers_.known(connection.id);
  }

  // `connection` holds `bytes` for requests still arriving; the connections the budget gives
  // up are closed. False when `connection` was one of them.
  bool hold(const Connection& connection, size_t bytes) {
    return buffers_.holdOrClose(connection.id, bytes, connection.known,
                                [this](Id id) { closeId(id); });
  }

  void close(const Ptr& connection) {
    closeSocket(*connection);
    buffers_.release(connection->id);
    strangers_.gone(connection->id);
    connections_.erase(connection->id);
    count_ = connections_.size();
    if (closed_) closed_(*connection);
  }

  void closeId(Id id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    const Ptr connection = it->second;
    close(connection);
  }

  void closeAll() {
    auto all = std::move(connections_);
    connections_.clear();
    for (auto& [id, connection] : all) {
      strangers_.gone(id);
      buffers_.release(id);
      closeSocket(*connection);
      if (closed_) closed_(*connection);
    }
    count_ = 0;
  }

  // Any thread.
  size_t count() const { return count_.load(); }

 private:
  static void closeSocket(Connection& connection) {
    if (!connection.open) return;
    connection.open = false;
    asio::error_code ignored;
    // Queued answers are freed with the connection, not here: a write may still refer to one.
    connection.socket.close(ignored);
  }

  const Closed closed_;
  StrangerGuard strangers_;
  HeapTrimmer trimmer_;
  BufferBudget buffers_;
  std::map<Id, Ptr> connections_;
  std::atomic<size_t> count_{0};
};

}  // namespace quorell
