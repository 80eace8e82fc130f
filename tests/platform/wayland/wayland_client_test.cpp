// The connection's view of the registry, against a fake compositor.
#include "platform/wayland/wayland_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/platform/wayland/fake_wayland_compositor.hpp"

namespace quorell {
namespace {

// The version a bind request asked for: its words are name, the interface string (length,
// then the bytes padded to whole words), version, new id.
uint32_t boundVersion(const FakeWaylandCompositor::Request& bind) {
  // Counting from the end avoids working out the string's length. For "wl_seat", seven letters and
  // the NUL fill two words, so the request has six words: name, length, two of text, version and
  // new id. The version is at index 4, which is 6 - 2.
  return bind.args.at(bind.args.size() - 2);
}

TEST(WaylandClient, ListsTheGlobalsAndBindsTheFirstSeat) {
  // Names are places in this list plus one, so the first seat, second in the list, has the name 2.
  // The compositor is declared before the client so that it outlives the client's connection.
  FakeWaylandCompositor compositor(
      {{"wl_output", 4}, {"wl_seat", 7}, {"wl_seat", 7}, {"wl_output", 2}});
  auto client = WaylandClient::connect(compositor.path());
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(client->globals().size(), 4u);
  EXPECT_EQ(client->globals()[0].interface, "wl_output");
  EXPECT_EQ(client->globals()[0].version, 4u);
  EXPECT_EQ(client->globals()[3].name, 4u);
  EXPECT_NE(client->seat(), nullptr);
  auto binds = compositor.requests("wl_registry");
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0].args.at(0), 2u) << "the first seat";
  // The seat's events are read up to the last version this client knows them in.
  EXPECT_EQ(boundVersion(binds[0]), 5u);
  // Two outputs are offered; comparing addresses shows that find() gives the first one, from the
  // client's own list.
  EXPECT_EQ(client->find("wl_output"), &client->globals()[0]);
  EXPECT_EQ(client->find("wl_compositor"), nullptr);
}

TEST(WaylandClient, BindsAtTheLowestOfTheOfferedTheWantedAndTheKnownVersion) {
  struct Case {
    const char* name;
    uint32_t offered;
    uint32_t wanted;
    uint32_t least;
    uint32_t bound;  // 0: no bind
  };
  const Case cases[] = {
      {"compositor offers less", 2, 4, 1, 2},
      {"caller wants less", 4, 3, 1, 3},
      {"client library knows less", 99, 99, 1, static_cast<uint32_t>(wl_output_interface.version)},
      {"below the least usable", 2, 4, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWaylandCompositor compositor({{"wl_output", c.offered}});
    auto client = WaylandClient::connect(compositor.path());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->seat(), nullptr);
    auto* output = client->bind<wl_output>(wl_output_interface, c.wanted, c.least);
    EXPECT_EQ(output != nullptr, c.bound != 0);
    ASSERT_TRUE(client->roundtrip());
    auto binds = compositor.requests("wl_registry");
    ASSERT_EQ(binds.size(), c.bound ? 1u : 0u);
    if (c.bound) {
      EXPECT_EQ(boundVersion(binds[0]), c.bound);
    }
    if (output) wl_output_destroy(output);
  }
  FakeWaylandCompositor empty(std::vector<FakeWaylandCompositor::Global>{});
  auto client = WaylandClient::connect(empty.path());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->bind(wl_output_interface, 4), nullptr);
}

TEST(WaylandClient, DropsAGlobalTheCompositorWithdraws) {
  FakeWaylandCompositor compositor({{"wl_output", 4}, {"wl_seat", 7}, {"wl_output", 3}});
  auto client = WaylandClient::connect(compositor.path());
  ASSERT_NE(client, nullptr);
  // Name 1 is the first output, version 4. Afterwards find() must pass on to the second output,
  // version 3, rather than keep the withdrawn one.
  compositor.removeGlobal(1);
  // Removal comes asynchronously; reading it must not block.
  for (int i = 0; i < 200 && client->globals().size() == 3; ++i) {
    ASSERT_TRUE(client->dispatchPending());
    if (client->globals().size() == 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(client->globals().size(), 2u);
  EXPECT_EQ(client->find("wl_output")->version, 3u);
  EXPECT_TRUE(client->alive());
}

TEST(WaylandClient, NoCompositorThereMeansNoConnection) {
  EXPECT_EQ(WaylandClient::connect("/nonexistent/quorell-wayland-0"), nullptr);
}

}  // namespace
}  // namespace quorell
