// Synchronous libpulse queries: each call takes the connection's lock, starts one operation and
// waits for it (or for the timeout, or for the connection to fail) before reading what it
// collected.
#include "platform/pulse/pulse_audio_system.hpp"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include "platform/audio_device_id.hpp"
#include "platform/pulse/pulse_context_thread.hpp"

namespace quorell {
namespace {

// Turns libpulse's callback-based introspection into plain return values: callbacks copy each
// reply into small records, and the public methods derive their answers from those copies. A query
// of the server locks, calls connected() and then asks an Impl reader such as node() or clients(),
// which searches the shared snapshot when fresh() can give one and otherwise fetches directly. The
// Impl helpers take no lock themselves, so they rely on the caller holding it. Change events raise
// a counter that beginReads() compares to decide whether an old snapshot may serve again.
constexpr auto kReconnectPause = std::chrono::seconds(1);

// Owns copies of the strings, because libpulse's info structures are valid only during the
// callback. An index is unique only within its kind, so the two belong together.
struct Node {
  AudioNodeKind kind = AudioNodeKind::sink;
  uint32_t index = 0;
  std::string name;
  std::string description;
  int64_t channels = 0;
  uint32_t rate = 0;
  // True only in the running state; an idle or suspended node counts as not running.
  bool running = false;
  // Can be true while monitorOf is still PA_INVALID_INDEX, so it does not prove that the sink is
  // known.
  bool monitor = false;
  uint32_t monitorOf = PA_INVALID_INDEX;  // the sink a monitor source listens to
  std::string bus;
  std::string formFactor;
  // PA_INVALID_INDEX when no module owns the node, which moduleOwning() reports as nullopt.
  uint32_t ownerModule = PA_INVALID_INDEX;

  // Packs kind and index into the one number callers hold; audioNodeOf() takes it apart again in
  // node() and fetchNode().
  uint32_t id() const { return audioDeviceID({kind, index}); }
};

// Missing properties are empty strings, and the process IDs stay text until parsePid() reads them.
// collectClient() fills the members by position, so a reordering here must be repeated there:
// swapped strings would still compile.
struct Client {
  uint32_t index = 0;
  std::string pid;
  std::string applicationID;
  std::string binary;
  std::string name;
  std::string portalAppID;
  // PipeWire's record of the peer's credentials; a sandboxed program's own application.process.id
  // counts in its sandbox's process namespace.
  std::string securePid;
};

// Pipewire's own keys, which libpulse has no names for.
constexpr const char* kSecurePidKey = "pipewire.sec.pid";
constexpr const char* kPortalAppIDKey = "pipewire.access.portal.app_id";

// Accepts only a whole positive number: "1234" gives 1234, while "12a" stops before the end, ""
// has no digits, "0" is not positive and 2147483648 overflows, so these all give nullopt.
std::optional<int32_t> parsePid(const std::string& text) {
  int32_t pid = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, pid);
  if (parsed.ec != std::errc() || parsed.ptr != end || pid <= 0) return std::nullopt;
  return pid;
}

// One recording stream. Corked means paused: the stream exists but takes no samples. Filled by
// position in collectSourceOutput().
struct SourceOutput {
  uint32_t client = PA_INVALID_INDEX;
  uint32_t source = PA_INVALID_INDEX;
  bool corked = false;
};

// Receives a list query's replies. It is a local of the fetching function and libpulse holds its
// address, so no callback may run once finish() has returned, even after a timeout. An error
// reported through the callback lands in `failed`, apart from the result of the wait.
template <typename T>
struct Collected {
  std::vector<T> items;
  bool failed = false;
};

// Turns a null list, a missing key and a value that is not text into "", since building a
// std::string from a null pointer is undefined.
std::string property(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

// Leaves monitor and monitorOf at their defaults, as only a source can listen to a sink.
Node nodeOf(const pa_sink_info& info) {
  Node node;
  node.kind = AudioNodeKind::sink;
  node.index = info.index;
  node.name = info.name ? info.name : "";
  node.description = info.description ? info.description : "";
  node.channels = info.sample_spec.channels;
  node.rate = info.sample_spec.rate;
  node.running = info.state == PA_SINK_RUNNING;
  node.bus = property(info.proplist, "device.bus");
  node.formFactor = property(info.proplist, "device.form_factor");
  node.ownerModule = info.owner_module;
  return node;
}

Node nodeOf(const pa_source_info& info) {
  Node node;
  node.kind = AudioNodeKind::source;
  node.index = info.index;
  node.name = info.name ? info.name : "";
  node.description = info.description ? info.description : "";
  node.channels = info.sample_spec.channels;
  node.rate = info.sample_spec.rate;
  node.running = info.state == PA_SOURCE_RUNNING;
  node.monitorOf = info.monitor_of_sink;
  // Either sign is enough: a source with no monitored sink still counts as a monitor when its
  // device.class says so.
  node.monitor = info.monitor_of_sink != PA_INVALID_INDEX ||
                 property(info.proplist, "device.class") == "monitor";
  node.bus = property(info.proplist, "device.bus");
  node.formFactor = property(info.proplist, "device.form_factor");
  node.ownerModule = info.owner_module;
  return node;
}

// libpulse calls this with eol 0 for each item, then once with a positive eol and no item, or with
// a negative eol on an error. Info selects the matching nodeOf() overload.
template <typename Info>
void collectNode(pa_context*, const Info* info, int eol, void* data) {
  auto* out = static_cast<Collected<Node>*>(data);
  if (eol < 0) out->failed = true;
  if (eol == 0 && info != nullptr) out->items.push_back(nodeOf(*info));
}

void collectClient(pa_context*, const pa_client_info* info, int eol, void* data) {
  auto* out = static_cast<Collected<Client>*>(data);
  if (eol < 0) out->failed = true;
  // The closing call carries no client, so it must leave before info is read.
  if (eol != 0 || info == nullptr) return;
  out->items.push_back({info->index, property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID),
                        property(info->proplist, PA_PROP_APPLICATION_ID),
                        property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                        property(info->proplist, PA_PROP_APPLICATION_NAME),
                        property(info->proplist, kPortalAppIDKey),
                        property(info->proplist, kSecurePidKey)});
}

void collectSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  auto* out = static_cast<Collected<SourceOutput>*>(data);
  if (eol < 0) out->failed = true;
  if (eol != 0 || info == nullptr) return;
  out->items.push_back({info->client, info->source, info->corked != 0});
}

struct ServerInfo {
  std::string serverName;
  std::string defaultSource;
  bool answered = false;
};

// There is a single reply and no eol here: a null info is the failure, and `answered` then stays
// false for fetchServer() to see.
void collectServer(pa_context*, const pa_server_info* info, void* data) {
  auto* out = static_cast<ServerInfo*>(data);
  if (info == nullptr) return;
  out->answered = true;
  out->serverName = info->server_name ? info->server_name : "";
  out->defaultSource = info->default_source_name ? info->default_source_name : "";
}

// Callers start the flag at false, so a refusal and a reply that never came look the same to them.
void collectSuccess(pa_context*, int success, void* data) {
  *static_cast<bool*>(data) = success != 0;
}

// A module that failed to load arrives as PA_INVALID_INDEX, the same value loadModule() starts
// from.
void collectIndex(pa_context*, uint32_t index, void* data) {
  *static_cast<uint32_t*>(data) = index;
}

}  // namespace

struct PulseAudioSystem::Impl {
  // Members are constructed before this body runs, so an event can be counted as soon as it
  // arrives. The callback keeps `this`, which ties it to the Impl's address; the owning unique_ptr
  // keeps that address stable.
  explicit Impl(double timeoutSeconds) : timeout(timeoutSeconds) {
    // Change events: counted, so that a snapshot knows whether the server changed since it was
    // taken.
    connection.watch(
        static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CLIENT |
            PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER),
        [this] { ++changes; });
  }

  // In seconds, and applied to each operation rather than to a whole public call: taking a
  // snapshot can wait five times as long as a single query.
  const double timeout;

  // Everything the queries read, fetched in five round trips and reused within a read batch.
  struct Snapshot {
    std::vector<Node> sinks;
    std::vector<Node> sources;
    std::vector<Client> clients;
    std::vector<SourceOutput> outputs;
    ServerInfo server;
  };
  // A count, not a flag, so that nested batches and batches of several threads share one snapshot.
  // Only the step from 0 to 1 checks its age, and only the step back to 0 may drop it.
  int batches = 0;  // open read batches
  std::optional<Snapshot> snapshot;
  // A plain integer is enough, since a threaded mainloop runs its callbacks with the same lock
  // held that the readers take.
  uint64_t changes = 0;
  // The value of `changes` when the snapshot's fetch began; while both are equal the snapshot is
  // current.
  uint64_t snapshotChanges = 0;
  // Counts attempts, so a fetch that ends without a usable snapshot is included.
  uint64_t fetched = 0;
  // Last, so that it goes first: no change event can arrive once the counters are gone.
  PulseContextThread connection{PulseContextThread::OnDemand{"quorell-pulse"}};

  // Holds the mainloop lock, which every libpulse call from outside the loop needs.
  using Lock = PulseContextThread::Lock;

  // Drops the snapshot when it goes; declared after a Lock, it goes while the lock is held.
  class DropSnapshot {
   public:
    explicit DropSnapshot(Impl& impl) : impl_(impl) {}
    // Runs on every return path, failed writes included, because a request that timed out may
    // still have taken effect.
    ~DropSnapshot() { impl_.snapshot.reset(); }
    DropSnapshot(const DropSnapshot&) = delete;
    DropSnapshot& operator=(const DropSnapshot&) = delete;

   private:
    Impl& impl_;
  };

  pa_context* context() const { return connection.context(); }

  // A ready connection (lock held), connecting first when there is none. A connection that is
  // not ready between calls is gone, and so is whatever was read through it.
  bool connected() {
    if (connection.ready()) return true;
    // Indexes are handed out by the running server, so after a restart an old record could match a
    // different device or client.
    snapshot.reset();
    return connection.reconnect(timeout, kReconnectPause);
  }

  // Waits for an operation to finish; false when it failed, timed out or the server went away.
  bool finish(pa_operation* operation) { return connection.await(operation, timeout); }

  // Asks the server directly, past the snapshot. An empty list is a valid answer, and nullopt
  // means the query failed. The callback gets `out` as void*, so the compiler cannot check that
  // its type fits the callback.
  std::optional<std::vector<Node>> fetchNodes(AudioNodeKind kind) {
    Collected<Node> out;
    pa_operation* operation =
        kind == AudioNodeKind::sink
            ? pa_context_get_sink_info_list(context(), &collectNode<pa_sink_info>, &out)
            : pa_context_get_source_info_list(context(), &collectNode<pa_source_info>, &out);
    if (!finish(operation) || out.failed) return std::nullopt;
    return out.items;
  }

  std::optional<Node> fetchNode(uint32_t id) {
    const auto address = audioNodeOf(id);
    // An ID that does not decode to a node is refused before a round trip is spent on it.
    if (!address) return std::nullopt;
    Collected<Node> out;
    pa_operation* operation =
        address->kind == AudioNodeKind::sink
            ? pa_context_get_sink_info_by_index(context(), address->index,
                                                &collectNode<pa_sink_info>, &out)
            : pa_context_get_source_info_by_index(context(), address->index,
                                                  &collectNode<pa_source_info>, &out);
    if (!finish(operation) || out.failed || out.items.empty()) return std::nullopt;
    return out.items.front();
  }

  // Sinks and sources share one namespace in the server, so at most one of the two answers.
  std::optional<Node> fetchNodeByName(const std::string& name) {
    if (name.empty()) return std::nullopt;
    for (const auto kind : {AudioNodeKind::sink, AudioNodeKind::source}) {
      Collected<Node> out;
      pa_operation* operation =
          kind == AudioNodeKind::sink
              ? pa_context_get_sink_info_by_name(context(), name.c_str(),
                                                 &collectNode<pa_sink_info>, &out)
              : pa_context_get_source_info_by_name(context(), name.c_str(),
                                                   &collectNode<pa_source_info>, &out);
      if (finish(operation) && !out.failed && !out.items.empty()) return out.items.front();
      // Failing to find a sink is normal for a source's name, so the loop goes on; with the
      // connection gone, the second query could not succeed either.
      if (!connection.ready()) return std::nullopt;
    }
    return std::nullopt;
  }

  // Used outside a batch. An unknown index ends as an error or an empty list, and both become
  // nullopt.
  std::optional<Client> fetchClient(uint32_t index) {
    Collected<Client> out;
    if (!finish(pa_context_get_client_info(context(), index, &collectClient, &out)) || out.failed ||
        out.items.empty()) {
      return std::nullopt;
    }
    return out.items.front();
  }

  std::optional<std::vector<Client>> fetchClients() {
    Collected<Client> out;
    if (!finish(pa_context_get_client_info_list(context(), &collectClient, &out)) || out.failed) {
      return std::nullopt;
    }
    return out.items;
  }

  // Returns the streams of all clients; recordingsOf() picks out those of one.
  std::optional<std::vector<SourceOutput>> fetchOutputs() {
    Collected<SourceOutput> out;
    if (!finish(pa_context_get_source_output_info_list(context(), &collectSourceOutput, &out)) ||
        out.failed) {
      return std::nullopt;
    }
    return out.items;
  }

  std::optional<ServerInfo> fetchServer() {
    ServerInfo out;
    if (!finish(pa_context_get_server_info(context(), &collectServer, &out)) || !out.answered) {
      return std::nullopt;
    }
    return out;
  }

  // The batch's snapshot (lock held), taken at its first read; null outside a batch or when the
  // server did not answer every part of it.
  const Snapshot* fresh() {
    // Null sends the caller to its own fetch function, so a single question outside a batch costs
    // only the query it needs.
    if (batches == 0) return nullptr;
    // Returned even when changes have been reported since, so that all answers within one batch
    // agree with each other.
    if (snapshot) return &*snapshot;
    // Must be read before the first fetch. If it is 7 and an event makes the counter 8 while
    // clients are being listed, snapshotChanges becomes 7, and the next outermost beginReads()
    // sees 7 against 8 and drops the snapshot.
    const uint64_t changesBefore = changes;
    ++fetched;
    auto sinks = fetchNodes(AudioNodeKind::sink);
    auto sources = fetchNodes(AudioNodeKind::source);
    auto clientList = fetchClients();
    auto outputs = fetchOutputs();
    auto info = fetchServer();
    // All or nothing: a partial snapshot would make missing parts look like absent devices. The
    // snapshot stays unset, so the caller fetches its own part and the batch's next read tries all
    // five again.
    if (!sinks || !sources || !clientList || !outputs || !info) return nullptr;
    snapshot = Snapshot{std::move(*sinks), std::move(*sources), std::move(*clientList),
                        std::move(*outputs), std::move(*info)};
    // A change reported while the parts were fetched may be missing from them.
    snapshotChanges = changesBefore;
    // The pointer holds only until the snapshot is reset, so it must not be kept beyond the lock.
    return &*snapshot;
  }

  // Returns a copy, which stays valid when the snapshot is dropped.
  std::optional<std::vector<Node>> nodes(AudioNodeKind kind) {
    if (const Snapshot* cached = fresh()) {
      return kind == AudioNodeKind::sink ? cached->sinks : cached->sources;
    }
    return fetchNodes(kind);
  }

  // Within a batch the snapshot's answer is final: a device that appeared after it was taken gives
  // nullopt, without asking the server.
  std::optional<Node> node(uint32_t id) {
    const Snapshot* cached = fresh();
    if (!cached) return fetchNode(id);
    const auto address = audioNodeOf(id);
    if (!address) return std::nullopt;
    const auto& list = address->kind == AudioNodeKind::sink ? cached->sinks : cached->sources;
    for (const Node& candidate : list) {
      if (candidate.index == address->index) return candidate;
    }
    return std::nullopt;
  }

  std::optional<Node> nodeByName(const std::string& name) {
    const Snapshot* cached = fresh();
    if (!cached) return fetchNodeByName(name);
    if (name.empty()) return std::nullopt;
    // Sinks before sources, the same order as fetchNodeByName(), so both paths choose alike.
    for (const auto* list : {&cached->sinks, &cached->sources}) {
      for (const Node& candidate : *list) {
        if (candidate.name == name) return candidate;
      }
    }
    return std::nullopt;
  }

  std::optional<Client> client(uint32_t index) {
    const Snapshot* cached = fresh();
    if (!cached) return fetchClient(index);
    for (const Client& candidate : cached->clients) {
      if (candidate.index == index) return candidate;
    }
    return std::nullopt;
  }

  std::optional<std::vector<Client>> clients() {
    if (const Snapshot* cached = fresh()) return cached->clients;
    return fetchClients();
  }

  // The recording streams of one client, or nullopt when the client is gone or unreadable.
  std::optional<std::vector<SourceOutput>> recordingsOf(uint32_t process) {
    // Tells a client without recordings, which gets an empty list, from one that is gone, which
    // gets nullopt.
    if (!client(process)) return std::nullopt;
    const Snapshot* cached = fresh();
    std::optional<std::vector<SourceOutput>> outputs =
        cached ? std::optional(cached->outputs) : fetchOutputs();
    if (!outputs) return std::nullopt;
    // Filters a copy, so the snapshot keeps every client's streams. With streams of clients 5, 9
    // and 5, asking for 5 leaves two.
    std::erase_if(*outputs, [&](const SourceOutput& output) { return output.client != process; });
    return outputs;
  }

  std::optional<ServerInfo> server() {
    if (const Snapshot* cached = fresh()) return cached->server;
    return fetchServer();
  }
};

// Raises a zero or negative timeout to 0.001 s; 2.0 passes unchanged.
PulseAudioSystem::PulseAudioSystem(double timeoutSeconds)
    : impl_(std::make_unique<Impl>(std::max(timeoutSeconds, 0.001))) {}

// Defined here because unique_ptr can destroy Impl only where its definition is known.
PulseAudioSystem::~PulseAudioSystem() = default;

// Fetches nothing itself: the first read does, so a batch without reads costs no query. A nested
// call leaves the snapshot alone. Without a subscription the counter proves nothing, so an old
// snapshot is then dropped.
void PulseAudioSystem::beginReads() {
  Impl::Lock lock(impl_->connection);
  // A kept snapshot serves the new batch only when the server reported nothing since.
  if (impl_->batches++ == 0 && (!impl_->connection.watching() || !impl_->connection.ready() ||
                                impl_->snapshotChanges != impl_->changes)) {
    impl_->snapshot.reset();
  }
}

void PulseAudioSystem::endReads() {
  Impl::Lock lock(impl_->connection);
  // A surplus call is ignored instead of taking the count below zero. With change events the
  // snapshot outlives the batch, for the next beginReads() to judge.
  if (impl_->batches > 0 && --impl_->batches == 0 && !impl_->connection.watching())
    impl_->snapshot.reset();
}

uint64_t PulseAudioSystem::snapshotsFetched() const {
  Impl::Lock lock(impl_->connection);
  return impl_->fetched;
}

std::vector<uint32_t> PulseAudioSystem::devices() const {
  Impl::Lock lock(impl_->connection);
  std::vector<uint32_t> ids;
  if (!impl_->connected()) return ids;
  const auto sinks = impl_->nodes(AudioNodeKind::sink);
  const auto sources = impl_->nodes(AudioNodeKind::source);
  // If either list is missing the result is empty, not half a list that would look as though
  // devices had been unplugged.
  if (!sinks || !sources) return ids;
  for (const auto& sink : *sinks) ids.push_back(sink.id());
  for (const auto& source : *sources) {
    if (!source.monitor) ids.push_back(source.id());
  }
  return ids;
}

// Gives the server's description, meant for people; uid() gives the server's own name for the
// device. A missing description comes back as an empty string, not nullopt.
std::optional<std::string> PulseAudioSystem::name(uint32_t device) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto node = impl_->node(device);
  if (!node) return std::nullopt;
  return node->description;
}

std::optional<std::string> PulseAudioSystem::uid(uint32_t device) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto node = impl_->node(device);
  // An empty name could not be found again by deviceForUID(), so it is not handed out.
  if (!node || node->name.empty()) return std::nullopt;
  return node->name;
}

// Searches monitor sources too, so it can return an ID that devices() does not list.
std::optional<uint32_t> PulseAudioSystem::deviceForUID(const std::string& uid) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto node = impl_->nodeByName(uid);
  if (!node) return std::nullopt;
  return node->id();
}

// The direction a node does not serve counts 0. A stereo sink gives 2 for output and 0 for input,
// a mono microphone 0 and 1, and a monitor source 0 for both.
std::optional<int64_t> PulseAudioSystem::channels(uint32_t device, AudioScope scope) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto node = impl_->node(device);
  if (!node) return std::nullopt;
  const bool output = node->kind == AudioNodeKind::sink;
  if (scope == AudioScope::output) return output ? node->channels : 0;
  return output || node->monitor ? 0 : node->channels;
}

std::optional<uint32_t> PulseAudioSystem::defaultInput() const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto server = impl_->server();
  if (!server || server->defaultSource.empty()) return std::nullopt;
  const auto node = impl_->nodeByName(server->defaultSource);
  // The server names its default source, and nodeByName() also looks through sinks, hence the
  // check of the kind. A monitor set as default is still returned.
  if (!node || node->kind != AudioNodeKind::source) return std::nullopt;
  return node->id();
}

bool PulseAudioSystem::setDefaultInput(uint32_t device) {
  Impl::Lock lock(impl_->connection);
  // Whatever this changes shows in the next read: the snapshot goes when the lock does.
  Impl::DropSnapshot drop(*impl_);
  const auto address = audioNodeOf(device);
  if (!address || address->kind != AudioNodeKind::source || !impl_->connected()) return false;
  // The request takes the source's name, not its index, so the node has to be looked up first.
  const auto node = impl_->node(device);
  if (!node) return false;
  bool success = false;
  return impl_->finish(pa_context_set_default_source(impl_->context(), node->name.c_str(),
                                                     &collectSuccess, &success)) &&
         success;
}

// A PCI card counts as built in even without a form factor. A node with neither property gives
// false; nullopt is kept for a node that could not be read.
std::optional<bool> PulseAudioSystem::isBuiltIn(uint32_t device) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto node = impl_->node(device);
  if (!node) return std::nullopt;
  return node->formFactor == "internal" || node->bus == "pci";
}

std::optional<bool> PulseAudioSystem::isRunningSomewhere(uint32_t device) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto node = impl_->node(device);
  if (!node) return std::nullopt;
  return node->running;
}

std::optional<double> PulseAudioSystem::nominalSampleRate(uint32_t device) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto node = impl_->node(device);
  if (!node) return std::nullopt;
  return static_cast<double>(node->rate);
}

// Lists every client, whether it records or not. These are the server's client indexes, not
// process IDs; processID() translates them.
std::vector<uint32_t> PulseAudioSystem::processes() const {
  Impl::Lock lock(impl_->connection);
  std::vector<uint32_t> ids;
  if (!impl_->connected()) return ids;
  if (const auto clients = impl_->clients()) {
    for (const auto& client : *clients) ids.push_back(client.index);
  }
  return ids;
}

// Uses the ID the client states about itself, whereas clientIdentity() prefers the one PipeWire
// recorded.
std::optional<int32_t> PulseAudioSystem::processID(uint32_t process) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto client = impl_->client(process);
  if (!client) return std::nullopt;
  return parsePid(client->pid);
}

// One uncorked stream is enough. A client with no streams, or only corked ones, gives false.
std::optional<bool> PulseAudioSystem::isRunningInput(uint32_t process) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto recordings = impl_->recordingsOf(process);
  if (!recordings) return std::nullopt;
  return std::any_of(recordings->begin(), recordings->end(),
                     [](const SourceOutput& output) { return !output.corked; });
}

// Corked streams count here, unlike in isRunningInput(), so a paused program still shows its
// devices.
std::optional<std::vector<uint32_t>> PulseAudioSystem::inputDevices(uint32_t process) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto recordings = impl_->recordingsOf(process);
  if (!recordings) return std::nullopt;
  std::vector<uint32_t> ids;
  for (const auto& output : *recordings) {
    if (output.source == PA_INVALID_INDEX) continue;
    // Monitors are not listed as devices: a program recording a sink's monitor records what
    // plays into that sink (a loopback device), so it counts as recording from the sink.
    uint32_t id = audioDeviceID({AudioNodeKind::source, output.source});
    const auto source = impl_->node(id);
    // If the source cannot be looked up, its own ID is kept rather than the stream being left out.
    if (source && source->monitorOf != PA_INVALID_INDEX) {
      id = audioDeviceID({AudioNodeKind::sink, source->monitorOf});
    }
    // Keeps each device once, in order of first use: streams on source 4, on the monitor of sink 2
    // and again on source 4 give two IDs.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

std::optional<std::string> PulseAudioSystem::applicationID(uint32_t process) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto client = impl_->client(process);
  if (!client) return std::nullopt;
  // Falls back to the executable's name when the client states no application ID; nullopt when it
  // states neither.
  if (!client->applicationID.empty()) return client->applicationID;
  if (!client->binary.empty()) return client->binary;
  return std::nullopt;
}

std::optional<AudioClientIdentity> PulseAudioSystem::clientIdentity(uint32_t process) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto client = impl_->client(process);
  if (!client) return std::nullopt;
  AudioClientIdentity identity;
  identity.processID = parsePid(client->securePid);
  // Reached when PipeWire's record is missing or unparsable, leaving the client's own statement as
  // the only source.
  if (!identity.processID) identity.processID = parsePid(client->pid);
  identity.applicationID = client->applicationID;
  identity.applicationName = client->name;
  identity.processBinary = client->binary;
  identity.portalAppID = client->portalAppID;
  return identity;
}

// Answers none both when no connection can be made and when the server does not reply.
SoundServer::Kind PulseAudioSystem::kind() const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return Kind::none;
  const auto server = impl_->server();
  if (!server) return Kind::none;
  // pipewire-pulse calls itself "PulseAudio (on PipeWire x.y.z)".
  return server->serverName.find("PipeWire") != std::string::npos ? Kind::pipewire
                                                                  : Kind::pulseaudio;
}

// The returned index is what unloadModule() takes.
std::optional<uint32_t> PulseAudioSystem::loadModule(const std::string& name,
                                                     const std::string& arguments) {
  Impl::Lock lock(impl_->connection);
  // Whatever this changes shows in the next read: the snapshot goes when the lock does.
  Impl::DropSnapshot drop(*impl_);
  if (!impl_->connected()) return std::nullopt;
  uint32_t index = PA_INVALID_INDEX;
  if (!impl_->finish(pa_context_load_module(impl_->context(), name.c_str(), arguments.c_str(),
                                            &collectIndex, &index)) ||
      index == PA_INVALID_INDEX) {
    return std::nullopt;
  }
  return index;
}

bool PulseAudioSystem::unloadModule(uint32_t module) {
  Impl::Lock lock(impl_->connection);
  // Whatever this changes shows in the next read: the snapshot goes when the lock does.
  Impl::DropSnapshot drop(*impl_);
  if (!impl_->connected()) return false;
  bool success = false;
  // The wait tells only that the request finished; the flag tells whether the server accepted it.
  return impl_->finish(
             pa_context_unload_module(impl_->context(), module, &collectSuccess, &success)) &&
         success;
}

// Takes the server's name for the device, as uid() returns it, not the description.
std::optional<uint32_t> PulseAudioSystem::moduleOwning(const std::string& deviceName) const {
  Impl::Lock lock(impl_->connection);
  if (!impl_->connected()) return std::nullopt;
  const auto node = impl_->nodeByName(deviceName);
  if (!node || node->ownerModule == PA_INVALID_INDEX) return std::nullopt;
  return node->ownerModule;
}

}  // namespace quorell
