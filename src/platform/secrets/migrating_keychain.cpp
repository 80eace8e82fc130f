#include "platform/secrets/migrating_keychain.hpp"

#include <algorithm>

namespace quorell {

struct MigratingKeychain::Watchers {
  std::mutex lock;  // held while calling, so that dropping a handle waits for its call
  std::map<uint64_t, std::function<void()>> calls;
  uint64_t last = 0;
};

namespace {

// Drops a watcher when the last copy of its handle goes.
class WatchHandle {
 public:
  explicit WatchHandle(std::function<void()> stop) : stop_(std::move(stop)) {}
  ~WatchHandle() { stop_(); }
  WatchHandle(const WatchHandle&) = delete;
  WatchHandle& operator=(const WatchHandle&) = delete;

 private:
  std::function<void()> stop_;
};

}  // namespace

MigratingKeychain::MigratingKeychain(std::unique_ptr<Keychain> secretService,
                                     std::unique_ptr<Keychain> file, StoreMarker marker,
                                     Merged merged, std::function<bool()> secretServiceAnswers,
                                     MainQueue& queue, Background background)
    : secretService_(std::move(secretService)),
      file_(std::move(file)),
      marker_(std::move(marker)),
      merged_(std::move(merged)),
      secretServiceAnswers_(std::move(secretServiceAnswers)),
      queue_(queue),
      background_(std::move(background)),
      watchers_(std::make_shared<Watchers>()) {
  if (!background_) {
    worker_ = std::make_unique<SerialWorker>();
    background_ = [worker = worker_.get()](std::function<void()> task) {
      worker->post(std::move(task));
    };
  }
  std::lock_guard guard(lock_);
  if (secretServiceAnswers_()) {
    moveToSecretService();
    return;
  }
  // The Secret Service's items are out of reach for now; they join when it answers.
  view_ = readItems(*file_);
  askAgainLater();
}

MigratingKeychain::~MigratingKeychain() {
  alive_.reset();
  worker_.reset();
}

bool MigratingKeychain::isMerged(const std::string& service, const std::string& account) const {
  return service == merged_.service && std::find(merged_.accounts.begin(), merged_.accounts.end(),
                                                 account) != merged_.accounts.end();
}

MigratingKeychain::Items MigratingKeychain::readItems(Keychain& store) const {
  Items items;
  for (const std::string& account : merged_.accounts)
    if (auto data = store.read(merged_.service, account)) items[account] = std::move(*data);
  return items;
}

MigratingKeychain::Items MigratingKeychain::combine(const Items& fromService,
                                                    const Items& fromFile) const {
  // Without a marker the items predate it; the file then only holds what a start without the
  // Secret Service stored, which came after what the Secret Service holds.
  if (marker_.read() == KeyStore::secretService) return merged_.merge(fromService, fromFile);
  return merged_.merge(fromFile, fromService);
}

bool MigratingKeychain::moveToSecretService() {
  const Items fromService = readItems(*secretService_);
  const Items fromFile = readItems(*file_);
  view_ = combine(fromService, fromFile);
  for (const auto& [account, data] : view_) {
    auto held = fromService.find(account);
    if (held != fromService.end() && held->second == data) continue;
    if (!secretService_->write(merged_.service, account, data)) return false;
    if (secretService_->read(merged_.service, account) != data) return false;
  }
  if (marker_.read() != KeyStore::secretService && !marker_.write(KeyStore::secretService))
    return false;
  // Every item read from the file is now in the Secret Service (or was unreadable and held
  // nothing), so its copy can go.
  for (const auto& entry : fromFile) file_->remove(merged_.service, entry.first);
  inUse_ = KeyStore::secretService;
  return true;
}

void MigratingKeychain::askAgainLater() {
  const double delay = nextRetry_;
  nextRetry_ = std::min(nextRetry_ * 2, kLongestRetry);
  queue_.postAfter(delay, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    background_([this] { askNow(); });
  });
}

void MigratingKeychain::askNow() {
  if (!secretServiceAnswers_()) {
    askAgainLater();
    return;
  }
  {
    std::lock_guard guard(lock_);
    if (inUse_ == KeyStore::secretService) return;
    // The view holds the file's items and every write since the start.
    const Items fromService = readItems(*secretService_);
    if (marker_.read() == KeyStore::secretService)
      view_ = merged_.merge(fromService, view_);
    else
      view_ = merged_.merge(view_, fromService);
  }
  // Watchers take the new items and finish their pending writes before the move, so that no
  // list written before they knew these items can land in the Secret Service after it.
  tellWatchers();
  std::lock_guard guard(lock_);
  // A failed move is not retried in this run: the service answered but refused, and asking
  // again could show the user its unlock prompt over and over. The next start tries again.
  moveToSecretService();
}

void MigratingKeychain::tellWatchers() {
  std::lock_guard guard(watchers_->lock);
  for (const auto& entry : watchers_->calls) entry.second();
}

std::shared_ptr<void> MigratingKeychain::watchStores(std::function<void()> changed) {
  uint64_t id = 0;
  {
    std::lock_guard guard(watchers_->lock);
    id = ++watchers_->last;
    watchers_->calls[id] = std::move(changed);
  }
  return std::make_shared<WatchHandle>([watchers = std::weak_ptr<Watchers>(watchers_), id] {
    if (auto alive = watchers.lock()) {
      std::lock_guard guard(alive->lock);
      alive->calls.erase(id);
    }
  });
}

std::optional<Bytes> MigratingKeychain::read(const std::string& service,
                                             const std::string& account) {
  std::lock_guard guard(lock_);
  if (isMerged(service, account)) {
    auto it = view_.find(account);
    if (it == view_.end()) return std::nullopt;
    return it->second;
  }
  return (inUse_ == KeyStore::secretService ? *secretService_ : *file_).read(service, account);
}

bool MigratingKeychain::write(const std::string& service, const std::string& account,
                              ByteView data) {
  std::lock_guard guard(lock_);
  const bool merged = isMerged(service, account);
  if (merged) view_[account] = Bytes(data.begin(), data.end());
  if (inUse_ == KeyStore::secretService) {
    if (secretService_->write(service, account, data)) return true;
    // Refused (a locked keyring whose prompt was dismissed, for one): the file keeps the item
    // rather than nothing, and the next start moves it back.
    inUse_ = KeyStore::file;
  }
  // Marked before the write, so the file never holds a newer copy than the marker admits.
  if (merged && marker_.read() != KeyStore::file) marker_.write(KeyStore::file);
  return file_->write(service, account, data);
}

bool MigratingKeychain::remove(const std::string& service, const std::string& account) {
  std::lock_guard guard(lock_);
  if (isMerged(service, account)) view_.erase(account);
  bool removed = true;
  if (inUse_ == KeyStore::secretService) removed = secretService_->remove(service, account);
  // A copy left in the file would come back with the next merge.
  return file_->remove(service, account) && removed;
}

KeyStore MigratingKeychain::storeInUse() const {
  std::lock_guard guard(lock_);
  return inUse_;
}

}  // namespace quorell
