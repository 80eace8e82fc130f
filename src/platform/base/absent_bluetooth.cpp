#include "platform/base/absent_bluetooth.hpp"

namespace quorell {
namespace {

class AbsentSession final : public BluetoothSession {
 public:
  void publishChannel() override {}
  void unpublishChannel(uint16_t) override {}
  void addService(const GattService&) override {}
  void removeAllServices() override {}
  void startAdvertising(const Advertisement&) override {}
  void stopAdvertising() override {}
};

}  // namespace

std::shared_ptr<BluetoothSession> AbsentBluetooth::openSession(BluetoothSessionEvents& events) {
  auto session = std::make_shared<AbsentSession>();
  // The report comes from the queue, never from inside this call; a session let go before
  // then reports nothing.
  mainQueue_.post([&events, weak = std::weak_ptr<AbsentSession>(session)] {
    if (auto alive = weak.lock()) events.adapterChanged(*alive, AdapterState::absent);
  });
  return session;
}

}  // namespace quorell
