// The writer of the paired lists over a keychain that refuses writes: the refusal is heard,
// the refused lists wait for a retry (or are replaced by newer ones), and the store ends up
// with the latest lists once it takes writes again.
#include "security/stored_peers_writer.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/doubles/memory_keychain.hpp"
#include "support/test_values.hpp"

namespace quorell {
namespace {

PairedPeer writerPeer(const char* name, uint8_t seed) {
  return PairedPeer{Uuid::random(), name, LinkKeys{filled(seed), filled(seed + 1)}};
}

class StoredPeersWriterTest : public ::testing::Test {
 protected:
  std::optional<std::vector<PairedPeer>> peers() { return loadPeers(keychain, "macDevices"); }
  std::optional<std::vector<PairedPeer>> forgotten() {
    return loadPeers(keychain, "macDevicesForgotten");
  }
  std::vector<bool> heard() {
    std::lock_guard guard(lock);
    return outcomes;
  }

  MemoryKeychain keychain;
  std::mutex lock;
  std::vector<bool> outcomes;
  std::unique_ptr<StoredPeersWriter> writer =
      std::make_unique<StoredPeersWriter>(keychain, "macDevices", [this](bool stored) {
        std::lock_guard guard(lock);
        outcomes.push_back(stored);
      });
  const PairedPeer watch = writerPeer("Часы", 1);
  const PairedPeer phone = writerPeer("Телефон", 3);
};

TEST_F(StoredPeersWriterTest, ARefusedWriteIsHeardAndWrittenAgainOnRetry) {
  writer->store({watch, phone}, {});
  writer->waitUntilWritten();
  EXPECT_TRUE(writer->stored());
  EXPECT_TRUE(heard().empty());  // taken, as it was taken to be

  // "Forget" the phone while the keyring refuses: the old list stays in the store.
  keychain.setRefusesWrites(true);
  writer->store({watch}, {phone});
  writer->waitUntilWritten();
  EXPECT_FALSE(writer->stored());
  EXPECT_EQ(heard(), std::vector<bool>{false});
  EXPECT_EQ(peers(), (std::vector<PairedPeer>{watch, phone}));
  // A retry while it still refuses changes nothing and is not heard again.
  writer->retry();
  writer->waitUntilWritten();
  EXPECT_EQ(heard(), std::vector<bool>{false});

  keychain.setRefusesWrites(false);
  writer->retry();
  writer->waitUntilWritten();
  EXPECT_TRUE(writer->stored());
  EXPECT_EQ(heard(), (std::vector<bool>{false, true}));
  EXPECT_EQ(peers(), (std::vector<PairedPeer>{watch}));
  EXPECT_EQ(forgotten(), (std::vector<PairedPeer>{phone}));
  // Nothing waits any more: a retry writes nothing.
  const size_t writes = keychain.acceptedWrites();
  writer->retry();
  writer->waitUntilWritten();
  EXPECT_EQ(keychain.acceptedWrites(), writes);
}

TEST_F(StoredPeersWriterTest, NewerListsReplaceRefusedOnesAndAreWrittenAtOnce) {
  keychain.setRefusesWrites(true);
  writer->store({watch, phone}, {});
  writer->waitUntilWritten();
  ASSERT_FALSE(writer->stored());
  keychain.setRefusesWrites(false);
  writer->store({phone}, {watch});
  writer->waitUntilWritten();
  EXPECT_TRUE(writer->stored());
  EXPECT_EQ(heard(), (std::vector<bool>{false, true}));
  EXPECT_EQ(peers(), (std::vector<PairedPeer>{phone}));
  EXPECT_EQ(forgotten(), (std::vector<PairedPeer>{watch}));
  // The refused lists are gone: a retry does not bring them back.
  writer->retry();
  writer->waitUntilWritten();
  EXPECT_EQ(peers(), (std::vector<PairedPeer>{phone}));
}

TEST_F(StoredPeersWriterTest, RefusedListsGetOneLastTryAtTheEnd) {
  keychain.setRefusesWrites(true);
  writer->store({watch}, {phone});
  writer->waitUntilWritten();
  ASSERT_FALSE(writer->stored());
  keychain.setRefusesWrites(false);
  writer.reset();
  EXPECT_EQ(peers(), (std::vector<PairedPeer>{watch}));
  EXPECT_EQ(forgotten(), (std::vector<PairedPeer>{phone}));

  // A store that still refuses does not hold the end up.
  writer = std::make_unique<StoredPeersWriter>(keychain, "macDevices");
  keychain.setRefusesWrites(true);
  writer->store({}, {});
  writer->waitUntilWritten();
  writer.reset();
  EXPECT_EQ(peers(), (std::vector<PairedPeer>{watch}));
}

}  // namespace
}  // namespace quorell
