// The in-memory sound server's bookkeeping.
#include "platform/doubles/memory_audio_system.hpp"

#include <algorithm>
#include <sstream>

namespace quorell {
namespace {

// The value of `key=` among space-separated module arguments.
std::optional<std::string> argument(const std::string& arguments, const std::string& key) {
  // For "sink_name=desk rate=48000" and the key "sink_name", the first word starts with
  // "sink_name=", and the text from position 10 on is "desk". The key must begin the word, the
  // first match wins, and a value ends at its first space.
  std::istringstream words(arguments);
  std::string word;
  while (words >> word) {
    if (word.rfind(key + "=", 0) == 0) return word.substr(key.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

void MemoryAudioSystem::addDevice(MemoryAudioDevice device) {
  std::lock_guard guard(lock_);
  devices_.push_back(std::move(device));
}

void MemoryAudioSystem::removeDevice(uint32_t id) {
  std::lock_guard guard(lock_);
  std::erase_if(devices_, [&](const auto& device) { return device.id == id; });
  // A removed device cannot stay the default input. No other device takes its place; the default
  // becomes empty.
  if (defaultInput_ == id) defaultInput_.reset();
}

void MemoryAudioSystem::addProcess(MemoryAudioProcess process) {
  std::lock_guard guard(lock_);
  processes_.push_back(std::move(process));
}

void MemoryAudioSystem::removeProcess(uint32_t id) {
  std::lock_guard guard(lock_);
  std::erase_if(processes_, [&](const auto& process) { return process.id == id; });
}

// Changes the default as if from outside: the call is not recorded in defaultInputRequests_, a
// refusal does not apply, and the id is not checked against the devices.
void MemoryAudioSystem::setDefaultInputDirectly(std::optional<uint32_t> device) {
  std::lock_guard guard(lock_);
  defaultInput_ = device;
}

void MemoryAudioSystem::setRefusesDefaultInput(bool refuses) {
  std::lock_guard guard(lock_);
  refusesDefaultInput_ = refuses;
}

// Hides the contents without deleting them: queries answer with nothing while this is set, and the
// same devices and processes return once it is cleared.
void MemoryAudioSystem::setUnreachable(bool unreachable) {
  std::lock_guard guard(lock_);
  unreachable_ = unreachable;
}

void MemoryAudioSystem::setKind(Kind kind) {
  std::lock_guard guard(lock_);
  kind_ = kind;
}

std::vector<uint32_t> MemoryAudioSystem::defaultInputRequests() const {
  std::lock_guard guard(lock_);
  return defaultInputRequests_;
}

std::vector<std::string> MemoryAudioSystem::loadedModules() const {
  std::lock_guard guard(lock_);
  return loadedModules_;
}

std::vector<uint32_t> MemoryAudioSystem::unloadedModules() const {
  std::lock_guard guard(lock_);
  return unloadedModules_;
}

// Takes no lock: the caller must hold lock_ and keep it while using the pointer, which refers into
// devices_ and is invalidated when that vector changes. An unreachable server finds nothing, so
// the callers need no test of their own for it.
const MemoryAudioDevice* MemoryAudioSystem::find(uint32_t id) const {
  if (unreachable_) return nullptr;
  auto it =
      std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == id; });
  return it == devices_.end() ? nullptr : &*it;
}

// The same terms as find: call it with lock_ held and do not keep the pointer beyond it.
const MemoryAudioProcess* MemoryAudioSystem::findProcess(uint32_t id) const {
  if (unreachable_) return nullptr;
  auto it =
      std::find_if(processes_.begin(), processes_.end(), [&](const auto& p) { return p.id == id; });
  return it == processes_.end() ? nullptr : &*it;
}

std::vector<uint32_t> MemoryAudioSystem::devices() const {
  std::lock_guard guard(lock_);
  std::vector<uint32_t> ids;
  if (unreachable_) return ids;
  for (const auto& device : devices_) ids.push_back(device.id);
  return ids;
}

std::optional<std::string> MemoryAudioSystem::name(uint32_t device) const {
  std::lock_guard guard(lock_);
  const auto* found = find(device);
  // nullopt covers both an unknown device and a known one that has no name.
  return found ? found->name : std::nullopt;
}

std::optional<std::string> MemoryAudioSystem::uid(uint32_t device) const {
  std::lock_guard guard(lock_);
  const auto* found = find(device);
  return found ? found->uid : std::nullopt;
}

std::optional<uint32_t> MemoryAudioSystem::deviceForUID(const std::string& uid) const {
  std::lock_guard guard(lock_);
  if (unreachable_) return std::nullopt;
  for (const auto& device : devices_) {
    // A device without a uid never matches, not even an empty text. If several share a uid, the
    // one added first is returned.
    if (device.uid == uid) return device.id;
  }
  return std::nullopt;
}

std::optional<int64_t> MemoryAudioSystem::channels(uint32_t device, AudioScope scope) const {
  std::lock_guard guard(lock_);
  const auto* found = find(device);
  if (!found) return std::nullopt;
  return scope == AudioScope::input ? found->inputChannels : found->outputChannels;
}

std::optional<uint32_t> MemoryAudioSystem::defaultInput() const {
  std::lock_guard guard(lock_);
  if (unreachable_) return std::nullopt;
  return defaultInput_;
}

// The request is recorded before it is judged, so defaultInputRequests also shows those that were
// refused, named an unknown device or came while the server was unreachable.
bool MemoryAudioSystem::setDefaultInput(uint32_t device) {
  std::lock_guard guard(lock_);
  defaultInputRequests_.push_back(device);
  if (refusesDefaultInput_ || !find(device)) return false;
  defaultInput_ = device;
  return true;
}

std::optional<bool> MemoryAudioSystem::isBuiltIn(uint32_t device) const {
  std::lock_guard guard(lock_);
  const auto* found = find(device);
  return found ? std::optional<bool>(found->builtIn) : std::nullopt;
}

std::optional<bool> MemoryAudioSystem::isRunningSomewhere(uint32_t device) const {
  std::lock_guard guard(lock_);
  const auto* found = find(device);
  // Wrapped explicitly so that a known idle device gives false and an unknown one gives nullopt.
  return found ? std::optional<bool>(found->running) : std::nullopt;
}

std::optional<double> MemoryAudioSystem::nominalSampleRate(uint32_t device) const {
  std::lock_guard guard(lock_);
  const auto* found = find(device);
  return found ? std::optional<double>(found->sampleRate) : std::nullopt;
}

std::vector<uint32_t> MemoryAudioSystem::processes() const {
  std::lock_guard guard(lock_);
  std::vector<uint32_t> ids;
  if (unreachable_) return ids;
  for (const auto& process : processes_) ids.push_back(process.id);
  return ids;
}

std::optional<int32_t> MemoryAudioSystem::processID(uint32_t process) const {
  std::lock_guard guard(lock_);
  const auto* found = findProcess(process);
  // An unknown process and a known one without a pid look the same here.
  return found ? found->pid : std::nullopt;
}

std::optional<bool> MemoryAudioSystem::isRunningInput(uint32_t process) const {
  std::lock_guard guard(lock_);
  const auto* found = findProcess(process);
  return found ? std::optional<bool>(found->runningInput) : std::nullopt;
}

std::optional<std::vector<uint32_t>> MemoryAudioSystem::inputDevices(uint32_t process) const {
  std::lock_guard guard(lock_);
  const auto* found = findProcess(process);
  // A known process that uses no device gives an empty list; nullopt is kept for an unknown
  // process or an unreachable server.
  return found ? std::optional(found->inputDevices) : std::nullopt;
}

std::optional<std::string> MemoryAudioSystem::applicationID(uint32_t process) const {
  std::lock_guard guard(lock_);
  const auto* found = findProcess(process);
  return found ? found->applicationID : std::nullopt;
}

std::optional<AudioClientIdentity> MemoryAudioSystem::clientIdentity(uint32_t process) const {
  std::lock_guard guard(lock_);
  const auto* found = findProcess(process);
  if (!found) return std::nullopt;
  // A missing application id becomes an empty text here, while applicationID() reports it as
  // nullopt.
  return AudioClientIdentity{found->pid, found->applicationID.value_or(""),
                             found->applicationName, found->processBinary, found->portalAppID};
}

SoundServer::Kind MemoryAudioSystem::kind() const {
  std::lock_guard guard(lock_);
  // The configured kind is kept and shows again when the server is reachable.
  return unreachable_ ? Kind::none : kind_;
}

// Imitates two modules, each of which creates one device, and returns the new module's number. The
// device then shows up in the ordinary queries until unloadModule or removeDevice takes it away.
std::optional<uint32_t> MemoryAudioSystem::loadModule(const std::string& name,
                                                      const std::string& arguments) {
  std::lock_guard guard(lock_);
  if (unreachable_) return std::nullopt;
  // Recorded before the name and arguments are checked, so a load that fails below is still
  // listed. One tried while the server is unreachable is not.
  loadedModules_.push_back(name + " " + arguments);
  MemoryAudioDevice device;
  if (name == "module-null-sink") {
    device.uid = argument(arguments, "sink_name");
    device.outputChannels = 1;
  } else if (name == "module-remap-source") {
    device.uid = argument(arguments, "source_name");
    device.inputChannels = 1;
  } else {
    return std::nullopt;
  }
  // Without the name argument no device is made, and no device or module number is used up.
  if (!device.uid) return std::nullopt;
  // Name and uid are the same for a loaded device, so "sink_name=desk" can be found under "desk"
  // by deviceForUID and moduleOwning alike.
  device.name = device.uid;
  // Device and module numbers come from separate counters, so a module's number must not be used
  // as its device's id.
  device.id = nextDevice_++;
  device.module = nextModule_++;
  devices_.push_back(device);
  return device.module;
}

bool MemoryAudioSystem::unloadModule(uint32_t module) {
  std::lock_guard guard(lock_);
  if (unreachable_) return false;
  // Recorded even if no device belongs to the module; the result tells whether one was removed.
  unloadedModules_.push_back(module);
  return std::erase_if(devices_, [&](const auto& device) { return device.module == module; }) > 0;
}

std::optional<uint32_t> MemoryAudioSystem::moduleOwning(const std::string& deviceName) const {
  std::lock_guard guard(lock_);
  if (unreachable_) return std::nullopt;
  for (const auto& device : devices_) {
    // Compares the uid, not the display name, which can differ for devices put in by addDevice.
    if (device.uid == deviceName) return device.module;
  }
  return std::nullopt;
}

}  // namespace quorell
