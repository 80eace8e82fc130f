// Chooses the keychain for a real run: the Secret Service when one answers, else the file store.
#include <memory>

#include "platform/keychain.hpp"
#include "platform/secrets/file_keychain.hpp"
#include "platform/secrets/secret_service_keychain.hpp"

namespace quorell {

namespace {
// Long enough for the bus to start an activatable service, short enough not to stall start-up
// when the bus does not answer.
constexpr int kProbeMilliseconds = 2000;
}  // namespace

std::unique_ptr<Keychain> makeSystemKeychain() {
  if (SecretServiceKeychain::serviceAnswers(kProbeMilliseconds)) {
    return std::make_unique<SecretServiceKeychain>();
  }
  return std::make_unique<FileKeychain>();
}

}  // namespace quorell
