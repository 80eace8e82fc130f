// The one problem line the windows and the headless status show. Each part of the receiver owns
// its own entry, sets it and clears it; the line shows the newest entry still standing, so a
// part clearing its problem brings back an older one that still holds.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/observable.hpp"

namespace quorell {

enum class ProblemSource {
  reception,          // starting the listeners or the output failed
  microphoneMissing,  // reception runs with no device to play into
  outputDevice,       // the output was moved away or lost its sound server
  capture,            // the computer's own microphone could not be captured
  loginItem,          // starting at login could not be changed
  agentHooks,         // the coding agent's hooks could not be changed
  pairingStore,       // the keychain refused the paired devices' lists
};

class ProblemBoard {
 public:
  // The newest standing problem; nullopt when none stands.
  Observable<std::optional<std::string>> shown;

  void set(ProblemSource source, std::string text);
  void clear(ProblemSource source);
  // A fresh start of reception: everything said about the last run is old news.
  void clearAll();
  std::optional<std::string> of(ProblemSource source) const;

 private:
  void publish();
  // Oldest first.
  std::vector<std::pair<ProblemSource, std::string>> standing_;
};

}  // namespace quorell
