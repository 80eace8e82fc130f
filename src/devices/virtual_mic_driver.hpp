// What the application relies on from its virtual microphone "driver": a sound-server
// configuration drop-in that creates the feed (a null sink we play into) and the microphone
// (a remap source over the feed's monitor that other programs record from).
#pragma once

#include <filesystem>
#include <string_view>

namespace quorell {

struct VirtualMicDriver {
  // The devices are found by these names (their UIDs) only, never by description.
  static constexpr std::string_view kMicUID = "Quorell_UID";
  static constexpr std::string_view kFeedUID = "QuorellFeed_UID";

  // The two modules the drop-in loads, in this order; the installer loads the same ones into a
  // running server so the devices appear without restarting it. The feed is mono at 48 kHz and
  // the microphone inherits that from the feed's monitor.
  static constexpr std::string_view kFeedModule = "module-null-sink";
  static constexpr std::string_view kFeedArguments =
      "sink_name=QuorellFeed_UID format=float32le rate=48000 channels=1 channel_map=mono "
      "sink_properties=device.description=Quorell-Feed";
  static constexpr std::string_view kMicModule = "module-remap-source";
  // Mono named explicitly: pipewire-pulse's remap source does not take its master's channels
  // and would otherwise make a stereo microphone, 3 dB louder when recorded in mono.
  static constexpr std::string_view kMicArguments =
      "source_name=Quorell_UID master=QuorellFeed_UID.monitor channels=1 channel_map=mono "
      "source_properties=device.description=Quorell";

  // The drop-ins among the application's resources (relative to the resources folder).
  static constexpr std::string_view kPulseResource = "pulse/quorell.pa";
  static constexpr std::string_view kPipeWireResource = "pipewire/quorell.conf";

  // The system-wide drop-in folders each server reads at start, and the file names in them.
  static constexpr std::string_view kPulseDropInDirectory = "/etc/pulse/default.pa.d";
  static constexpr std::string_view kPipeWireDropInDirectory =
      "/etc/pipewire/pipewire-pulse.conf.d";
  static constexpr std::string_view kPulseDropIn = "quorell.pa";
  static constexpr std::string_view kPipeWireDropIn = "quorell.conf";
  // The drop-ins of the product's former name, removed on every install and removal.
  static constexpr std::string_view kFormerPulseDropIn = "pendarix.pa";
  static constexpr std::string_view kFormerPipeWireDropIn = "pendarix.conf";
};

}  // namespace quorell
