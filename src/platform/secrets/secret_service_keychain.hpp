// Secret items in the desktop's Secret Service (the login keyring), through libsecret.
#pragma once

#include <mutex>

#include "platform/keychain.hpp"

namespace quorell {

// Items are stored in the default collection under the schema "org.quorell.Password" with
// the attributes "service" and "account"; the secret is the item's data as raw bytes.
class SecretServiceKeychain final : public Keychain {
 public:
  SecretServiceKeychain() = default;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  // True when a Secret Service answers on the session bus within `timeoutMilliseconds`
  // (starting it if the bus can). Uses a private connection, so it never hangs on a bus that
  // does not answer and never disturbs the process's shared connection.
  static bool serviceAnswers(int timeoutMilliseconds);

  std::optional<Bytes> read(const std::string& service, const std::string& account) override;
  bool write(const std::string& service, const std::string& account, ByteView data) override;
  bool remove(const std::string& service, const std::string& account) override;

 private:
  std::mutex lock_;
};

}  // namespace quorell
