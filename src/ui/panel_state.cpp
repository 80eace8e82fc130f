#include "ui/panel_state.hpp"

namespace quorell {

PanelState PanelState::read(AppModel& model) {
  PanelState state;
  state.isRunning = model.receiver().isRunning.get();
  state.link = model.receiver().link.get();
  state.levels = model.receiver().levels.get();
  state.bluetoothState = model.receiver().bluetoothState.get();
  state.problem = model.problems().shown.get();
  state.introDone = model.settings().introDone.get();
  state.pairedDevices = model.receiver().pairedDevices.get().size();
  const KeyPresser& keys = model.keys();
  state.profiles = keys.profileStore().profiles();
  state.selectedProfile = keys.profileStore().selectedProfile();
  state.selectedIndex = keys.profileStore().selectedIndex();
  state.isTrusted = keys.isTrusted.get();
  state.isDictating = keys.isDictating.get();
  state.lastCommand = keys.lastCommand.get();
  state.usesOwnMic = model.mic().usesOwnMic.get();
  state.keeperNotice = model.mic().keeperNotice.get();
  state.devices = model.mic().devices.get();
  state.selectedID = model.mic().selectedID.get();
  state.sourceName = model.mic().sourceName.get();
  state.realMics = model.mic().realMics.get();
  state.sourceID = model.mic().sourceID.get();
  return state;
}

}  // namespace quorell
