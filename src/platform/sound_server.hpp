// Which sound server runs, and loading and unloading its modules: how a freshly installed
// virtual microphone appears without restarting the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorell {

class SoundServer {
 public:
  enum class Kind { none, pulseaudio, pipewire };

  virtual ~SoundServer() = default;
  // The server that answers right now; none when no server answers.
  virtual Kind kind() const = 0;
  // Loads a module into the running server; its index, or nullopt when refused.
  virtual std::optional<uint32_t> loadModule(const std::string& name,
                                             const std::string& arguments) = 0;
  virtual bool unloadModule(uint32_t module) = 0;
  // The module that created the sink or source with this name, if a module did.
  virtual std::optional<uint32_t> moduleOwning(const std::string& deviceName) const = 0;
};

}  // namespace quorell
