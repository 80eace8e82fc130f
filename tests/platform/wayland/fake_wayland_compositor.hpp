// A compositor that speaks just enough of the Wayland wire format for a client to connect, list
// globals and bind them: it advertises the globals it is given, answers syncs, records every
// other request (with the descriptors passed along) and can hang up or raise a protocol error.
// It runs on its own thread, listening on a socket in a temporary folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorell {

class FakeWaylandCompositor {
 public:
  struct Global {
    std::string interface;
    uint32_t version;
  };
  // One request to an object the client bound or created.
  struct Request {
    std::string interface;
    uint16_t opcode;
    std::vector<uint32_t> args;  // the words after the header, strings included as bytes
    int fd = -1;                 // a descriptor that came with it (owned by the compositor)
  };

  explicit FakeWaylandCompositor(std::vector<Global> globals) : globals_(std::move(globals)) {
    char folder[] = "/tmp/quorell-fake-wayland-XXXXXX";
    dir_ = ::mkdtemp(folder);
    path_ = dir_ + "/wayland-0";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }

  ~FakeWaylandCompositor() {
    char byte = 0;
    (void)::write(wake_[1], &byte, 1);
    thread_.join();
    for (auto& request : requests_) {
      if (request.fd >= 0) ::close(request.fd);
    }
    for (int fd : pendingFds_) ::close(fd);
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    std::filesystem::remove_all(dir_);
  }

  const std::string& path() const { return path_; }

  std::vector<Request> requests(const std::string& interface) {
    std::lock_guard lock(mutex_);
    std::vector<Request> out;
    for (const auto& request : requests_) {
      if (request.interface == interface) out.push_back(request);
    }
    return out;
  }

  // Closes the client's connection, as a compositor that quits does.
  void hangUp() {
    std::lock_guard lock(mutex_);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
  }

  // Withdraws the global announced as `name` (its place in the list given, plus one).
  void removeGlobal(uint32_t name) {
    std::lock_guard lock(mutex_);
    send(registry_, 1, {name});
  }

  // Sends a protocol error about the display object, after which a client is finished.
  void raiseError() {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> args{1, 0};
    appendString(args, "closed by the test");
    send(1, 0, args);
  }

 private:
  static void appendString(std::vector<uint32_t>& words, const std::string& text) {
    words.push_back(static_cast<uint32_t>(text.size() + 1));
    std::vector<uint32_t> padded((text.size() + 4) / 4, 0);
    std::memcpy(padded.data(), text.c_str(), text.size());
    words.insert(words.end(), padded.begin(), padded.end());
  }

  void send(uint32_t object, uint16_t opcode, const std::vector<uint32_t>& args) {
    std::vector<uint32_t> message{object, static_cast<uint32_t>((8 + 4 * args.size()) << 16 | opcode)};
    message.insert(message.end(), args.begin(), args.end());
    (void)::send(client_, message.data(), message.size() * 4, MSG_NOSIGNAL);
  }

  void run() {
    std::vector<char> buffer;
    for (;;) {
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {client_ >= 0 ? client_ : listener_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents) return;
      if (client_ < 0) {
        std::lock_guard lock(mutex_);
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      if (!receive(buffer)) {
        std::lock_guard lock(mutex_);
        ::close(client_);
        client_ = -1;
        return;
      }
      std::lock_guard lock(mutex_);
      while (buffer.size() >= 8) {
        uint32_t header[2];
        std::memcpy(header, buffer.data(), 8);
        size_t size = header[1] >> 16;
        if (size < 8 || buffer.size() < size) break;
        std::vector<uint32_t> args((size - 8) / 4);
        if (size > 8) std::memcpy(args.data(), buffer.data() + 8, size - 8);
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(size));
        handle(header[0], static_cast<uint16_t>(header[1] & 0xffff), args);
      }
    }
  }

  bool receive(std::vector<char>& buffer) {
    char data[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)];
    iovec io{data, sizeof data};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(client_, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        pendingFds_.push_back(fd);
      }
    }
    buffer.insert(buffer.end(), data, data + n);
    return true;
  }

  void handle(uint32_t object, uint16_t opcode, const std::vector<uint32_t>& args) {
    auto found = objects_.find(object);
    std::string interface = object == 1 ? "wl_display" : found == objects_.end() ? "" : found->second;
    if (interface == "wl_display" && opcode == 1) {  // get_registry
      objects_[args[0]] = "wl_registry";
      registry_ = args[0];
      for (uint32_t name = 0; name < globals_.size(); ++name) {
        std::vector<uint32_t> event{name + 1};
        appendString(event, globals_[name].interface);
        event.push_back(globals_[name].version);
        send(args[0], 0, event);
      }
    } else if (interface == "wl_display" && opcode == 0) {  // sync
      send(args[0], 0, {++serial_});
      send(1, 1, {args[0]});  // delete_id
    } else if (interface == "wl_registry") {  // bind: name, interface, version, new id
      objects_[args.back()] = globals_.at(args[0] - 1).interface;
      requests_.push_back({interface, opcode, args});
    } else {
      Request request{interface, opcode, args};
      if (interface == "zwp_virtual_keyboard_manager_v1" && opcode == 0) {
        objects_[args.back()] = "zwp_virtual_keyboard_v1";
      } else if (interface == "zwlr_virtual_pointer_manager_v1" && opcode == 0) {
        objects_[args.back()] = "zwlr_virtual_pointer_v1";
      } else if (interface == "zwp_virtual_keyboard_v1" && opcode == 0 && !pendingFds_.empty()) {
        request.fd = pendingFds_.front();
        pendingFds_.pop_front();
      }
      requests_.push_back(std::move(request));
    }
  }

  std::vector<Global> globals_;
  std::string dir_;
  std::string path_;
  int listener_ = -1;
  int client_ = -1;
  int wake_[2] = {-1, -1};
  uint32_t serial_ = 0;
  uint32_t registry_ = 0;
  std::mutex mutex_;
  std::map<uint32_t, std::string> objects_;
  std::vector<Request> requests_;
  std::deque<int> pendingFds_;
  std::thread thread_;
};

}  // namespace quorell
