// Processes' units and installed applications held in memory, for tests.
#pragma once

#include <map>
#include <mutex>

#include "platform/application_identity.hpp"

namespace quorell {

// Two independent tables, one by process and one by entry id, filled by the setters and read
// through the interface. A single mutex guards both, and lookups return copies, so a result stays
// valid when another thread changes the tables.
class MemoryApplicationIdentity final : public ApplicationIdentity {
 public:
  // A second call for the same process replaces the earlier text.
  void setCgroup(int32_t processID, std::string text) {
    std::lock_guard guard(lock_);
    cgroups_[processID] = std::move(text);
  }
  void addEntry(std::string entryID, ApplicationEntryFacts facts) {
    std::lock_guard guard(lock_);
    entries_[std::move(entryID)] = std::move(facts);
  }

  std::optional<std::string> processCgroup(int32_t processID) const override {
    std::lock_guard guard(lock_);
    const auto found = cgroups_.find(processID);
    // An unknown process gives nullopt, whereas one set to an empty text gives that empty text.
    if (found == cgroups_.end()) return std::nullopt;
    return found->second;
  }
  std::optional<ApplicationEntryFacts> entryFacts(const std::string& entryID) const override {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(entryID);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex lock_;
  std::map<int32_t, std::string> cgroups_;
  std::map<std::string, ApplicationEntryFacts> entries_;
};

}  // namespace quorell
