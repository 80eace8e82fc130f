#include "platform/base/absent_bluetooth.hpp"

namespace quorell {
namespace {

class AbsentManager final : public PeripheralManager {
 public:
  void publishChannel() override {}
  void unpublishChannel(uint16_t) override {}
  void addService(const GattService&) override {}
  void removeAllServices() override {}
  void startAdvertising(const Advertisement&) override {}
  void stopAdvertising() override {}
};

}  // namespace

std::shared_ptr<PeripheralManager> AbsentBluetooth::makeManager(
    PeripheralManagerDelegate& delegate) {
  auto manager = std::make_shared<AbsentManager>();
  // The report comes from the queue, never from inside this call; a manager let go before
  // then reports nothing.
  mainQueue_.post([&delegate, weak = std::weak_ptr<AbsentManager>(manager)] {
    if (auto alive = weak.lock()) delegate.didUpdateState(*alive, BluetoothPower::unsupported);
  });
  return manager;
}

}  // namespace quorell
