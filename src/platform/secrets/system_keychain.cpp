// Chooses the keychain for a real run: the Secret Service when one answers, else the file store,
// with the paired devices kept across a change between the two.
#include "platform/secrets/system_keychain.hpp"

#include "platform/secrets/file_keychain.hpp"
#include "platform/secrets/secret_service_keychain.hpp"

namespace quorell {

namespace {
// Long enough for the bus to start an activatable service, short enough not to stall start-up
// when the bus does not answer.
constexpr int kProbeMilliseconds = 2000;
}  // namespace

std::unique_ptr<Keychain> makeSystemKeychain(MainQueue& queue, MigratingKeychain::Merged merged) {
  const auto directory = FileKeychain::defaultDirectory();
  return std::make_unique<MigratingKeychain>(
      std::make_unique<SecretServiceKeychain>(), std::make_unique<FileKeychain>(directory),
      StoreMarker(directory), std::move(merged),
      [] { return SecretServiceKeychain::serviceAnswers(kProbeMilliseconds); }, queue);
}

}  // namespace quorell
