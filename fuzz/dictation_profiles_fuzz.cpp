// Feeds arbitrary stored-profile data through decoding, loading and saving.
#include <cstddef>
#include <cstdint>

#include "control/dictation_profile.hpp"
#include "control/dictation_profiles.hpp"
#include "platform/doubles/memory_user_defaults.hpp"

namespace {

// A desktop with nothing running, so loading touches only the stored data.
class EmptyWorkspace final : public quorell::Workspace {
 public:
  std::optional<quorell::RunningApplication> frontmostApplication() override { return {}; }
  std::vector<quorell::RunningApplication> runningApplications() override { return {}; }
  void observeActivation(ActivationObserver) override {}
  bool activate(const quorell::RunningApplication&) override { return false; }
  std::optional<std::string> applicationLocation(const std::string&) override { return {}; }
  bool launchApplication(const std::string&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorell;
  const ByteView bytes(data, size);

  if (auto list = decodeDictationProfiles(bytes)) {
    // What decodes must survive our own encoding unchanged (text that is not UTF-8 never
    // decodes, so encoding cannot fail here).
    auto encoded = encodeDictationProfiles(*list);
    if (!encoded) __builtin_trap();
    auto again = decodeDictationProfiles(*encoded);
    if (!again || *again != *list) __builtin_trap();
  }
  if (auto shortcut = decodeShortcut(bytes)) {
    // JSON escapes only ever shrink text.
    if (shortcut->label.size() > size) __builtin_trap();
  }

  // The same bytes as every stored key at once: loading must end in a valid list.
  MemoryUserDefaults defaults;
  defaults.setData(DictationProfiles::kProfilesKey, bytes);
  defaults.setData(DictationProfiles::kShortcutKey, bytes);
  defaults.setText(DictationProfiles::kModeKey, std::string(bytes.begin(), bytes.end()));
  defaults.setText(DictationProfiles::kSelectedKey, std::string(bytes.begin(), bytes.end()));
  EmptyWorkspace workspace;
  DictationProfiles store(defaults, workspace);
  const auto& profiles = store.profiles();
  if (profiles.empty() || !profiles.back().isBuiltIn()) __builtin_trap();
  for (size_t i = 0; i + 1 < profiles.size(); ++i) {
    if (profiles[i].isBuiltIn()) __builtin_trap();
  }
  if (profiles.back().name != DictationProfiles::kBuiltInName || profiles.back().appEntryID ||
      profiles.back().appName) {
    __builtin_trap();
  }
  const size_t count = profiles.size();
  store.addProfile();
  if (store.profiles().size() != count + 1 || !store.profiles().back().isBuiltIn() ||
      store.profiles()[count - 1].name != DictationProfiles::kNewName) {
    __builtin_trap();
  }
  return 0;
}
