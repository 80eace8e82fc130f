// Finds one instance of a DNS-SD service type through the Avahi daemon and resolves it.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/service_advertiser.hpp"

namespace quorell {
namespace {

struct BrowseState {
  AvahiClient* client = nullptr;
  std::vector<AvahiServiceResolver*> resolvers;
  std::optional<FoundService> ipv4;
  std::optional<FoundService> other;  // an IPv6 answer, used only when no IPv4 one comes
  bool allForNow = false;
  bool failed = false;
};

TxtRecord toTxtRecord(AvahiStringList* list) {
  TxtRecord txt;
  for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) {
    char* key = nullptr;
    char* value = nullptr;
    if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0 && key != nullptr) {
      // A key without "=" has no value; the first of repeated keys wins, as DNS-SD says.
      txt.emplace(key, value != nullptr ? value : "");
    }
    avahi_free(key);
    avahi_free(value);
  }
  return txt;
}

void onResolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                AvahiLookupResultFlags, void* data) {
  auto* state = static_cast<BrowseState*>(data);
  if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    FoundService found{name != nullptr ? name : "", text, port, toTxtRecord(txt)};
    if (address->proto == AVAHI_PROTO_INET) {
      if (!state->ipv4) {
        state->ipv4 = std::move(found);
      }
    } else if (!state->other) {
      state->other = std::move(found);
    }
  }
  state->resolvers.erase(std::remove(state->resolvers.begin(), state->resolvers.end(), resolver),
                         state->resolvers.end());
  avahi_service_resolver_free(resolver);
}

void onBrowsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* data) {
  auto* state = static_cast<BrowseState*>(data);
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      // Ask for an IPv4 address first; the daemon answers with IPv6 only when that is all
      // the host has.
      AvahiServiceResolver* resolver =
          avahi_service_resolver_new(state->client, interface, protocol, name, type, domain,
                                     AVAHI_PROTO_INET, AvahiLookupFlags(0), &onResolved, state);
      if (resolver == nullptr) {
        resolver =
            avahi_service_resolver_new(state->client, interface, protocol, name, type, domain,
                                       AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &onResolved, state);
      }
      if (resolver != nullptr) {
        state->resolvers.push_back(resolver);
      }
      break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
      state->allForNow = true;
      break;
    case AVAHI_BROWSER_FAILURE:
      state->failed = true;
      break;
    case AVAHI_BROWSER_REMOVE:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
      break;
  }
}

void onClient(AvahiClient*, AvahiClientState state, void* data) {
  if (state == AVAHI_CLIENT_FAILURE) {
    static_cast<BrowseState*>(data)->failed = true;
  }
}

}  // namespace

std::optional<FoundService> browseForService(const std::string& type,
                                             std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  if (poll == nullptr) {
    return std::nullopt;
  }
  BrowseState state;
  int error = 0;
  // Without a daemon this fails at once: there is nothing to wait for.
  state.client =
      avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), &onClient, &state, &error);
  AvahiServiceBrowser* browser = nullptr;
  if (state.client != nullptr) {
    browser =
        avahi_service_browser_new(state.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                  nullptr, AvahiLookupFlags(0), &onBrowsed, &state);
  }
  while (browser != nullptr && !state.failed && !state.ipv4) {
    // Once every instance seen so far has been resolved, an IPv6-only answer is good enough.
    if (state.other && state.allForNow && state.resolvers.empty()) {
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      break;
    }
    if (avahi_simple_poll_iterate(poll, static_cast<int>(left.count())) != 0) {
      break;
    }
  }
  if (state.client != nullptr) {
    avahi_client_free(state.client);  // frees the browser and any resolver still running
  }
  avahi_simple_poll_free(poll);
  if (state.ipv4) {
    return state.ipv4;
  }
  return state.other;
}

}  // namespace quorell
