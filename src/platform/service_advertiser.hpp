// Advertising a TCP service on the local network (DNS-SD), and finding one.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorell {

using TxtRecord = std::map<std::string, std::string>;

class ServiceAdvertiser {
 public:
  virtual ~ServiceAdvertiser() = default;
  // Publishes (or republishes) the service type on `port` with the TXT record; the
  // service name is the computer's. Without a DNS-SD daemon nothing is published and
  // nothing fails.
  virtual void advertise(const std::string& type, uint16_t port, const TxtRecord& txt) = 0;
  // Withdraws what advertise published; harmless when nothing is published.
  virtual void withdraw() = 0;
};

// The Avahi client implementation (reconnects when the daemon appears later).
std::unique_ptr<ServiceAdvertiser> makeAvahiAdvertiser();

struct FoundService {
  std::string name;
  std::string host;  // numeric address
  uint16_t port = 0;
  TxtRecord txt;
};

// Browses for the first instance of a service type and resolves it; nullopt on timeout or
// when no daemon answers.
std::optional<FoundService> browseForService(const std::string& type,
                                             std::chrono::milliseconds timeout);

}  // namespace quorell
