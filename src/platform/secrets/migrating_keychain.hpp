// The keychain over both stores, so that paired devices survive a change of the store that
// answers between starts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keychain.hpp"
#include "platform/main_queue.hpp"
#include "platform/secrets/serial_worker.hpp"
#include "platform/secrets/store_marker.hpp"

namespace quorell {

// Which store answers can change from one start to the next (a start over SSH, a keyring slow
// to start), so the items that must survive it (the merged accounts) are read from both stores
// and combined, and moved into the Secret Service as soon as it answers: written there, read
// back, and only then marked as held there and removed from the file. While the Secret Service
// does not answer, it is asked again in the background, less often each time; when it answers,
// its items join the running view (watchers are told) and are moved.
//
// The merged accounts are served from that view; writes go to the Secret Service once the items
// are there, else to the file store, and the marker names the store that took the latest write.
// Other accounts go straight to the store in use.
class MigratingKeychain final : public Keychain {
 public:
  using Items = std::map<std::string, Bytes>;  // account -> data
  // Combines both stores' items of the merged accounts; `preferred`'s win where both know one
  // thing. Gives the items to keep.
  using Merge = std::function<Items(const Items& preferred, const Items& other)>;
  struct Merged {
    std::string service;
    std::vector<std::string> accounts;
    Merge merge;
  };
  // Runs blocking work (asking the bus, moving items) away from the main thread, in order.
  using Background = std::function<void(std::function<void()>)>;

  // Asking again after the first failed probe, then twice as long each time up to the longest.
  static constexpr double kFirstRetry = 5.0;
  static constexpr double kLongestRetry = 300.0;

  // Asks `secretServiceAnswers` at once (this waits as long as it does). `background` defaults
  // to a worker thread of the keychain's own; `queue` times the retries.
  MigratingKeychain(std::unique_ptr<Keychain> secretService, std::unique_ptr<Keychain> file,
                    StoreMarker marker, Merged merged, std::function<bool()> secretServiceAnswers,
                    MainQueue& queue, Background background = {});
  ~MigratingKeychain() override;
  MigratingKeychain(const MigratingKeychain&) = delete;
  MigratingKeychain& operator=(const MigratingKeychain&) = delete;

  std::optional<Bytes> read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, ByteView data) override;
  bool remove(const std::string& service, const std::string& account) override;
  std::shared_ptr<void> watchStores(std::function<void()> changed) override;

  // The store that takes writes now.
  KeyStore storeInUse() const;

 private:
  struct Watchers;

  bool isMerged(const std::string& service, const std::string& account) const;
  Items readItems(Keychain& store) const;
  // Both stores as one; the store the marker names wins, as the one that took the latest write.
  Items combine(const Items& fromService, const Items& fromFile) const;
  // With lock_ held: the view from both stores, written into the Secret Service and verified
  // there before the file's copies go. False leaves both stores' items and the marker as they
  // were (the Secret Service may hold the combined lists, which lose nothing).
  bool moveToSecretService();
  void askAgainLater();
  void askNow();
  void tellWatchers();

  std::unique_ptr<Keychain> secretService_;
  std::unique_ptr<Keychain> file_;
  const StoreMarker marker_;
  const Merged merged_;
  const std::function<bool()> secretServiceAnswers_;
  MainQueue& queue_;
  Background background_;
  double nextRetry_ = kFirstRetry;  // touched only by the chain of retries

  mutable std::mutex lock_;
  KeyStore inUse_ = KeyStore::file;
  Items view_;

  std::shared_ptr<Watchers> watchers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last: its thread ends before anything it uses.
  std::unique_ptr<SerialWorker> worker_;
};

}  // namespace quorell
