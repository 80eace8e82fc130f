// Everything the tray panel shows, read at one moment from the model and the key presser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "control/dictation_profile.hpp"
#include "link/link_kind.hpp"
#include "link/payloads.hpp"
#include "platform/key_event_poster.hpp"

namespace quorell {

struct PanelState {
  bool isRunning = false;
  std::optional<LinkKind> link;
  std::vector<float> levels;
  std::string bluetoothState;
  std::optional<std::string> problem;
  // The first-start introduction was finished or closed; until then the panel offers it. A
  // state made by hand is past it.
  bool introDone = true;
  size_t pairedDevices = 0;
  std::vector<DictationProfile> profiles;
  std::optional<DictationProfile> selectedProfile;
  int64_t selectedIndex = 0;
  bool isTrusted = false;
  // Where the right to press keys is given while it is missing, and the route in use.
  InputRoute grantRoute = InputRoute::uinput;
  InputRoute inputRoute = InputRoute::none;
  bool isDictating = false;
  std::optional<RemoteCommand> lastCommand;
  bool usesOwnMic = false;
  std::optional<std::string> keeperNotice;
  // Set when the desktop hides which application is in front.
  std::optional<std::string> windowsNotice;
  std::vector<AudioDevice> devices;
  std::optional<uint32_t> selectedID;
  std::string sourceName;
  std::vector<AudioDevice> realMics;
  std::optional<uint32_t> sourceID;

  static PanelState read(AppModel& model);
};

}  // namespace quorell
