// The recording poster and the scripted workspace.
#include "support/fake_desktop.hpp"

#include <sstream>

namespace quorell::fake {

// Records posted input and plays the part of the desktop, all in memory, so tests can check what
// remote control did. The poster appends each event to one list in posting order, stamped from the
// clock it was given, and that list can be filtered for scrolls or rendered as text here. The
// workspace answers from fields the test fills in and notes each activation and launch. Observers
// registered with it hear only of bringForward, which runs them on the caller's thread.
std::string describe(const PostedEvent& event) {
  std::ostringstream out;
  switch (event.kind) {
    case PostedEvent::Kind::keyDown:
      out << "down " << event.keyCode << " flags 0x" << std::hex << event.flags;
      break;
    case PostedEvent::Kind::keyUp:
      out << "up " << event.keyCode << " flags 0x" << std::hex << event.flags;
      break;
    case PostedEvent::Kind::flagsChanged:
      out << "flags " << event.keyCode << " 0x" << std::hex << event.flags;
      break;
    case PostedEvent::Kind::scroll:
      out << "scroll " << event.pixels;
      break;
    case PostedEvent::Kind::scrollEnd:
      out << "scroll end";
      break;
  }
  return out.str();
}

double RecordingPoster::now() const {
  // Nanoseconds to seconds: an uptime of 1,500,000,000 is stamped as 1.5.
  return static_cast<double>(clock_.uptimeNanoseconds()) / 1e9;
}

bool RecordingPoster::isTrusted(bool prompt) {
  ++trustChecks;
  // A prompt is counted only when one was asked for and trust is missing.
  if (prompt && !trusted) ++prompts;
  return trusted;
}

void RecordingPoster::postKey(uint16_t keyCode, bool down, uint64_t flags) {
  events.push_back(
      {down ? PostedEvent::Kind::keyDown : PostedEvent::Kind::keyUp, keyCode, flags, 0, now()});
}

void RecordingPoster::postFlagsChanged(uint16_t keyCode, uint64_t flags) {
  events.push_back({PostedEvent::Kind::flagsChanged, keyCode, flags, 0, now()});
}

void RecordingPoster::postScroll(int32_t pixels) {
  events.push_back({PostedEvent::Kind::scroll, 0, 0, pixels, now()});
}

void RecordingPoster::postScrollEnd() {
  events.push_back({PostedEvent::Kind::scrollEnd, 0, 0, 0, now()});
}

std::vector<int32_t> RecordingPoster::scrolls() const {
  std::vector<int32_t> out;
  for (const auto& event : events) {
    if (event.kind == PostedEvent::Kind::scroll) out.push_back(event.pixels);
  }
  return out;
}

void ScriptedWorkspace::observeActivation(ActivationObserver observer) {
  observers_.push_back(std::move(observer));
}

bool ScriptedWorkspace::activate(const RunningApplication& application) {
  activated.push_back(application);
  // Changes the front application without telling the observers; a test that needs the
  // notification calls bringForward.
  frontmost = application;
  return true;
}

std::optional<std::string> ScriptedWorkspace::applicationLocation(
    const std::string& desktopEntryID) {
  auto it = locations.find(desktopEntryID);
  if (it == locations.end()) return std::nullopt;
  return it->second;
}

bool ScriptedWorkspace::launchApplication(const std::string& location) {
  // Only the request is noted: neither `running` nor `frontmost` changes.
  launched.push_back(location);
  return true;
}

void ScriptedWorkspace::bringForward(const RunningApplication& application) {
  // Set before the observers run, so one that asks for the front application gets the new one.
  frontmost = application;
  for (const auto& observer : observers_) observer(application);
}

}  // namespace quorell::fake
