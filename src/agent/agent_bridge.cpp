#include "agent/agent_bridge.hpp"

#include <iostream>

#include "agent/agent_hook.hpp"

namespace quorell {

namespace {

// Entries of these kinds may still hold a responder, so they have to go through closeEntry and not
// simply be erased.
bool isOpenKind(AgentEvent::Kind kind) {
  return kind == AgentEvent::Kind::permission || kind == AgentEvent::Kind::question;
}

// Answers a responder at most once.
void answer(AgentBridge::Respond& respond, Bytes body) {
  // Notices and closed entries have an empty responder, and calling an empty std::function throws.
  if (!respond) return;
  AgentBridge::Respond once = std::move(respond);
  // Cleared before the call, since a moved-from std::function has no specified state and the
  // callback must not find it still set.
  respond = nullptr;
  once(std::move(body));
}

// The size of the event's payload on the wire: id, kind, title, separator, text.
size_t payloadSize(const AgentEvent& event) { return 3 + event.title.size() + event.text.size(); }

const char* kindName(AgentEvent::Kind kind) {
  switch (kind) {
    case AgentEvent::Kind::permission:
      return "permission request";
    case AgentEvent::Kind::question:
      return "question";
    case AgentEvent::Kind::finished:
      return "finished notice";
    case AgentEvent::Kind::closed:
      break;
  }
  return "event";
}

// Whether a turn's end in `ending` ends what `session` showed. Where either side names no
// session the two cannot be told apart, and the turn's end reaches it as it always did.
bool endsWith(const std::string& ending, const std::string& session) {
  return ending.empty() || session.empty() || ending == session;
}

}  // namespace

AgentBridge::AgentBridge(MainQueue& mainQueue, const Clock& clock)
    : mainQueue_(mainQueue), clock_(clock) {}

// Counting on from the last id, instead of taking the lowest free one, delays reuse, so a late
// reply is unlikely to hit a newer event. The first id is 1, and 0 comes only after 255.
std::optional<uint8_t> AgentBridge::nextFreeID() {
  // With all 256 ids taken the loop below would never end.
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

size_t AgentBridge::livePayload() const {
  size_t total = 0;
  for (const auto& [id, entry] : live_) total += payloadSize(entry.event);
  return total;
}

// An event that waits for the user's answer; answered at once when it cannot be shown.
// Returns whether it was added.
bool AgentBridge::openEntry(AgentEvent event, double now, Live entry) {
  if (auto why = whyTooLarge(event)) {
    refused(*why + ": answered at once");
    answer(entry.respond, {});
    return false;
  }
  std::optional<uint8_t> id = nextFreeID();
  if (!id) {
    answer(entry.respond, {});
    return false;
  }
  event.id = *id;
  add(std::move(event), now + kOpenLifetime, std::move(entry));
  return true;
}

bool AgentBridge::closeOpenWhere(const std::function<bool(const std::string&)>& match, double now) {
  bool closed = false;
  for (auto& [id, entry] : live_) {
    if (!isOpenKind(entry.event.kind) || !match(entry.session)) continue;
    closeEntry(id, {}, now);
    closed = true;
  }
  return closed;
}

// Both limits are inclusive. One event may take 258,048 bytes, so four of the largest make
// 1,032,192 and leave 16,384 for others under the 1,048,576-byte total.
std::optional<std::string> AgentBridge::whyTooLarge(const AgentEvent& event) const {
  const size_t size = payloadSize(event);
  if (size > kMaxEventPayload) {
    return std::string(kindName(event.kind)) + " of " + std::to_string(size) +
           " bytes is above the " + std::to_string(kMaxEventPayload) + "-byte limit of one event";
  }
  const size_t live = livePayload();
  if (live + size > kMaxLivePayload) {
    return std::string(kindName(event.kind)) + " of " + std::to_string(size) +
           " bytes does not fit beside the " + std::to_string(live) + " bytes of live events (" +
           std::to_string(kMaxLivePayload) + "-byte limit)";
  }
  return std::nullopt;
}

void AgentBridge::refused(const std::string& line) {
  if (onRefused) {
    onRefused(line);
  } else {
    std::cerr << "quorell: agent hook: " << line << std::endl;
  }
}

void AgentBridge::publish() {
  if (onEvents) onEvents(events());
}

void AgentBridge::closeEntry(uint8_t id, Bytes body, double now) {
  auto found = live_.find(id);
  if (found == live_.end()) return;
  answer(found->second.respond, std::move(body));
  found->second = Live{AgentEvent{id, AgentEvent::Kind::closed, "", ""},
                       now + kClosedLifetime,
                       nullptr,
                       std::nullopt,
                       {},
                       0};
}

void AgentBridge::add(AgentEvent event, double until, Live entry) {
  const uint8_t id = event.id;
  entry.event = std::move(event);
  entry.until = until;
  live_[id] = std::move(entry);
}

void AgentBridge::startTimer() {
  if (timer_) return;
  // The handle is ours, so the timer cannot outlive the bridge.
  timer_ = mainQueue_.repeat(kTimerInterval, [this] { tick(clock_.now()); });
}

void AgentBridge::handleHook(ByteView body, double now, Respond respond, uint64_t caller) {
  auto input = parseHookInput(body);
  if (!input) {
    answer(respond, {});
    return;
  }
  AgentHook* hook = &input->hook;
  const std::string& session = input->session;
  Live entry{{}, 0, std::move(respond), std::nullopt, session, caller};

  if (std::holds_alternative<AgentHook::Finished>(hook->value)) {
    // The "Stop" hook never waits for the device.
    answer(entry.respond, {});
    closeOpenWhere([&](const std::string& other) { return endsWith(session, other); }, now);
    for (auto it = live_.begin(); it != live_.end();) {
      if (it->second.event.kind == AgentEvent::Kind::finished &&
          endsWith(session, it->second.session)) {
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
    auto& finished = std::get<AgentHook::Finished>(hook->value);
    AgentEvent event{0, AgentEvent::Kind::finished, kFinishedTitle, std::move(finished.text)};
    // The text is short in characters, but a character may be made of any number of bytes.
    // The turn's end is still shown, without its text.
    if (auto why = whyTooLarge(event)) {
      refused(*why + ": shown without its text");
      event.text.clear();
    }
    if (auto id = nextFreeID()) {
      event.id = *id;
      entry.respond = nullptr;
      add(std::move(event), now + kFinishedLifetime, std::move(entry));
    }
  } else {
    // The agent asks one thing at a time in a session: a new request means the older one was
    // settled elsewhere (in the agent's own terminal) and nobody waits for its answer.
    bool changed = !session.empty() &&
                   closeOpenWhere([&](const std::string& other) { return other == session; }, now);
    if (auto* permission = std::get_if<AgentHook::Permission>(&hook->value)) {
      AgentEvent event{0, AgentEvent::Kind::permission, permission->title, permission->text};
      if (!deviceIsNear()) {
        answer(entry.respond, {});
      } else {
        changed = openEntry(std::move(event), now, std::move(entry)) || changed;
      }
    } else {
      auto& question = std::get<AgentHook::Question>(hook->value);
      const std::vector<AgentQuestion> questions = parseQuestions(question.input);
      if (!deviceIsNear() || questions.empty()) {
        answer(entry.respond, {});
      } else {
        AgentEvent event{0, AgentEvent::Kind::question, kQuestionTitle,
                         encodeAgentQuestions(questions)};
        entry.input = std::move(question.input);
        changed = openEntry(std::move(event), now, std::move(entry)) || changed;
      }
    }
    // A request answered at once leaves the device's list as it was.
    if (!changed) return;
  }
  publish();
  if (!live_.empty()) startTimer();
}

void AgentBridge::hookGone(uint64_t caller, double now) {
  if (caller == 0) return;
  for (auto& [id, entry] : live_) {
    if (entry.caller != caller || !entry.respond) continue;
    closeEntry(id, {}, now);
    publish();
    return;
  }
}

void AgentBridge::handleReply(const AgentReply& reply, double now) {
  auto found = live_.find(reply.id);
  if (found == live_.end()) return;
  Live& entry = found->second;
  if (entry.event.kind == AgentEvent::Kind::question) {
    Bytes body;
    if (reply.choices && entry.input) {
      // Choices that do not fit the questions give an empty body, and the question is closed all
      // the same.
      body = answerResponse(*entry.input, *reply.choices).value_or(Bytes{});
    }
    closeEntry(reply.id, std::move(body), now);
  } else if (entry.event.kind == AgentEvent::Kind::permission && !reply.choices) {
    closeEntry(reply.id, permissionResponse(reply.allow), now);
  } else {
    // A permission reply that carries choices, or a reply to a notice or closed marker, changes
    // nothing, so an open permission keeps waiting.
    return;
  }
  publish();
}

// An entry expires once now reaches its deadline. A request opened at 1000 is closed with an empty
// body at 1110, and its marker is erased at 1116, given ticks at those times.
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
  // The next event makes a new timer through startTimer.
  if (live_.empty()) timer_.reset();
}

}  // namespace quorell
