#include "platform/bluez/bluez_bluetooth.hpp"

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/dbus/bus_pump.hpp"

namespace quorell {
namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kGattManager = "org.bluez.GattManager1";
constexpr const char* kAdvertisingManager = "org.bluez.LEAdvertisingManager1";
constexpr const char* kGattService = "org.bluez.GattService1";
constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
constexpr const char* kAdvertisementInterface = "org.bluez.LEAdvertisement1";
constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

using Properties = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Properties>;
using ManagedObjects = std::map<sdbus::ObjectPath, Interfaces>;

std::string describe(const sdbus::Error& error) {
  return error.getName() + ": " + error.getMessage();
}

// A missing value, or one of another type, counts as powered off.
bool poweredIn(const Properties& adapter) {
  auto it = adapter.find("Powered");
  return it != adapter.end() && it->second.containsValueOfType<bool>() && it->second.get<bool>();
}

// A value read from an offset, as bluetoothd asks for long values piece by piece.
std::vector<uint8_t> readAt(const Bytes& value, const Properties& options) {
  size_t offset = 0;
  auto it = options.find("offset");
  if (it != options.end() && it->second.containsValueOfType<uint16_t>()) {
    offset = it->second.get<uint16_t>();
  }
  if (offset > value.size())
    throw sdbus::Error(sdbus_compat::ErrorName("org.bluez.Error.InvalidOffset"),
                       "offset past the value");
  return std::vector<uint8_t>(value.begin() + static_cast<ptrdiff_t>(offset), value.end());
}

class BluezSession final : public BluetoothSession,
                           public std::enable_shared_from_this<BluezSession> {
 public:
  BluezSession(BluetoothSessionEvents& events, MainQueue& mainQueue, DescriptorWatcher& watcher,
               ChannelPublisher& channels, std::string root)
      : events_(events),
        mainQueue_(mainQueue),
        watcher_(watcher),
        channels_(channels),
        root_(std::move(root)) {}

  ~BluezSession() override {
    // Withdrawn without reports; bluetoothd would also drop them when the connection closes.
    unregisterAdvertisement();
    unregisterApplication();
    listeningWatch_.reset();
  }

  void begin() {
    if (channels_.probe() != 0) {
      // A kernel without Bluetooth (or without L2CAP): nothing on the bus can help.
      setAdapterState(AdapterState::absent);
      return;
    }
    try {
      connection_ = sdbus::createSystemBusConnection();
      pump_ = std::make_unique<BusPump>(*connection_, watcher_, mainQueue_, [this] {
        // The system bus went away: bluetoothd can no longer be reached.
        applicationRegistered_ = false;
        advertisementRegistered_ = false;
        adapter_.reset();
        adapterPath_.clear();
        setAdapterState(AdapterState::absent);
      });
      busDaemon_ =
          sdbus_compat::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
      busDaemon_->uponSignal("NameOwnerChanged")
          .onInterface("org.freedesktop.DBus")
          .call([this](const std::string& name, const std::string&, const std::string& owner) {
            if (name != kBluez) return;
            // bluetoothd ended or restarted: whatever it held for us is gone.
            loseAdapter();
            if (!owner.empty()) scan();
          });
      sdbus_compat::finishRegistration(*busDaemon_);
      bluezRoot_ = sdbus_compat::createProxy(*connection_, kBluez, "/");
      bluezRoot_->uponSignal("InterfacesAdded")
          .onInterface(kObjectManager)
          .call([this](const sdbus::ObjectPath& path, const Interfaces& interfaces) {
            auto adapter = interfaces.find(kAdapter);
            if (adapterPath_.empty() && adapter != interfaces.end()) adopt(path, adapter->second);
          });
      bluezRoot_->uponSignal("InterfacesRemoved")
          .onInterface(kObjectManager)
          .call([this](const sdbus::ObjectPath& path, const std::vector<std::string>& interfaces) {
            if (path != adapterPath_) return;
            for (const auto& name : interfaces) {
              if (name == kAdapter) {
                loseAdapter();
                scan();  // another adapter may take its place
                return;
              }
            }
          });
      sdbus_compat::finishRegistration(*bluezRoot_);
    } catch (const sdbus::Error& error) {
      // No system bus, or one that refuses us.
      setAdapterState(error.getName() == kAccessDenied ? AdapterState::accessDenied
                                                       : AdapterState::absent);
      return;
    }
    scan();
  }

  void publishChannel() override {
    // A session listens on one channel at most, so an earlier one is closed first. The watch goes
    // before the socket because it was given only the descriptor's number, which the system may
    // reuse once the socket is closed.
    listeningWatch_.reset();
    listening_.reset();
    auto result = channels_.publish();
    if (const int* error = std::get_if<int>(&result)) {
      // When the kernel has no Bluetooth, the adapter state alone tells the story and
      // channelPublished is not called.
      if (meansNoBluetooth(*error)) {
        setAdapterState(AdapterState::absent);
        return;
      }
      report([description = describePublishError(*error)](BluezSession& self) {
        self.events_.channelPublished(self, 0, description);
      });
      return;
    }
    listening_ = std::move(std::get<ListeningChannel>(result));
    watchListening();
    // The PSM is copied now, because listening_ may be empty or replaced by the time the report
    // runs.
    report([psm = listening_->psm](BluezSession& self) {
      self.events_.channelPublished(self, psm, std::nullopt);
    });
  }

  void unpublishChannel(uint16_t psm) override {
    // A PSM that is not the current one closes nothing, so a late call for an old channel leaves
    // the new one listening. The report below is sent either way.
    if (listening_ && listening_->psm == psm) {
      listeningWatch_.reset();
      listening_.reset();
    }
    report([psm](BluezSession& self) { self.events_.channelUnpublished(self, psm, std::nullopt); });
  }

  void addService(const GattService& service) override {
    unregisterApplication();
    const unsigned generation = ++serviceGeneration_;
    if (!adapter_) {
      report([](BluezSession& self) {
        self.events_.serviceAdded(self, std::string("no Bluetooth adapter"));
      });
      return;
    }
    const std::string application = root_ + "/application";
    try {
      exportApplication(application, service);
      adapter_->callMethodAsync("RegisterApplication")
          .onInterface(kGattManager)
          .withArguments(sdbus::ObjectPath(application), Properties{})
          .uponReplyInvoke([this, generation](sdbus_compat::ReplyError error) {
            if (generation != serviceGeneration_) return;
            if (!error) {
              report([](BluezSession& self) { self.events_.serviceAdded(self, std::nullopt); });
              return;
            }
            applicationRegistered_ = false;
            refused(*error, [description = describe(*error)](BluezSession& self) {
              self.events_.serviceAdded(self, description);
            });
          });
      applicationRegistered_ = true;
    } catch (const sdbus::Error& error) {
      report([description = describe(error)](BluezSession& self) {
        self.events_.serviceAdded(self, description);
      });
    }
    pump_->kick();
  }

  void removeAllServices() override {
    // Counted up even when nothing is registered, so a reply still on its way reports nothing.
    ++serviceGeneration_;
    unregisterApplication();
  }

  void startAdvertising(const Advertisement& advertisement) override {
    unregisterAdvertisement();
    const unsigned generation = ++advertisementGeneration_;
    if (!adapter_) return;
    const std::string path = root_ + "/advertisement";
    try {
      advertisement_ = sdbus_compat::createObject(*connection_, path);
      advertisement_->registerProperty("Type").onInterface(kAdvertisementInterface).withGetter([] {
        return std::string("peripheral");
      });
      advertisement_->registerProperty("ServiceUUIDs")
          .onInterface(kAdvertisementInterface)
          .withGetter([uuids = advertisement.serviceUuids] { return uuids; });
      advertisement_->registerProperty("LocalName")
          .onInterface(kAdvertisementInterface)
          .withGetter([name = advertisement.localName] { return name; });
      // bluetoothd gives the advertisement back (adapter off or gone): nothing to unregister.
      advertisement_->registerMethod("Release").onInterface(kAdvertisementInterface).implementedAs(
          [this] { advertisementRegistered_ = false; });
      advertisement_->finishRegistration();
      adapter_->callMethodAsync("RegisterAdvertisement")
          .onInterface(kAdvertisingManager)
          .withArguments(sdbus::ObjectPath(path), Properties{})
          .uponReplyInvoke([this, generation](sdbus_compat::ReplyError error) {
            if (generation != advertisementGeneration_ || !error) return;
            advertisementRegistered_ = false;
            // Not advertised, no watch finds the service: as much a failure as the service's.
            refused(*error, [description = describe(*error)](BluezSession& self) {
              self.events_.serviceAdded(self, "advertising: " + description);
            });
          });
      advertisementRegistered_ = true;
    } catch (const sdbus::Error& error) {
      report([description = describe(error)](BluezSession& self) {
        self.events_.serviceAdded(self, "advertising: " + description);
      });
    }
    pump_->kick();
  }

  void stopAdvertising() override {
    // A refusal that arrives after this is ignored.
    ++advertisementGeneration_;
    unregisterAdvertisement();
  }

 private:
  // Every report goes through the queue, so no event handler runs inside one of its own
  // calls or inside the bus's dispatch; a session let go meanwhile reports nothing.
  template <class Report>
  void report(Report deliver) {
    mainQueue_.post([weak = weak_from_this(), deliver = std::move(deliver)] {
      // The locked pointer keeps the session alive while the handler runs, even if the handler
      // lets go of the last other reference.
      if (auto self = weak.lock()) deliver(*self);
    });
  }

  void setAdapterState(AdapterState state) {
    // adapterState_ starts out empty, so the first state is reported even when it is absent.
    // Repeats are dropped, which lets several paths, such as the signal and the extra read in
    // follow, set the same state without duplicate events.
    if (adapterState_ == state) return;
    adapterState_ = state;
    report([state](BluezSession& self) { self.events_.adapterChanged(self, state); });
  }

  // Access denied means the user may not use Bluetooth at all, which the adapter state says;
  // any other refusal is reported as given.
  template <class Report>
  void refused(const sdbus::Error& error, Report otherwise) {
    if (error.getName() == kAccessDenied) {
      setAdapterState(AdapterState::accessDenied);
    } else {
      report(std::move(otherwise));
    }
  }

  void scan() {
    // This catches a request that cannot be sent; an error in the reply is handled where the reply
    // arrives.
    try {
      askForObjects();
    } catch (const sdbus::Error&) {
      setAdapterState(AdapterState::absent);
    }
  }

  void askForObjects() {
    bluezRoot_->callMethodAsync("GetManagedObjects")
        .onInterface(kObjectManager)
        .uponReplyInvoke([this](sdbus_compat::ReplyError error, const ManagedObjects& objects) {
          if (!adapterPath_.empty()) return;
          if (error) {
            // Mostly: bluetoothd is not running.
            setAdapterState(error->getName() == kAccessDenied ? AdapterState::accessDenied
                                                              : AdapterState::absent);
            return;
          }
          // The first adapter in path order is the default one (hci0 before hci1).
          for (const auto& [path, interfaces] : objects) {
            auto adapter = interfaces.find(kAdapter);
            if (adapter != interfaces.end()) {
              adopt(path, adapter->second);
              return;
            }
          }
          setAdapterState(AdapterState::absent);
        });
    pump_->kick();
  }

  void adopt(const sdbus::ObjectPath& path, const Properties& adapter) {
    try {
      follow(path, adapter);
    } catch (const sdbus::Error&) {
      // Thrown from inside the bus's dispatch, where it must not escape.
      adapter_.reset();
      // An empty path lets the next signal or scan adopt an adapter again.
      adapterPath_.clear();
      setAdapterState(AdapterState::absent);
    }
  }

  void follow(const sdbus::ObjectPath& path, const Properties& adapter) {
    adapterPath_ = path;
    adapter_ = sdbus_compat::createProxy(*connection_, kBluez, path);
    adapter_->uponSignal("PropertiesChanged")
        .onInterface(kProperties)
        .call([this](const std::string& interface, const Properties& changed,
                     const std::vector<std::string>&) {
          if (interface != kAdapter || !changed.count("Powered")) return;
          setAdapterState(poweredIn(changed) ? AdapterState::poweredOn : AdapterState::poweredOff);
        });
    sdbus_compat::finishRegistration(*adapter_);
    setAdapterState(poweredIn(adapter) ? AdapterState::poweredOn : AdapterState::poweredOff);
    // A change between the listing and the subscription would be missed: read it once more.
    adapter_->callMethodAsync("Get")
        .onInterface(kProperties)
        .withArguments(std::string(kAdapter), std::string("Powered"))
        .uponReplyInvoke([this](sdbus_compat::ReplyError error, const sdbus::Variant& value) {
          if (error || !value.containsValueOfType<bool>()) return;
          setAdapterState(value.get<bool>() ? AdapterState::poweredOn : AdapterState::poweredOff);
        });
    pump_->kick();
  }

  void loseAdapter() {
    // There is nothing to drop and nothing new to tell. After accessDenied the call goes on, so a
    // restart of bluetoothd first turns the state to absent and the scan then sets it afresh.
    if (adapterPath_.empty() && adapterState_ == AdapterState::absent) return;
    // bluetoothd forgot the registrations together with the adapter.
    applicationRegistered_ = false;
    // If the flags stayed set, a later unregistration would go to the next adapter, which never
    // had these registrations.
    advertisementRegistered_ = false;
    adapter_.reset();
    adapterPath_.clear();
    setAdapterState(AdapterState::absent);
  }

  void exportApplication(const std::string& application, const GattService& service) {
    const std::string servicePath = application + "/service0";
    applicationRoot_ = sdbus_compat::createObject(*connection_, application);
    applicationRoot_->addObjectManager();
    applicationRoot_->finishRegistration();
    serviceObject_ = sdbus_compat::createObject(*connection_, servicePath);
    serviceObject_->registerProperty("UUID").onInterface(kGattService).withGetter(
        [uuid = service.serviceUuid] { return uuid; });
    serviceObject_->registerProperty("Primary").onInterface(kGattService).withGetter([] {
      return true;
    });
    serviceObject_->finishRegistration();
    characteristic_ = sdbus_compat::createObject(*connection_, servicePath + "/char0");
    characteristic_->registerProperty("UUID").onInterface(kGattCharacteristic).withGetter(
        [uuid = service.characteristicUuid] { return uuid; });
    characteristic_->registerProperty("Service").onInterface(kGattCharacteristic).withGetter(
        [servicePath] { return sdbus::ObjectPath(servicePath); });
    characteristic_->registerProperty("Flags").onInterface(kGattCharacteristic).withGetter([] {
      return std::vector<std::string>{"read"};
    });
    characteristic_->registerMethod("ReadValue")
        .onInterface(kGattCharacteristic)
        .withInputParamNames("options")
        .withOutputParamNames("value")
        .implementedAs([value = service.value](const Properties& options) {
          return readAt(value, options);
        });
    characteristic_->finishRegistration();
  }

  void unregisterApplication() {
    // Only a registration believed to be held is withdrawn on the bus; the local objects are
    // dropped in any case, so calling this with nothing registered is harmless.
    if (applicationRegistered_ && adapter_) {
      try {
        // No reply is awaited, so neither the destructor nor a replacing call blocks on
        // bluetoothd.
        adapter_->callMethod("UnregisterApplication")
            .onInterface(kGattManager)
            .withArguments(sdbus::ObjectPath(root_ + "/application"))
            .dontExpectReply();
        pump_->kick();
      } catch (const sdbus::Error&) {
        // The connection is gone; so is the registration.
      }
    }
    applicationRegistered_ = false;
    // Dropped in the reverse order of export, so the object manager outlives the objects it lists.
    characteristic_.reset();
    serviceObject_.reset();
    applicationRoot_.reset();
  }

  void unregisterAdvertisement() {
    // After bluetoothd has called Release the flag is false, and only the local object is left to
    // drop.
    if (advertisementRegistered_ && adapter_) {
      try {
        adapter_->callMethod("UnregisterAdvertisement")
            .onInterface(kAdvertisingManager)
            .withArguments(sdbus::ObjectPath(root_ + "/advertisement"))
            .dontExpectReply();
        pump_->kick();
      } catch (const sdbus::Error&) {
      }
    }
    advertisementRegistered_ = false;
    advertisement_.reset();
  }

  void watchListening() {
    // Plain this is enough here: the session owns the watch and resets it in its destructor.
    listeningWatch_ = watcher_.watch(listening_->socket.get(), [this](Readiness) { acceptWaiting(); });
  }

  void acceptWaiting() {
    auto keep = shared_from_this();  // the event handler may let this session go
    // Takes every waiting connection until the socket has none left. listening_ is tested again
    // each time round because the handler may have unpublished the channel.
    while (listening_) {
      auto result = channels_.accept(listening_->socket.get());
      if (auto* channel = std::get_if<OpenedChannel>(&result)) {
        events_.channelAccepted(*this, std::move(*channel), std::nullopt);
        continue;
      }
      const int error = std::get<int>(result);
      // The queue of waiting connections is empty; the watch calls again when another comes.
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      // A connection that failed on its way in: the next one may be fine.
      if (error == ECONNABORTED || error == EPROTO || error == EINTR) continue;
      // Out of descriptors or the like: the listening socket stays readable, so it rests a
      // second instead of being reported again at once.
      events_.channelAccepted(*this, std::nullopt, describePublishError(error));
      listeningWatch_.reset();
      // The handler just called may have closed or replaced the channel. With -1 the timer below
      // matches no open socket and does nothing.
      const int socket = listening_ ? listening_->socket.get() : -1;
      mainQueue_.postAfter(1.0, [weak = weak_from_this(), socket] {
        auto self = weak.lock();
        // Resumes only if the same descriptor is still listening and has no watch; a channel
        // published during the pause has already set up its own.
        if (self && self->listening_ && self->listening_->socket.get() == socket &&
            !self->listeningWatch_) {
          self->watchListening();
        }
      });
      return;
    }
  }

  // These four are references, so what they refer to must outlive the session.
  BluetoothSessionEvents& events_;
  MainQueue& mainQueue_;
  DescriptorWatcher& watcher_;
  ChannelPublisher& channels_;
  const std::string root_;
  // Empty until the first state is known.
  std::optional<AdapterState> adapterState_;

  // Declared before what uses them, so they go last.
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<BusPump> pump_;
  std::unique_ptr<sdbus::IProxy> busDaemon_;
  std::unique_ptr<sdbus::IProxy> bluezRoot_;
  std::unique_ptr<sdbus::IProxy> adapter_;
  // Empty while no adapter is followed; the signal and scan handlers test it to decide whether to
  // adopt one.
  std::string adapterPath_;

  std::optional<ListeningChannel> listening_;
  // Declared after the socket it watches, so it is destroyed before that socket closes.
  std::unique_ptr<DescriptorWatch> listeningWatch_;

  std::unique_ptr<sdbus_compat::Object> applicationRoot_;
  std::unique_ptr<sdbus_compat::Object> serviceObject_;
  std::unique_ptr<sdbus_compat::Object> characteristic_;
  bool applicationRegistered_ = false;
  // Raised by each add or removal; a reply carrying an older number is ignored.
  unsigned serviceGeneration_ = 0;

  std::unique_ptr<sdbus_compat::Object> advertisement_;
  bool advertisementRegistered_ = false;
  unsigned advertisementGeneration_ = 0;
};

}  // namespace

// Every session gets these same references, so they must outlive the sessions as well as this
// object.
BluezBluetooth::BluezBluetooth(MainQueue& mainQueue, DescriptorWatcher& watcher,
                               ChannelPublisher& channels)
    : mainQueue_(mainQueue), watcher_(watcher), channels_(channels) {}

std::shared_ptr<BluetoothSession> BluezBluetooth::openSession(BluetoothSessionEvents& events) {
  // Each session exports under its own path, so an old one still unregistering never clashes
  // with the new one.
  auto session =
      std::make_shared<BluezSession>(events, mainQueue_, watcher_, channels_,
                                     "/org/quorell/peripheral" + std::to_string(nextSession_++));
  // The weak pointer means that a session dropped before this task runs never connects to the bus.
  mainQueue_.post([weak = std::weak_ptr<BluezSession>(session)] {
    if (auto alive = weak.lock()) alive->begin();
  });
  return session;
}

}  // namespace quorell
