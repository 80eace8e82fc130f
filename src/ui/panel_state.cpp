#include "ui/panel_state.hpp"

namespace quorell {

PanelState PanelState::read(MacModel& model) {
  PanelState state;
  state.isRunning = model.isRunning.get();
  state.link = model.link.get();
  state.levels = model.levels.get();
  state.bluetoothState = model.bluetoothState.get();
  state.problem = model.problem.get();
  state.pairedDevices = model.pairedDevices.get().size();
  const KeyPresser& keys = model.keys();
  state.profiles = keys.profileStore().profiles();
  state.selectedProfile = keys.profileStore().selectedProfile();
  state.selectedIndex = keys.profileStore().selectedIndex();
  state.isTrusted = keys.isTrusted.get();
  state.isDictating = keys.isDictating.get();
  state.lastCommand = keys.lastCommand.get();
  state.usesOwnMic = model.usesOwnMic.get();
  state.keeperNotice = model.keeperNotice.get();
  state.devices = model.devices.get();
  state.selectedID = model.selectedID.get();
  state.sourceName = model.sourceName.get();
  state.realMics = model.realMics.get();
  state.sourceID = model.sourceID.get();
  return state;
}

}  // namespace quorell
