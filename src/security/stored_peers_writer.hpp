// Writes the paired and forgotten lists to the keychain from a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain.hpp"
#include "security/paired_peer.hpp"

namespace quorell {

// A keychain may take seconds to answer (a locked keyring waits for its password), so the
// pairing host hands its lists here instead of writing them itself: neither the link threads
// nor the main thread ever wait for the store. Writes run one at a time, always the paired list
// first; lists handed over while a write runs replace each other, so only the latest are written
// next. Destruction writes what is still waiting, so a pairing made just before quit is kept.
// Lists the store refused wait for `retry` (or newer lists, which replace them): a device
// forgotten while the keyring refused would otherwise be back after the next start.
class StoredPeersWriter {
 public:
  // Hears, on the writer's thread, whether the store took the lists whenever that changes
  // (it is taken to have until the first refusal).
  using Stored = std::function<void(bool stored)>;
  // Hears, on the writer's thread, that the lists of `store` call `generation` (and every
  // earlier one) are in the store.
  using Written = std::function<void(uint64_t generation)>;

  StoredPeersWriter(Keychain& keychain, std::string account, Stored stored = {},
                    Written written = {});
  ~StoredPeersWriter();
  StoredPeersWriter(const StoredPeersWriter&) = delete;
  StoredPeersWriter& operator=(const StoredPeersWriter&) = delete;

  // Never waits for the store; returns the call's generation (counting from 1).
  uint64_t store(std::vector<PairedPeer> peers, std::vector<PairedPeer> forgotten);
  // Returns once every list handed over so far has been written (or refused by the store).
  void waitUntilWritten();
  // Whether the latest lists written were taken by the store.
  bool stored() const;
  // Writes the refused lists again, if any wait; never waits for the store.
  void retry();

 private:
  struct Lists {
    std::vector<PairedPeer> peers;
    std::vector<PairedPeer> forgotten;
    uint64_t generation = 0;
  };
  void run();
  bool write(const Lists& lists);

  Keychain& keychain_;
  const std::string account_;
  const Stored onStored_;
  const Written onWritten_;
  uint64_t generation_ = 0;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::optional<Lists> next_;
  // Refused by the store, waiting for `retry`.
  std::optional<Lists> refused_;
  bool stored_ = true;
  bool writing_ = false;
  bool stopping_ = false;
  // Started with the first write, so hosts that never store run no thread.
  std::thread thread_;
};

}  // namespace quorell
