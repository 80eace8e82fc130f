// Publishes a DNS-SD service through the Avahi daemon, following the daemon as it comes and goes.
#pragma once

#include <optional>
#include <string>

#include "platform/service_advertiser.hpp"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace quorell {

// Runs its own Avahi event thread. Every public call takes that thread's lock, so calls from
// any thread are safe; the callbacks run on the event thread with the lock already held.
// Without a daemon (or without a system bus) it waits quietly and publishes once one appears.
class AvahiAdvertiser final : public ServiceAdvertiser {
 public:
  // `serviceName` defaults to the computer's name; on a name conflict an alternative
  // ("Name #2", ...) is chosen.
  explicit AvahiAdvertiser(std::optional<std::string> serviceName = std::nullopt);
  ~AvahiAdvertiser() override;
  AvahiAdvertiser(const AvahiAdvertiser&) = delete;
  AvahiAdvertiser& operator=(const AvahiAdvertiser&) = delete;

  void advertise(const std::string& type, uint16_t port, const TxtRecord& txt) override;
  void withdraw() override;

  // The name the service is (or would be) published under, after any conflict renaming.
  std::string serviceName();

 private:
  struct Service {
    std::string type;
    uint16_t port = 0;
    TxtRecord txt;
  };

  // The Avahi callbacks, which need the library's own types (defined in the source file).
  struct Callbacks;

  // These run with the poll lock held (on the event thread, or inside a public call).
  void connect();
  void publish();
  void scheduleReconnect();

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  bool running_ = false;  // the client is connected to a running daemon
  bool reconnectPending_ = false;
  std::string name_;
  std::optional<Service> wanted_;
};

}  // namespace quorell
