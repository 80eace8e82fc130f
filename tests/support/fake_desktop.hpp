// A recording key-event poster and a scripted workspace, for tests of remote control.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/key_event_poster.hpp"
#include "platform/workspace.hpp"

namespace quorell::fake {

struct PostedEvent {
  enum class Kind { keyDown, keyUp, flagsChanged, scroll, scrollEnd };
  Kind kind = Kind::keyDown;
  uint16_t keyCode = 0;
  uint64_t flags = 0;
  int32_t pixels = 0;
  double at = 0;  // the clock's uptime in seconds when posted
  bool operator==(const PostedEvent&) const = default;
};

std::string describe(const PostedEvent& event);

// Records every event with the time it was posted. Trust is whatever the test sets.
class RecordingPoster final : public KeyEventPoster {
 public:
  explicit RecordingPoster(const Clock& clock) : clock_(clock) {}

  bool isTrusted(bool prompt) override;
  void postKey(uint16_t keyCode, bool down, uint64_t flags) override;
  void postFlagsChanged(uint16_t keyCode, uint64_t flags) override;
  void postScroll(int32_t pixels) override;
  void postScrollEnd() override;

  InputRoute grantRoute() const override { return grant; }
  std::optional<std::string> untrustedReason() const override {
    return trusted ? std::nullopt : refusal;
  }
  void observeTrust(std::function<void()> changed) override {
    trustObservers_.push_back(std::move(changed));
  }
  // The route's own answer arriving later, as the desktop's consent dialog gives it.
  void answerTrust(bool granted, std::optional<std::string> reason = std::nullopt) {
    trusted = granted;
    refusal = std::move(reason);
    for (const auto& observer : trustObservers_) observer();
  }

  bool trusted = true;
  int trustChecks = 0;
  int prompts = 0;
  InputRoute grant = InputRoute::uinput;
  std::optional<std::string> refusal;
  std::vector<PostedEvent> events;

  // The pixels of the scroll events, in order.
  std::vector<int32_t> scrolls() const;

 private:
  double now() const;
  const Clock& clock_;
  std::vector<std::function<void()>> trustObservers_;
};

// Running applications, the front one and installed locations as the test arranges them.
class ScriptedWorkspace final : public Workspace {
 public:
  bool seesWindows() const override { return seesAnyWindow; }
  std::optional<RunningApplication> frontmostApplication() override { return frontmost; }
  std::vector<RunningApplication> runningApplications() override { return running; }
  void observeActivation(ActivationObserver observer) override;
  bool activate(const RunningApplication& application) override;
  std::optional<std::string> applicationLocation(const std::string& desktopEntryID) override;
  bool launchApplication(const std::string& location) override;
  std::vector<InstalledApplication> installedApplications() override { return installed; }

  // Makes the application frontmost and tells every observer, as the desktop would.
  void bringForward(const RunningApplication& application);

  std::optional<RunningApplication> frontmost;
  std::vector<RunningApplication> running;
  std::map<std::string, std::string> locations;  // identifier -> desktop file
  std::vector<InstalledApplication> installed;
  std::vector<RunningApplication> activated;
  std::vector<std::string> launched;
  // False: a desktop that shows us none of its windows.
  bool seesAnyWindow = true;

 private:
  std::vector<ActivationObserver> observers_;
};

}  // namespace quorell::fake
