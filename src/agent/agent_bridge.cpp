#include "agent/agent_bridge.hpp"

#include "agent/agent_hook.hpp"

namespace quorell {

namespace {

bool isOpenKind(AgentEvent::Kind kind) {
  return kind == AgentEvent::Kind::permission || kind == AgentEvent::Kind::question;
}

// Answers a responder at most once.
void answer(AgentBridge::Respond& respond, Bytes body) {
  if (!respond) return;
  AgentBridge::Respond once = std::move(respond);
  respond = nullptr;
  once(std::move(body));
}

bool fitsOneFrame(const AgentEvent& event) {
  return 3 + event.title.size() + event.text.size() <= AgentBridge::kMaxEventPayload;
}

}  // namespace

AgentBridge::AgentBridge(MainQueue& mainQueue, const Clock& clock)
    : mainQueue_(mainQueue), clock_(clock) {}

std::optional<uint8_t> AgentBridge::nextFreeID() {
  if (live_.size() > 255) return std::nullopt;
  do {
    ++nextID_;  // wraps from 255 to 0
  } while (live_.count(nextID_) != 0);
  return nextID_;
}

std::vector<AgentEvent> AgentBridge::events() const {
  std::vector<AgentEvent> list;
  list.reserve(live_.size());
  for (const auto& [id, entry] : live_) list.push_back(entry.event);  // the map keeps id order
  return list;
}

void AgentBridge::publish() {
  if (onEvents) onEvents(events());
}

void AgentBridge::closeEntry(uint8_t id, Bytes body, double now) {
  auto found = live_.find(id);
  if (found == live_.end()) return;
  answer(found->second.respond, std::move(body));
  found->second = Live{AgentEvent{id, AgentEvent::Kind::closed, "", ""}, now + kClosedLifetime,
                       nullptr, std::nullopt};
}

void AgentBridge::add(AgentEvent event, double until, Respond respond, std::optional<Bytes> input) {
  const uint8_t id = event.id;
  live_[id] = Live{std::move(event), until, std::move(respond), std::move(input)};
}

void AgentBridge::startTimer() {
  if (timer_) return;
  // The handle is ours, so the timer cannot outlive the bridge.
  timer_ = mainQueue_.repeat(kTimerInterval, [this] { tick(clock_.now()); });
}

void AgentBridge::handleHook(ByteView body, double now, Respond respond) {
  auto hook = parseHook(body);
  if (!hook) {
    answer(respond, {});
    return;
  }

  if (auto* permission = std::get_if<AgentHook::Permission>(&hook->value)) {
    AgentEvent event{0, AgentEvent::Kind::permission, permission->title, permission->text};
    std::optional<uint8_t> id;
    if (!deviceIsNear() || !fitsOneFrame(event) || !(id = nextFreeID())) {
      answer(respond, {});
      return;
    }
    event.id = *id;
    add(std::move(event), now + kOpenLifetime, std::move(respond), std::nullopt);
  } else if (auto* question = std::get_if<AgentHook::Question>(&hook->value)) {
    const std::vector<AgentQuestion> questions = parseQuestions(question->input);
    if (!deviceIsNear() || questions.empty()) {
      answer(respond, {});
      return;
    }
    AgentEvent event{0, AgentEvent::Kind::question, kQuestionTitle,
                     encodeAgentQuestions(questions)};
    std::optional<uint8_t> id;
    if (!fitsOneFrame(event) || !(id = nextFreeID())) {
      answer(respond, {});
      return;
    }
    event.id = *id;
    add(std::move(event), now + kOpenLifetime, std::move(respond), std::move(question->input));
  } else {
    auto& finished = std::get<AgentHook::Finished>(hook->value);
    // The "Stop" hook never waits for the device.
    answer(respond, {});
    for (auto it = live_.begin(); it != live_.end();) {
      const AgentEvent::Kind kind = it->second.event.kind;
      if (kind == AgentEvent::Kind::finished) {
        it = live_.erase(it);
        continue;
      }
      if (isOpenKind(kind)) closeEntry(it->first, {}, now);
      ++it;
    }
    if (auto id = nextFreeID()) {
      add(AgentEvent{*id, AgentEvent::Kind::finished, kFinishedTitle, std::move(finished.text)},
          now + kFinishedLifetime, nullptr, std::nullopt);
    }
  }
  publish();
  if (!live_.empty()) startTimer();
}

void AgentBridge::handleReply(const AgentReply& reply, double now) {
  auto found = live_.find(reply.id);
  if (found == live_.end()) return;
  Live& entry = found->second;
  if (entry.event.kind == AgentEvent::Kind::question) {
    Bytes body;
    if (reply.choices && entry.input) {
      body = answerResponse(*entry.input, *reply.choices).value_or(Bytes{});
    }
    closeEntry(reply.id, std::move(body), now);
  } else if (entry.event.kind == AgentEvent::Kind::permission && !reply.choices) {
    closeEntry(reply.id, permissionResponse(reply.allow), now);
  } else {
    return;
  }
  publish();
}

void AgentBridge::tick(double now) {
  bool changed = false;
  for (auto it = live_.begin(); it != live_.end();) {
    if (it->second.until > now) {
      ++it;
      continue;
    }
    changed = true;
    if (isOpenKind(it->second.event.kind)) {
      closeEntry(it->first, {}, now);
      ++it;
    } else {
      it = live_.erase(it);
    }
  }
  if (changed) publish();
  if (live_.empty()) timer_.reset();
}

}  // namespace quorell
