#include "platform/wayland/sway_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace quorell {
namespace {

constexpr auto kReplyTimeout = std::chrono::milliseconds(2000);

uint32_t readWord(const char* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string encodeSwayMessage(uint32_t type, std::string_view payload) {
  std::string out(kSwayIpcMagic);
  const auto length = static_cast<uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(reinterpret_cast<const char*>(&type), sizeof type);
  out.append(payload);
  return out;
}

SwayFrameDecoding decodeSwayFrame(std::string_view bytes, uint32_t longest) {
  SwayFrameDecoding out;
  // A wrong start is told as soon as it arrives, not after a header's worth of it.
  const size_t magicSeen = std::min(bytes.size(), kSwayIpcMagic.size());
  if (bytes.substr(0, magicSeen) != kSwayIpcMagic.substr(0, magicSeen)) {
    out.status = SwayFrameDecoding::Status::malformed;
    return out;
  }
  if (bytes.size() < kSwayIpcHeaderSize) return out;
  const uint32_t length = readWord(bytes.data() + kSwayIpcMagic.size());
  if (length > longest) {
    out.status = SwayFrameDecoding::Status::malformed;
    return out;
  }
  if (bytes.size() - kSwayIpcHeaderSize < length) return out;
  out.status = SwayFrameDecoding::Status::complete;
  out.frame.type = readWord(bytes.data() + kSwayIpcMagic.size() + 4);
  out.frame.payload.assign(bytes.substr(kSwayIpcHeaderSize, length));
  out.consumed = kSwayIpcHeaderSize + length;
  return out;
}

std::optional<std::vector<SwayCommandOutcome>> decodeSwayCommandReply(std::string_view json) {
  auto reply = nlohmann::json::parse(json, nullptr, false);
  if (!reply.is_array()) return std::nullopt;
  std::vector<SwayCommandOutcome> out;
  for (const auto& item : reply) {
    if (!item.is_object()) return std::nullopt;
    auto success = item.find("success");
    if (success == item.end() || !success->is_boolean()) return std::nullopt;
    SwayCommandOutcome outcome;
    outcome.success = success->get<bool>();
    if (auto error = item.find("error"); error != item.end() && error->is_string()) {
      outcome.error = error->get<std::string>();
    }
    out.push_back(std::move(outcome));
  }
  return out;
}

bool isSwayReloadEvent(const SwayFrame& frame) {
  if (frame.type != kSwayWorkspaceEvent) return false;
  const auto event = nlohmann::json::parse(frame.payload, nullptr, false);
  if (!event.is_object()) return false;
  const auto change = event.find("change");
  return change != event.end() && change->is_string() && change->get<std::string>() == "reload";
}

std::string swayPatternLiteral(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
        (byte >= 'A' && byte <= 'Z') || byte >= 0x80) {
      out += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

std::unique_ptr<SwayIpc> SwayIpc::connect(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return nullptr;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return nullptr;
  }
  return std::unique_ptr<SwayIpc>(new SwayIpc(std::move(socket)));
}

std::optional<std::vector<SwayCommandOutcome>> SwayIpc::runCommand(std::string_view command) {
  if (!sendAll(socket_.get(), encodeSwayMessage(kSwayRunCommand, command))) return std::nullopt;
  auto reply = awaitReply(kSwayRunCommand);
  if (!reply) return std::nullopt;
  return decodeSwayCommandReply(reply->payload);
}

bool SwayIpc::subscribe(std::string_view eventsJson) {
  if (!sendAll(socket_.get(), encodeSwayMessage(kSwaySubscribe, eventsJson))) return false;
  auto reply = awaitReply(kSwaySubscribe);
  if (!reply) return false;
  const auto answer = nlohmann::json::parse(reply->payload, nullptr, false);
  if (!answer.is_object()) return false;
  const auto success = answer.find("success");
  return success != answer.end() && success->is_boolean() && success->get<bool>();
}

std::optional<SwayFrame> SwayIpc::awaitReply(uint32_t type) {
  const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  while (true) {
    auto decoded = decodeSwayFrame(received_);
    if (decoded.status == SwayFrameDecoding::Status::malformed) return std::nullopt;
    if (decoded.status == SwayFrameDecoding::Status::complete) {
      received_.erase(0, decoded.consumed);
      // Nothing is subscribed before the reply, so the next message is the reply.
      if (decoded.frame.type != type) return std::nullopt;
      return std::move(decoded.frame);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd wait{socket_.get(), POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    received_.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<std::vector<SwayFrame>> SwayIpc::takeEvents() {
  bool ended = false;
  while (true) {
    char buffer[16384];
    ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      ended = true;
      break;
    }
    received_.append(buffer, static_cast<size_t>(n));
  }
  std::vector<SwayFrame> events;
  std::string_view rest(received_);
  while (true) {
    auto decoded = decodeSwayFrame(rest, kSwayIpcLongestEvent);
    if (decoded.status == SwayFrameDecoding::Status::malformed) return std::nullopt;
    if (decoded.status == SwayFrameDecoding::Status::incomplete) break;
    events.push_back(std::move(decoded.frame));
    rest.remove_prefix(decoded.consumed);
  }
  received_.erase(0, received_.size() - rest.size());
  if (ended) return std::nullopt;
  return events;
}

}  // namespace quorell
