// Records from a PulseAudio source and prints when each click arrived: the latency benchmark's
// listening end (bench/mic_latency.sh).
//
//   click_recorder SOURCE SECONDS [THRESHOLD]
//
// Prints "recording" once the first block has arrived, then one line per click onset:
//   ONSET DELIVERED PEAK
// ONSET is the CLOCK_MONOTONIC second at which the onset sample entered the source (the moment
// the block was handed over, less the record latency the server reports and the samples after
// the onset in that block); DELIVERED is when the block holding it reached this program; PEAK
// is the largest magnitude in the 20 ms from the onset. Exits after SECONDS of audio.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = 240;              // 5 ms per read
constexpr double kRefractorySeconds = 0.5;  // one click, however it rings, is one onset
constexpr double kPeakSeconds = 0.02;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool parseDouble(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value) && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  double threshold = 0.25;
  if (argc < 3 || argc > 4 || !parseDouble(argv[2], seconds) ||
      (argc == 4 && !parseDouble(argv[3], threshold))) {
    std::fprintf(stderr, "usage: click_recorder SOURCE SECONDS [THRESHOLD]\n");
    return 2;
  }
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
  // Small fragments, so that a block reaches us soon after the server has it.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(kBlock * sizeof(float));
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "click_recorder", PA_STREAM_RECORD, argv[1],
                                    "latency probe", &spec, nullptr, &attr, &error);
  if (stream == nullptr) {
    std::fprintf(stderr, "click_recorder: %s\n", pa_strerror(error));
    return 1;
  }

  std::vector<float> block(kBlock);
  const auto total = static_cast<uint64_t>(seconds * kRate);
  const auto refractory = static_cast<uint64_t>(kRefractorySeconds * kRate);
  const auto peakSpan = static_cast<uint64_t>(kPeakSeconds * kRate);
  uint64_t position = 0;  // samples read so far
  bool haveOnset = false;
  uint64_t onsetAt = 0;
  double onsetTime = 0, deliveredTime = 0;
  float peak = 0;
  int status = 0;
  while (position < total) {
    if (pa_simple_read(stream, block.data(), block.size() * sizeof(float), &error) < 0) {
      std::fprintf(stderr, "click_recorder: read: %s\n", pa_strerror(error));
      status = 1;
      break;
    }
    const double delivered = monotonicSeconds();
    pa_usec_t latency = pa_simple_get_latency(stream, &error);
    if (latency == static_cast<pa_usec_t>(-1)) latency = 0;  // no timing yet: count it as none
    if (position == 0) {
      std::printf("recording\n");
      std::fflush(stdout);
    }
    for (size_t i = 0; i < block.size(); ++i, ++position) {
      const float magnitude = std::fabs(block[i]);
      if (haveOnset && position - onsetAt < peakSpan) {
        peak = std::max(peak, magnitude);
        if (position - onsetAt + 1 == peakSpan) {
          std::printf("%.6f %.6f %.4f\n", onsetTime, deliveredTime, peak);
          std::fflush(stdout);
        }
      }
      if (magnitude < threshold || (haveOnset && position - onsetAt < refractory)) continue;
      // The read just returned leaves the server's reading point right after this block.
      haveOnset = true;
      onsetAt = position;
      onsetTime = delivered - static_cast<double>(latency) / 1e6 -
                  static_cast<double>(block.size() - i) / kRate;
      deliveredTime = delivered;
      peak = magnitude;
    }
  }
  pa_simple_free(stream);
  return status;
}
