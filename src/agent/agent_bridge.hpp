// Keeps the coding agent's open hook requests as live events for the watch, answers them with
// the user's choice, an empty body or on time-out, and shows a short notice when a turn ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/payloads.hpp"
#include "platform/base/bytes.hpp"
#include "platform/clock.hpp"
#include "platform/main_queue.hpp"

namespace quorell {

// Lives on the main thread: every call, callback and timer firing happens there.
class AgentBridge {
 public:
  static constexpr double kOpenLifetime = 110.0;
  static constexpr double kFinishedLifetime = 20.0;
  static constexpr double kClosedLifetime = 6.0;
  static constexpr double kTimerInterval = 1.0;
  static constexpr const char* kQuestionTitle = "Claude спрашивает";
  static constexpr const char* kFinishedTitle = "Claude";
  // Events bigger than this could not travel in one sealed frame, so the request is answered
  // at once instead.
  static constexpr size_t kMaxEventPayload = 256 * 1024 - 4096;
  // Every ping reply carries all live events, so their sum is bounded too: a reply then stays
  // within the megabyte of frames plus one frame that the receiver itself takes in one post,
  // instead of growing with every abandoned request until the device can no longer read it.
  // A request that would go beyond it is answered at once; the ones already shown stay.
  static constexpr size_t kMaxLivePayload = 1024 * 1024;

  // Sends the hook's HTTP response with this body; called at most once.
  using Respond = std::function<void(Bytes body)>;

  AgentBridge(MainQueue& mainQueue, const Clock& clock);
  AgentBridge(const AgentBridge&) = delete;
  AgentBridge& operator=(const AgentBridge&) = delete;

  // Whether the device can see events now; answers false until the model installs it.
  std::function<bool()> deviceIsNear = [] { return false; };
  // Receives the complete list, ordered by id, after every change.
  std::function<void(const std::vector<AgentEvent>&)> onEvents = [](const auto&) {};
  // One line for every request refused for its size (standard error until replaced); it says
  // how big, never what the request held.
  std::function<void(const std::string& line)> onRefused;

  // `caller` is the number the hook's transport gave the request, so that it can tell when the
  // hook stopped waiting (`hookGone`); 0 when it never will.
  void handleHook(ByteView body, double now, Respond respond, uint64_t caller = 0);
  // The hook command of request `caller` is no longer there to take an answer (the agent killed
  // it): its event is closed on the watch.
  void hookGone(uint64_t caller, double now);
  void handleReply(const AgentReply& reply, double now);
  // Expires entries; run by the bridge's own timer with the current time.
  void tick(double now);

  // The live events in the order the device gets them.
  std::vector<AgentEvent> events() const;
  // The bytes of their payloads, as the device gets them.
  size_t livePayload() const;
  bool timerRunning() const { return timer_ != nullptr; }

 private:
  struct Live {
    AgentEvent event;
    double until = 0;
    Respond respond;             // empty once answered, and for notices
    std::optional<Bytes> input;  // the tool input of a question
    std::string session;         // the agent session that sent it; empty when unnamed
    uint64_t caller = 0;         // the transport's number for the waiting hook; 0 for none
  };

  // The next id after the last one handed out that no live entry holds; nullopt when all 256
  // are taken.
  std::optional<uint8_t> nextFreeID();
  void publish();
  void closeEntry(uint8_t id, Bytes body, double now);
  void add(AgentEvent event, double until, Live entry);
  bool openEntry(AgentEvent event, double now, Live entry);
  // Closes, with the empty answer, the open events whose session `match` accepts; returns
  // whether there were any.
  bool closeOpenWhere(const std::function<bool(const std::string& session)>& match, double now);
  void startTimer();
  // Why `event` may not join the live ones (too big alone, or with them); nullopt when it fits.
  std::optional<std::string> whyTooLarge(const AgentEvent& event) const;
  void refused(const std::string& line);

  MainQueue& mainQueue_;
  const Clock& clock_;
  std::map<uint8_t, Live> live_;
  uint8_t nextID_ = 0;
  std::unique_ptr<RepeatingTimer> timer_;
};

}  // namespace quorell
