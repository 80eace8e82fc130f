/*
 * Runs the simulator's operations over one receiver link and turns each outcome into printed text
 * and an exit code. Pairing exchanges its messages through PairingClient and leaves keys in the
 * shared identity; the other operations call requirePaired first, which builds the sealed channel
 * from those keys. Outgoing payloads then pass through seal and the link, and incoming frames
 * through take, which sorts them into a Replies value. Single requests wait for an
 * acknowledgement, listening repeats pings on a schedule, and streaming sends many frames while
 * collecting acknowledgements on the side. Wall-clock time goes into sealing, while uptime drives
 * the schedules.
 */
#include "device/device_session.hpp"

#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "device/device_frames.hpp"
#include "device/ima_adpcm_encoder.hpp"
#include "device/pairing_client.hpp"

namespace quorell::device {

namespace {

// Expects a non-negative value, as converting a negative double to an unsigned integer is
// undefined; listen tests for seconds <= 0 before calling it. The fraction of a nanosecond is cut
// off: 0.02 gives 20000000.
uint64_t nanoseconds(double seconds) { return static_cast<uint64_t>(seconds * 1e9); }
std::chrono::milliseconds milliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

std::string hexByte(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// A plain "waiting" in answer to a request: the receiver cannot take this pairing now.
bool isBusyAnswer(const Frame& frame) {
  if (frame.type != FrameType::pair) return false;
  const auto message = decodePairMessage(frame.payload);
  // An undecodable payload gives a null pointer here, so it counts as not busy.
  const auto* status = message ? std::get_if<PairComputerStatus>(&*message) : nullptr;
  return status && status->status == PairStatus::waiting;
}

}  // namespace

Pacing Pacing::system() {
  Pacing pacing;
  pacing.clock = &SystemClock::instance();
  // The clock pointer is captured by value because the local Pacing is gone once this returns.
  // Time is read again after each sleep, since the sleep may be measured by a different clock, and
  // the loop condition keeps until - now from wrapping below zero.
  pacing.sleepUntil = [clock = pacing.clock](uint64_t until) {
    for (uint64_t now = clock->uptimeNanoseconds(); now < until; now = clock->uptimeNanoseconds()) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(until - now));
    }
  };
  return pacing;
}

// The link, identity and both streams are held by reference and must outlive the session. A
// successful pair() changes the caller's identity object directly.
DeviceSession::DeviceSession(ReceiverLink& link, DeviceIdentity& identity, Pacing pacing,
                             std::ostream& out, std::ostream& err)
    : link_(link), identity_(identity), pacing_(std::move(pacing)), out_(out), err_(err) {}

RouteCode DeviceSession::linkRoute() const {
  // The lane byte is reused as the route code, so the two numberings have to stay equal.
  return static_cast<RouteCode>(laneByte(link_.kind()));
}

// Must succeed before seal or take is called, as both dereference channel_ without a check. The
// channel is built once and then reused by later operations until pair() drops it.
bool DeviceSession::requirePaired() {
  if (!identity_.keys) {
    err_ << "Устройство не сопряжено: сначала выполните «quorell-device pair».\n";
    return false;
  }
  if (!channel_) {
    channel_ =
        std::make_unique<SecureChannel>(identity_.deviceID, *identity_.keys, false, nonceClock_);
  }
  return true;
}

Frame DeviceSession::seal(FrameType type, ByteView payload) {
  // The lane byte of the current link is sealed in with the wall-clock time; take passes the same
  // lane when it opens replies.
  return channel_->seal(type, payload, laneByte(link_.kind()), now());
}

int DeviceSession::failForgotten() {
  err_ << "Приёмник забыл это устройство: сопрягите его заново («quorell-device pair»).\n";
  return kExitFailure;
}

// A known type whose payload does not decode prints nothing, while an unknown type is still
// reported by number and size.
void DeviceSession::print(const Frame& inner) {
  switch (inner.type) {
    case FrameType::ack:
      if (auto ack = decodeAck(inner.payload)) {
        out_ << "Подтверждение: статус " << hexByte(ack->status) << ", версия профилей "
             << int{ack->profilesVersion} << "\n";
      }
      return;
    case FrameType::profiles:
      if (auto list = decodeProfiles(inner.payload)) {
        out_ << "Профили (версия " << int{list->version} << ", выбран " << list->selected << "):\n";
        if (list->names.empty()) out_ << "    (нет профилей)\n";
        for (size_t i = 0; i < list->names.size(); ++i) {
          // The index is widened to a signed type so it can be compared with selected; a selection
          // outside the list simply marks no line.
          out_ << (static_cast<int64_t>(i) == list->selected ? "  * " : "    ") << i << ". "
               << list->names[i] << "\n";
        }
      }
      return;
    case FrameType::computerInfo:
      if (auto info = decodeComputerInfo(inner.payload)) {
        out_ << "Компьютер: " << info->name << ", адрес " << info->address << "\n";
      }
      return;
    case FrameType::agent:
      if (auto event = decodeAgentEvent(inner.payload)) {
        out_ << describeAgentEvent(*event);
      }
      return;
    default:
      out_ << "Кадр типа " << int{static_cast<uint8_t>(inner.type)} << " (" << inner.payload.size()
           << " байт)\n";
  }
}

// Adds to whatever replies already holds, which lets stream call it repeatedly and keep running
// totals. Nothing is printed here, so each caller decides what to show.
void DeviceSession::take(const std::vector<Frame>& frames, Replies& replies) {
  for (const Frame& frame : frames) {
    auto inner = channel_->open(frame, laneByte(link_.kind()), now());
    // Frames that do not open under the current keys are dropped silently. To the caller they look
    // like no reply, which is why a missing acknowledgement is reported as probably not being
    // paired.
    if (!inner) continue;
    if (inner->type == FrameType::pair) {
      auto message = decodePairMessage(inner->payload);
      // Other pairing messages are discarded here, and none reach replies.inner, so print never
      // sees them.
      if (message && std::holds_alternative<PairForgotten>(*message)) replies.forgotten = true;
      continue;
    }
    if (inner->type == FrameType::ack) {
      // Counted even when the payload does not decode; lastStatus then keeps its earlier value.
      ++replies.acks;
      if (auto ack = decodeAck(inner->payload)) replies.lastStatus = ack->status;
    }
    replies.inner.push_back(*inner);
  }
}

// Prints what arrived even when the request failed, since frames may have come in before the wait
// ended without an acknowledgement.
int DeviceSession::exchange(FrameType type, ByteView payload) {
  Replies replies;
  const int code = request(type, payload, replies);
  for (const Frame& inner : replies.inner) print(inner);
  return code;
}

// Expects a fresh Replies: an ack count or forgotten flag left from an earlier call would end the
// wait at once. Any acknowledgement completes the request, whatever its status byte, so kExitOk
// means answered and not necessarily carried out.
int DeviceSession::request(FrameType type, ByteView payload, Replies& replies) {
  if (!requirePaired()) return kExitFailure;
  if (!link_.send({seal(type, payload)})) {
    err_ << "Связь с приёмником потеряна: " << link_.error().value_or("") << "\n";
    return kExitFailure;
  }
  // One deadline covers the whole wait. Frames without an ack do not extend it: if some arrive
  // after 4.9 s, the next receive gets about 100 ms.
  auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  while (replies.acks == 0 && !replies.forgotten) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto frames = link_.receive(left);
    if (frames.empty()) break;
    take(frames, replies);
  }
  // Checked before the ack count, because a receiver that has forgotten the device may send no
  // ack, and pairing again is the useful advice.
  if (replies.forgotten) return failForgotten();
  if (replies.acks == 0) {
    if (link_.error()) {
      err_ << "Связь с приёмником потеряна: " << *link_.error() << "\n";
    } else {
      err_ << "Приёмник не ответил на зашифрованный кадр: устройство, видимо, не сопряжено с ним "
              "(выполните «quorell-device pair»).\n";
    }
    return kExitFailure;
  }
  return kExitOk;
}

int DeviceSession::command(RemoteCommand command, std::optional<uint8_t> value) {
  return exchange(FrameType::command, commandPayload(command, value));
}

int DeviceSession::ping(RouteCode route) { return exchange(FrameType::ping, pingPayload(route)); }

int DeviceSession::profiles() { return command(RemoteCommand::listProfiles, std::nullopt); }

int DeviceSession::agentReply(const AgentReply& reply) {
  out_ << describeAgentReply(reply) << "\n";
  return exchange(FrameType::agentReply, agentReplyPayload(reply));
}

// Each round sends a ping and treats the agent events that arrive with its reply as the full
// current set. Comparing that set with the previous one decides what is printed as new, changed or
// withdrawn, so an event missing from a single round counts as withdrawn.
int DeviceSession::listen(const ListenOptions& options) {
  if (!requirePaired()) return kExitFailure;
  std::map<uint8_t, AgentEvent> shown;
  std::set<uint8_t> answered;  // open events already answered, so each is answered once
  size_t answers = 0;
  const uint64_t start = uptime();
  out_ << "Слушаю события агента." << std::endl;
  // The time limit is tested only between rounds, so a round already begun runs to its end.
  while (options.seconds <= 0 || uptime() - start < nanoseconds(options.seconds)) {
    const uint64_t sentAt = uptime();
    Replies replies;
    if (int code = request(FrameType::ping, pingPayload(linkRoute()), replies); code != kExitOk) {
      return code;
    }
    std::map<uint8_t, AgentEvent> current;
    for (const Frame& inner : replies.inner) {
      if (inner.type != FrameType::agent) continue;
      // If one id arrives twice in a round, the later event wins.
      if (auto event = decodeAgentEvent(inner.payload)) current[event->id] = *event;
    }
    for (const auto& [id, event] : shown) {
      if (!current.count(id)) out_ << "Событие агента #" << int{id} << " снято.\n";
    }
    for (const auto& [id, event] : current) {
      auto before = shown.find(id);
      // Events equal to last round's are skipped; otherwise every ping would print the whole list
      // again.
      if (before == shown.end() || before->second != event) out_ << describeAgentEvent(event);
    }
    out_.flush();
    // An id that is no longer an open request may come back as a new one.
    std::erase_if(answered, [&current](uint8_t id) {
      auto found = current.find(id);
      return found == current.end() || (found->second.kind != AgentEvent::Kind::permission &&
                                        found->second.kind != AgentEvent::Kind::question);
    });
    // This has to follow the comparisons above, which need the old set, and the erase, which reads
    // current before it is moved from.
    shown = std::move(current);

    if (options.autoAnswer) {
      for (const auto& [id, event] : shown) {
        if (answered.count(id)) continue;
        auto reply = autoReply(event, *options.autoAnswer);
        // No automatic reply fits this event. It is not marked as answered, so the next round
        // tries it again.
        if (!reply) continue;
        answered.insert(id);
        out_ << describeAgentReply(*reply) << std::endl;
        Replies acked;
        if (int code = request(FrameType::agentReply, agentReplyPayload(*reply), acked);
            code != kExitOk) {
          return code;
        }
        // The limit counts acknowledged answers only, and the counter advances only when a limit
        // is set. Other frames in acked are dropped; the display is refreshed from the next ping.
        if (options.answers > 0 && ++answers >= options.answers) return kExitOk;
      }
    }
    // Measured from the moment of sending, so the round's own work counts towards the interval:
    // with 1 s and 0.3 s spent, the sleep is 0.7 s.
    pacing_.sleepUntil(sentAt + nanoseconds(options.pingInterval));
  }
  return kExitOk;
}

// Works in two phases. The first repeats the request until the receiver's key arrives; the second
// repeats this side's decision until the receiver's own decision arrives. Each phase has its own
// time limit, and a lost link ends either one.
int DeviceSession::pair(const PairOptions& options,
                        const std::function<bool(const DeviceIdentity&)>& save) {
  PairingClient client(identity_.deviceID, identity_.name, nonceClock_);
  const uint8_t lane = laneByte(link_.kind());
  auto linkLost = [this] {
    err_ << "Связь с приёмником потеряна: " << link_.error().value_or("") << "\n";
    return kExitFailure;
  };

  // The receiver says "waiting" while it pairs another device (or this address asked too
  // often), and stays silent while it pauses this device; either way, ask again.
  std::optional<Frame> deviceKey;
  bool toldBusy = false;
  const uint64_t requestStart = uptime();
  while (!deviceKey) {
    // With the default 60 s limit and 1 s interval, unanswered requests go out at about 0, 1, 2
    // and so on up to 59 s, and the check at 60 s gives up.
    if (uptime() - requestStart >= nanoseconds(options.requestTimeout)) {
      err_ << "Приёмник не отвечает на запрос сопряжения (занят другим устройством или не "
              "принимает).\n";
      return kExitFailure;
    }
    const uint64_t sentAt = uptime();
    if (!link_.send({client.request()})) return linkLost();
    for (const Frame& frame : link_.receive(milliseconds(options.requestInterval))) {
      // The first accepted key is kept; later frames of the same batch must not replace the answer
      // already built from it.
      if (deviceKey) continue;
      deviceKey = client.handleComputerKey(frame);
      if (!deviceKey && !toldBusy && isBusyAnswer(frame)) {
        toldBusy = true;
        out_ << "Приёмник занят сопряжением другого устройства; запрос повторяется…" << std::endl;
      }
    }
    if (link_.error()) return linkLost();
    // receive may return early with a busy answer, so the rest of the interval is slept through to
    // avoid flooding the receiver with requests.
    if (!deviceKey) pacing_.sleepUntil(sentAt + nanoseconds(options.requestInterval));
  }
  if (!link_.send({*deviceKey})) return linkLost();
  out_ << "Код: " << *client.code() << "\n";
  // Flushed at once: the user compares the code while this keeps running.
  out_ << "Компьютер: " << client.computerName().value_or("") << std::endl;

  const PairStatus decision = options.decline ? PairStatus::declined : PairStatus::accepted;
  const uint64_t decisionStart = uptime();
  // The decision is sent again every round, so a status lost on the way is made up for by the next
  // one.
  while (uptime() - decisionStart < nanoseconds(options.decisionTimeout)) {
    const uint64_t sentAt = uptime();
    if (!link_.send({client.status(decision, lane, now())})) return linkLost();
    std::optional<PairStatus> computerStatus;
    for (const Frame& frame : link_.receive(milliseconds(options.statusInterval))) {
      auto message = client.readReply(frame, lane, now());
      if (!message) continue;
      // When several statuses arrive in one batch, the last one counts.
      if (auto* status = std::get_if<PairComputerStatus>(&*message)) computerStatus = status->status;
    }
    if (link_.error()) return linkLost();
    // An empty optional equals neither status, so silence, like a waiting status, falls through to
    // the next round.
    if (computerStatus == PairStatus::declined) {
      err_ << "Сопряжение отклонено.\n";
      return kExitFailure;
    }
    if (computerStatus == PairStatus::accepted) {
      identity_.keys = *client.keys();
      identity_.macID = client.macID();
      identity_.computerName = client.computerName();
      // requirePaired keeps an existing channel, so without this reset later operations would go
      // on sealing with the old keys.
      channel_.reset();
      // The identity in memory already holds the new keys at this point; a failed save changes the
      // exit code but does not roll them back.
      if (!save(identity_)) {
        err_ << "Сопряжение завершено, но сохранить ключи не удалось.\n";
        return kExitFailure;
      }
      out_ << "Сопряжено с «" << identity_.computerName.value_or("") << "».\n";
      return kExitOk;
    }
    pacing_.sleepUntil(sentAt + nanoseconds(options.statusInterval));
  }
  err_ << "Время на подтверждение истекло.\n";
  return kExitFailure;
}

int DeviceSession::stream(std::span<const int16_t> samples, const StreamOptions& options) {
  // Cleared before the pairing check so that lastStream never shows figures from an earlier run.
  summary_ = {};
  if (!requirePaired()) return kExitFailure;
  const bool batched = options.flood && link_.kind() == LinkKind::http;
  // Batching applies only to flooding over HTTP, where one post can carry several frames. At
  // real-time pace it would hold frames back until a batch filled.
  const size_t batchLimit = batched ? kHttpBatch : 1;
  // Rounds up so the tail is sent as a shorter frame: 700 samples give (700 + 319) / 320 = 3
  // frames of 320, 320 and 60.
  const size_t frameCount = (samples.size() + kFrameSamples - 1) / kFrameSamples;
  // Lives outside the loop because the encoder carries its state from one block to the next.
  ImaAdpcmState state;
  Replies replies;
  std::vector<Frame> batch;
  const uint64_t start = uptime();
  for (size_t i = 0; i < frameCount; ++i) {
    auto chunk = samples.subspan(i * kFrameSamples,
                                 std::min(kFrameSamples, samples.size() - i * kFrameSamples));
    Bytes payload = options.adpcm ? audioAdpcmPayload(encodeImaAdpcmBlock(chunk, state))
                                  : audioPcmPayload(chunk);
    // Real-time pace follows a fixed schedule, so a late frame does not delay the rest.
    if (!options.flood)
      pacing_.sleepUntil(start + nanoseconds(static_cast<double>(i) * kFrameSeconds));
    // Sealing comes after the sleep, so a paced frame carries the time at which it is actually
    // sent.
    batch.push_back(seal(FrameType::audio, payload));
    // The second condition flushes a partial batch at the end: 25 frames with a limit of 10 go out
    // as 10, 10 and 5.
    if (batch.size() >= batchLimit || i + 1 == frameCount) {
      // A failed batch is not added to framesSent, so the wait below does not expect
      // acknowledgements for it.
      if (!link_.send(batch)) break;
      summary_.framesSent += batch.size();
      batch.clear();
    }
    // A zero timeout only picks up what has already arrived, so reading replies does not upset the
    // sending pace.
    take(link_.receive(std::chrono::milliseconds(0)), replies);
    if (replies.forgotten) break;
  }
  // Waits for the outstanding acknowledgements. The timeout applies to each receive, so a slow but
  // steady receiver is waited for, and one silent period ends the loop.
  while (replies.acks < summary_.framesSent && !replies.forgotten && !link_.error()) {
    auto frames = link_.receive(kReplyTimeout);
    if (frames.empty()) break;
    take(frames, replies);
  }
  // Includes the wait for the last acknowledgements, so the rate below is that of the whole
  // exchange: 500 frames over 2 s print 250.
  summary_.seconds = static_cast<double>(uptime() - start) / 1e9;
  summary_.acks = replies.acks;
  summary_.lastStatus = replies.lastStatus;
  for (const Frame& inner : replies.inner) {
    // Acknowledgements are left to the totals below; printing them would add a line for every
    // frame.
    if (inner.type != FrameType::ack) print(inner);
  }
  out_ << "Отправлено кадров: " << summary_.framesSent << ", подтверждений: " << summary_.acks
       << ", последний статус: " << (summary_.lastStatus ? hexByte(*summary_.lastStatus) : "—")
       << "\n";
  if (options.flood && summary_.seconds > 0) {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.0f",
                  static_cast<double>(summary_.framesSent) / summary_.seconds);
    out_ << "Скорость: " << rate << " кадров/с\n";
  }
  // The totals are printed before these failure checks, so an interrupted stream still shows how
  // far it got.
  if (replies.forgotten) return failForgotten();
  if (link_.error()) {
    err_ << "Связь с приёмником потеряна: " << *link_.error() << "\n";
    return kExitFailure;
  }
  // Missing some acknowledgements is tolerated; only a complete absence fails. An empty recording
  // sends nothing and therefore ends with kExitOk.
  if (summary_.framesSent > 0 && summary_.acks == 0) {
    err_ << "Приёмник не подтвердил ни одного кадра: устройство, видимо, не сопряжено с ним "
            "(выполните «quorell-device pair»).\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace quorell::device
