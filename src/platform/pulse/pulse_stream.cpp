// Stream set-up and teardown for the playback and record streams on one connection.
#include "platform/pulse/pulse_stream.hpp"

#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/introspect.h>

#include "platform/pulse/pulse_context_thread.hpp"

namespace quorell {

pa_sample_spec monoFloatSpec(double rate) {
  // A fractional rate is cut, so 44100.7 becomes 44100. The range is not checked here; start()
  // does that with pa_sample_spec_valid.
  return {PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(rate), 1};
}

pa_stream* newMonoStream(const PulseContextThread& connection, const char* name,
                         const pa_sample_spec& spec) {
  pa_channel_map map;
  pa_channel_map_init_mono(&map);
  // Null when libpulse refuses. Otherwise the caller owns the stream and gives it up through
  // closeStream().
  return pa_stream_new(connection.context(), name, &spec, &map);
}

pa_buffer_attr serverChosenBuffer() {
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  return attr;
}

// Needs the lock held and a state callback on the stream that signals the loop; without one, only
// the deadline or an unrelated signal ends the wait.
int32_t awaitStreamReady(const PulseContextThread& connection, pa_stream* stream) {
  connection.waitUntil([stream] {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (pa_stream_get_state(stream) == PA_STREAM_READY) return 0;
  const int32_t code = connection.error();
  // A healthy connection with no error recorded reports 0, which would read as success, so a
  // stream that is not ready becomes a timeout.
  return code != 0 ? code : PA_ERR_TIMEOUT;
}

void closeStream(pa_stream*& stream) {
  if (stream == nullptr) return;
  // Callbacks are removed before the disconnect, so the owner does not take its own closing for a
  // lost stream. The lock must be held.
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

namespace {

template <typename Info>
void deviceFound(pa_context*, const Info* info, int eol, void* userdata) {
  // The list ends with a call that has no info, and an unknown index brings only that call,
  // leaving the preset error in place.
  if (eol != 0 || info == nullptr) return;
  auto* lookup = static_cast<PulseDeviceLookup*>(userdata);
  lookup->rate = info->sample_spec.rate;
  lookup->error = 0;
}

}  // namespace

PulseDeviceLookup lookUpDevice(const PulseContextThread& connection, const AudioNode& node) {
  // Stays "no such device" unless the server describes one.
  PulseDeviceLookup lookup{PA_ERR_NOENTITY};
  pa_context* context = connection.context();
  pa_operation* operation = node.kind == AudioNodeKind::sink
                                ? pa_context_get_sink_info_by_index(
                                      context, node.index, &deviceFound<pa_sink_info>, &lookup)
                                : pa_context_get_source_info_by_index(
                                      context, node.index, &deviceFound<pa_source_info>, &lookup);
  if (!connection.await(operation)) {
    // Without an answer, a connection that still stands means the device is reported as missing;
    // otherwise the connection's own error is passed on.
    lookup.error = connection.ready() ? PA_ERR_NOENTITY : connection.error();
  }
  return lookup;
}

}  // namespace quorell
