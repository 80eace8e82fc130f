// User-space memory an idle connection costs each transport: heap bytes in use (glibc's
// mallinfo2) after a few thousand silent TCP connections are accepted, per connection. The
// servers here let every stranger stay so that all of them are counted; the goal is 2 KiB.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "audio/ring_buffer.hpp"
#include "receiver/frame_router.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "transport/frame_server.hpp"
#include "transport/http_receiver.hpp"

namespace quorell {
namespace {

// Client and server ends both live in this process, so these connections take 8000 descriptors,
// which is why measure asks for at least 8064.
constexpr size_t kConnections = 4000;

// Member order matters: main is built on clock, host on keychain, defaults, main and clock, and
// router on ring and host as well.
struct Hub {
  ManualClock clock;
  ManualMainQueue main{clock};
  MemoryKeychain keychain;
  MemoryUserDefaults defaults;
  RingBuffer ring{clock, 16000, 2.0, 0.2, 1.5};
  PairingHost host{std::nullopt, "Bench", {}, keychain, defaults, main, clock};
  FrameRouter router{ring, host, main, clock};
};

// Blocks that malloc maps separately with mmap are not part of uordblks, so only ordinary heap
// allocations are counted.
size_t heapInUse() { return mallinfo2().uordblks; }

// Stops at the first failure and returns what was opened, so the caller must compare the size with
// count and close the descriptors. A successful connect only means the kernel finished the
// handshake; the server may not have accepted yet, hence the waits in measure.
std::vector<int> openIdle(uint16_t port, size_t count) {
  std::vector<int> fds;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (size_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  return fds;
}

// Polls for roughly 10 seconds at most (1000 sleeps of 10 ms). The last call to done catches a
// condition that became true during the final sleep.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

void measure(benchmark::State& state, bool http) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // A process may raise its soft limit up to the hard one without privileges.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2 * kConnections + 64) {
    state.SkipWithError("the open-file limit is too low");
    return;
  }
  Hub hub;
  // The extra one leaves room for the warm-up connection beside the 4000 measured ones.
  const StrangerLimits everyone{kConnections + 1, 3600, kConnections + 1};
  for (auto _ : state) {
    // Both servers are built whichever is measured, but only one is started. Construction comes
    // before the first heap reading, so it cancels out of the difference.
    FrameServer frames(
        hub.router, nullptr, [] { return TxtRecord{}; }, everyone);
    HTTPReceiver receiver(hub.router, 0, everyone);
    if (!(http ? receiver.start() : frames.start("127.0.0.1"))) {
      state.SkipWithError("the server did not start");
      return;
    }
    const uint16_t port = http ? receiver.port() : frames.port();
    auto count = [&] { return http ? receiver.connectionCount() : frames.connectionCount(); };
    // One connection first, so the server's shared read buffer and the like are counted out.
    auto first = openIdle(port, 1);
    waitFor([&] { return count() == 1; });
    const size_t before = heapInUse();
    auto idle = openIdle(port, kConnections);
    // Waits for the number really opened plus the warm-up connection, 4001 when all succeed. The
    // heap is read only after this, since connections still being accepted would be missing from
    // the figure.
    const bool all = waitFor([&] { return count() == idle.size() + 1; });
    const size_t after = heapInUse();
    if (!all || idle.size() != kConnections) {
      state.SkipWithError("not every connection was accepted");
    } else {
      // Growth of 8,192,000 bytes would give 2048, exactly the goal. The descriptor vector idle
      // also grows between the readings, adding at least 4 bytes per connection.
      state.counters["bytes_per_connection"] =
          static_cast<double>(after - before) / static_cast<double>(kConnections);
    }
    // SkipWithError does not leave the function, so failed runs reach these closes too.
    for (int fd : idle) ::close(fd);
    for (int fd : first) ::close(fd);
  }
}

void BM_IdleConnectionHeapFrameServer(benchmark::State& state) { measure(state, false); }
// The result is the counter, not the time, and one pass already averages over 4000 connections.
BENCHMARK(BM_IdleConnectionHeapFrameServer)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleConnectionHeapHTTPReceiver(benchmark::State& state) { measure(state, true); }
BENCHMARK(BM_IdleConnectionHeapHTTPReceiver)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorell

BENCHMARK_MAIN();
