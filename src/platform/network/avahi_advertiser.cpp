// The Avahi client behind service advertising: one client and one entry group on a threaded poll.
#include "platform/network/avahi_advertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "platform/network/host_name.hpp"

namespace quorell {
namespace {

// How long to wait before trying again when no client could be made at all (no system bus).
constexpr AvahiUsec kReconnectDelayUsec = 5 * 1000 * 1000;

AvahiStringList* toStringList(const TxtRecord& txt) {
  AvahiStringList* list = nullptr;
  // Prepending in reverse keeps the record's order.
  for (auto it = txt.rbegin(); it != txt.rend(); ++it) {
    list = avahi_string_list_add_pair(list, it->first.c_str(), it->second.c_str());
  }
  return list;
}

// Holds the poll lock for a scope, the way every public call must.
class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~PollLock() { avahi_threaded_poll_unlock(poll_); }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

}  // namespace

struct AvahiAdvertiser::Callbacks {
  static void client(AvahiClient* client, AvahiClientState state, void* data) {
    auto* self = static_cast<AvahiAdvertiser*>(data);
    // The first call can come from inside avahi_client_new, before it has returned the client.
    self->client_ = client;
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self->running_ = true;
        self->publish();
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is renaming the host; entries go back in once it runs again.
        self->running_ = false;
        if (self->group_ != nullptr) {
          avahi_entry_group_reset(self->group_);
        }
        break;
      case AVAHI_CLIENT_CONNECTING:
        // No daemon yet; the client watches the bus for it to appear.
        self->running_ = false;
        break;
      case AVAHI_CLIENT_FAILURE:
        self->running_ = false;
        // The daemon went away (or the bus did): start over with a client that waits for it.
        // Freeing the client frees its group too.
        avahi_client_free(client);
        self->client_ = nullptr;
        self->group_ = nullptr;
        self->connect();
        break;
    }
  }

  static void group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto* self = static_cast<AvahiAdvertiser*>(data);
    if (state != AVAHI_ENTRY_GROUP_COLLISION) {
      return;
    }
    // Someone on the network has our name: take the next alternative and publish again.
    char* next = avahi_alternative_service_name(self->name_.c_str());
    if (next != nullptr) {
      self->name_ = next;
      avahi_free(next);
    }
    avahi_entry_group_reset(group);
    self->publish();
  }

  static void retry(AvahiTimeout* timeout, void* data) {
    auto* self = static_cast<AvahiAdvertiser*>(data);
    avahi_threaded_poll_get(self->poll_)->timeout_free(timeout);
    self->reconnectPending_ = false;
    if (self->client_ == nullptr) {
      self->connect();
    }
  }
};

AvahiAdvertiser::AvahiAdvertiser(std::optional<std::string> serviceName)
    : name_(serviceName ? std::move(*serviceName) : computerName()) {
  poll_ = avahi_threaded_poll_new();
  if (poll_ == nullptr) {
    return;
  }
  // The event thread is not running yet, so no lock is needed here.
  connect();
  if (avahi_threaded_poll_start(poll_) < 0) {
    if (client_ != nullptr) {
      avahi_client_free(client_);
      client_ = nullptr;
    }
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
  }
}

AvahiAdvertiser::~AvahiAdvertiser() {
  if (poll_ == nullptr) {
    return;
  }
  avahi_threaded_poll_stop(poll_);
  if (client_ != nullptr) {
    avahi_client_free(client_);  // withdraws whatever the group published
  }
  avahi_threaded_poll_free(poll_);  // frees a pending retry timeout too
}

void AvahiAdvertiser::connect() {
  int error = 0;
  AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                         &Callbacks::client, this, &error);
  client_ = client;
  if (client == nullptr) {
    running_ = false;
    scheduleReconnect();
  }
}

void AvahiAdvertiser::scheduleReconnect() {
  if (reconnectPending_) {
    return;
  }
  timeval when{};
  avahi_elapse_time(&when, kReconnectDelayUsec / 1000, 0);
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  if (api->timeout_new(api, &when, &Callbacks::retry, this) != nullptr) {
    reconnectPending_ = true;
  }
}

void AvahiAdvertiser::publish() {
  if (!wanted_ || !running_ || client_ == nullptr) {
    return;
  }
  if (group_ == nullptr) {
    group_ = avahi_entry_group_new(client_, &Callbacks::group, this);
    if (group_ == nullptr) {
      return;
    }
  }
  if (!avahi_entry_group_is_empty(group_)) {
    return;
  }
  AvahiStringList* txt = toStringList(wanted_->txt);
  // A name already taken by another service of this daemon is refused at once; later
  // conflicts on the network arrive as a group collision.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int result = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
        wanted_->type.c_str(), nullptr, nullptr, wanted_->port, txt);
    if (result == AVAHI_ERR_COLLISION) {
      char* next = avahi_alternative_service_name(name_.c_str());
      if (next == nullptr) {
        break;
      }
      name_ = next;
      avahi_free(next);
      avahi_entry_group_reset(group_);
      continue;
    }
    if (result >= 0) {
      avahi_entry_group_commit(group_);
    }
    break;
  }
  avahi_string_list_free(txt);
}

void AvahiAdvertiser::advertise(const std::string& type, uint16_t port, const TxtRecord& txt) {
  if (poll_ == nullptr) {
    return;
  }
  PollLock lock(poll_);
  wanted_ = Service{type, port, txt};
  if (group_ != nullptr) {
    avahi_entry_group_reset(group_);
  }
  publish();
}

void AvahiAdvertiser::withdraw() {
  if (poll_ == nullptr) {
    return;
  }
  PollLock lock(poll_);
  wanted_.reset();
  if (group_ != nullptr) {
    avahi_entry_group_reset(group_);
  }
}

std::string AvahiAdvertiser::serviceName() {
  if (poll_ == nullptr) {
    return name_;
  }
  PollLock lock(poll_);
  return name_;
}

std::unique_ptr<ServiceAdvertiser> makeAvahiAdvertiser() {
  return std::make_unique<AvahiAdvertiser>();
}

}  // namespace quorell
