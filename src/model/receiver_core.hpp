// Reception: the pairing host and the paired devices, the frame router, the three listeners
// (TCP, HTTP, Bluetooth LE), the coding agent's bridge, and what the windows show about the
// connection (which link the device uses, its voice level, the Bluetooth state).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_bridge.hpp"
#include "audio/ring_buffer.hpp"
#include "link/link_kind.hpp"
#include "model/model_environment.hpp"
#include "platform/base/status.hpp"
#include "platform/observable.hpp"
#include "receiver/frame_router.hpp"
#include "security/pairing_host.hpp"
#include "transport/ble_peripheral.hpp"
#include "transport/frame_server.hpp"
#include "transport/http_receiver.hpp"

namespace quorell {

// Shows the pairing prompt (or hides it for nullopt) and reports the user's answer.
class PairingPresenter {
 public:
  virtual ~PairingPresenter() = default;
  virtual void show(const std::optional<PairingHost::Prompt>& prompt) = 0;
};

class ReceiverCore {
 public:
  // The keychain account the paired devices' keys are stored under (a stored name).
  static constexpr const char* kPairingAccount = "macDevices";
  static constexpr size_t kLevelHistory = 36;

  // The voice the router opens goes into `ring`.
  ReceiverCore(ModelEnvironment& env, RingBuffer& ring);
  ~ReceiverCore();
  ReceiverCore(const ReceiverCore&) = delete;
  ReceiverCore& operator=(const ReceiverCore&) = delete;

  Observable<bool> isRunning{false};
  Observable<std::optional<LinkKind>> link;
  Observable<float> level{0.0f};
  Observable<std::vector<float>> levels{std::vector<float>(kLevelHistory, 0.0f)};
  Observable<std::string> bluetoothState{"выключен"};
  Observable<std::vector<PairedPeer>> pairedDevices;
  // False while the keychain refuses the paired devices' lists (they are written again).
  Observable<bool> pairingsStored{true};

  // Opens the TCP and HTTP listeners and publishes the Bluetooth service; on a failure nothing
  // is left open.
  Status start();
  // The HTTP listener's failure to start as the user reads it: a busy port is named with what to
  // do about it (the TCP port is the system's pick, so only this one can be taken); any other
  // failure keeps its own text.
  static Status httpStartFailure(const Status& failure, uint16_t port);
  // Closes every listener; the connection's observables fall back to idle.
  void stop();
  // One tick: expired pairings go, and the link, the level and the Bluetooth state are read.
  void tick();
  // The address and name this computer gives the devices, read again.
  void refreshInfo();
  std::optional<std::string> localAddress() const;

  // The user's answer to the prompt of `pairing` (PairingHost::Prompt::pairing).
  void decidePairing(uint64_t pairing, bool accept);
  void setPairingPresenter(PairingPresenter* presenter) { presenter_ = presenter; }

  FrameRouter& router() { return *router_; }
  PairingHost& pairing() { return *pairing_; }
  FrameServer& frameServer() { return *frameServer_; }
  HTTPReceiver& httpReceiver() { return *httpReceiver_; }
  BLEPeripheral& bluetoothPeripheral() { return *ble_; }
  AgentBridge& agent() { return *agent_; }
  const std::string& computerName() const { return env_.computerName; }

 private:
  TxtRecord advertisedTxt() const;

  ModelEnvironment& env_;
  RingBuffer& ring_;
  std::unique_ptr<BluetoothSystem> noBluetooth_;
  std::unique_ptr<DescriptorWatcher> noWatcher_;
  std::unique_ptr<PairingHost> pairing_;
  std::unique_ptr<FrameRouter> router_;
  std::unique_ptr<FrameServer> frameServer_;
  std::unique_ptr<HTTPReceiver> httpReceiver_;
  std::unique_ptr<BLEPeripheral> ble_;
  std::unique_ptr<AgentBridge> agent_;
  PairingPresenter* presenter_ = nullptr;
  // Callbacks hold this weakly: a callback that runs after the core is gone does nothing.
  std::shared_ptr<ReceiverCore*> self_;
};

}  // namespace quorell
