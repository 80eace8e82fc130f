// What the output engine's playback streams and the capture unit's record stream share: one
// mono float channel, a device looked up before use, and the same wait for the server to take
// the stream. Every function wants the connection's lock held.
#pragma once

#include <pulse/sample.h>
#include <pulse/stream.h>

#include <cstdint>

#include "platform/audio_device_id.hpp"

namespace quorell {

class PulseContextThread;

// Samples of one float channel at `rate` frames per second, as the sources render them.
pa_sample_spec monoFloatSpec(double rate);

// A new unconnected stream in that format, null when the server refused it.
pa_stream* newMonoStream(const PulseContextThread& connection, const char* name,
                         const pa_sample_spec& spec);

// Buffer attributes that leave every size to the server; callers set the ones they care about.
pa_buffer_attr serverChosenBuffer();

// Waits for a connecting stream to be ready: 0, or the server's error code (PA_ERR_TIMEOUT when
// it gave none).
int32_t awaitStreamReady(const PulseContextThread& connection, pa_stream* stream);

// Detaches the stream's callbacks, disconnects and releases it; `stream` is null afterwards.
void closeStream(pa_stream*& stream);

// Whether the server has the sink or source `node`, with its sample rate.
struct PulseDeviceLookup {
  int32_t error = 0;  // PA_ERR_NOENTITY when it has none, the connection's error when it is gone
  uint32_t rate = 0;
};
PulseDeviceLookup lookUpDevice(const PulseContextThread& connection, const AudioNode& node);

}  // namespace quorell
