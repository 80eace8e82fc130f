// Costs of the receive path, each next to the physical limit measured in the same run:
// the router's handling of a sealed audio frame against one raw AEAD open plus one seal,
// the frame decoder against memcpy, and the ring's write and read.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "audio/ring_buffer.hpp"
#include "device/device_frames.hpp"
#include "receiver/frame_router.hpp"
#include "platform/base/crypto.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"

namespace quorell {
namespace {

constexpr size_t kPcmBytes = 640;
constexpr size_t kInnerAudio = kFrameHeaderSize + 1 + kPcmBytes;  // sealed plaintext
constexpr size_t kInnerAck = kFrameHeaderSize + 2;

// A computer with one paired device; the device seals frames as a real stream would (20 ms apart).
struct PairedComputer {
  ManualClock clock;
  ManualMainQueue main{clock};
  MemoryKeychain keychain;
  MemoryUserDefaults defaults;
  RingBuffer ring{clock, 16000, 2.0, 0.2, 1.5};
  Uuid deviceID = Uuid::random();
  LinkKeys keys;
  std::unique_ptr<PairingHost> host;
  std::unique_ptr<FrameRouter> router;
  NonceClock deviceClock;
  std::unique_ptr<SecureChannel> device;

  PairedComputer() {
    crypto::randomBytes(keys.toMac);
    crypto::randomBytes(keys.toDevice);
    host = std::make_unique<PairingHost>(std::nullopt, "Bench", std::vector<PairedPeer>{{deviceID, "W", keys}},
                                         keychain, defaults, main, clock);
    router = std::make_unique<FrameRouter>(ring, *host, main, clock);
    device = std::make_unique<SecureChannel>(deviceID, keys, false, deviceClock);
  }

  std::vector<Frame> sealBatch(size_t count, const Bytes& payload) {
    std::vector<Frame> frames;
    frames.reserve(count);
    double t = clock.now();
    for (size_t i = 0; i < count; ++i, t += 0.02) {
      frames.push_back(device->seal(FrameType::audio, payload, laneByte(LinkKind::tcp), t));
    }
    return frames;
  }
};

void BM_SinkHandleSealedAudio(benchmark::State& state) {
  PairedComputer computer;
  Bytes payload = device::audioPcmPayload(std::vector<int16_t>(kPcmBytes / 2, 1234));
  std::vector<Frame> batch;
  size_t next = 0;
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      batch = computer.sealBatch(4096, payload);
      next = 0;
      state.ResumeTiming();
    }
    auto replies = computer.router->handle(batch[next++], LinkKind::tcp);
    if (replies.size() != 1) state.SkipWithError("frame refused");
    benchmark::DoNotOptimize(replies);
    computer.clock.advance(0.02);
  }
}
BENCHMARK(BM_SinkHandleSealedAudio);

// The same AEAD work done directly on EVP with one reused context: the floor for the router.
void BM_RawEvpOpenPlusSeal(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Key32 key{};
  crypto::randomBytes(key);
  uint8_t nonce[12] = {};
  uint8_t aad[18] = {1, 0};
  Bytes plain(kInnerAudio, 7), sealed(kInnerAudio), opened(kInnerAudio), tag(16);
  int len = 0;
  EVP_EncryptInit_ex2(ctx, cipher, key.data(), nonce, nullptr);
  EVP_EncryptUpdate(ctx, nullptr, &len, aad, sizeof aad);
  EVP_EncryptUpdate(ctx, sealed.data(), &len, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, nullptr, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
  Bytes ackPlain(kInnerAck, 4), ackSealed(kInnerAck + 16);
  for (auto _ : state) {
    EVP_DecryptInit_ex2(ctx, cipher, key.data(), nonce, nullptr);
    EVP_DecryptUpdate(ctx, nullptr, &len, aad, sizeof aad);
    EVP_DecryptUpdate(ctx, opened.data(), &len, sealed.data(), static_cast<int>(sealed.size()));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data());
    if (EVP_DecryptFinal_ex(ctx, opened.data(), &len) != 1) state.SkipWithError("open failed");
    EVP_EncryptInit_ex2(ctx, cipher, key.data(), nonce, nullptr);
    EVP_EncryptUpdate(ctx, nullptr, &len, aad, sizeof aad);
    EVP_EncryptUpdate(ctx, ackSealed.data(), &len, ackPlain.data(), static_cast<int>(ackPlain.size()));
    EVP_EncryptFinal_ex(ctx, nullptr, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, ackSealed.data() + kInnerAck);
    benchmark::DoNotOptimize(opened.data());
    benchmark::DoNotOptimize(ackSealed.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_RawEvpOpenPlusSeal);

// 64 KiB holding 100 frames, as one socket read.
Bytes hundredFrames() {
  Bytes wire;
  const size_t payload = 65536 / 100 - kFrameHeaderSize;
  for (int i = 0; i < 100; ++i) encodeInto(wire, FrameType::sealed, Bytes(payload, static_cast<uint8_t>(i)));
  wire.resize(65536, 0);  // the last frame's tail arrives with the next read
  return wire;
}

// As the receivers use it: the handled frames are handed back for the next read.
void BM_FrameDecoderPush64k(benchmark::State& state) {
  Bytes wire = hundredFrames();
  for (auto _ : state) {
    FrameDecoder decoder;
    auto frames = decoder.push(wire);
    benchmark::DoNotOptimize(frames);
    FrameDecoder::recycle(std::move(frames));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_FrameDecoderPush64k);

// Frames kept by the caller: every payload is a new allocation.
void BM_FrameDecoderPush64kKept(benchmark::State& state) {
  Bytes wire = hundredFrames();
  for (auto _ : state) {
    FrameDecoder decoder;
    auto frames = decoder.push(wire);
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_FrameDecoderPush64kKept);

void BM_Memcpy64k(benchmark::State& state) {
  Bytes wire = hundredFrames();
  Bytes copy(wire.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), wire.data(), wire.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_Memcpy64k);

void BM_RingWriteRead320(benchmark::State& state) {
  ManualClock clock;
  RingBuffer ring(clock, 16000, 2.0, 0.2, 1.5);
  std::vector<float> in(320, 0.25f), out(320);
  std::vector<float> prime(3200, 0.1f);
  ring.write(prime.data(), prime.size());
  for (auto _ : state) {
    ring.write(in.data(), in.size());
    ring.read(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RingWriteRead320);

// Prints the normal table, then the ratios that the goals are stated in.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; otherwise its single run does.
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration && !medians_.count(name)) {
        cpu_[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        cpu_[name] = run.GetAdjustedCPUTime();
        medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("router handle / raw open+seal", "BM_SinkHandleSealedAudio", "BM_RawEvpOpenPlusSeal",
          "at most 2.0");
    ratio("decoder throughput / memcpy", "BM_Memcpy64k", "BM_FrameDecoderPush64k", "at least 0.5");
    ratio("  frames kept by the caller", "BM_Memcpy64k", "BM_FrameDecoderPush64kKept", "-");
  }

 private:
  void ratio(const char* what, const std::string& num, const std::string& den, const char* goal) {
    if (!cpu_.count(num) || !cpu_.count(den) || cpu_[den] == 0) return;
    std::printf("%-32s %6.2f  (goal: %s)\n", what, cpu_[num] / cpu_[den], goal);
  }
  std::map<std::string, double> cpu_;
  std::set<std::string> medians_;
};

}  // namespace
}  // namespace quorell

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quorell::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
