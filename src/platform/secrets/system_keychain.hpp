// The keychain for a real run.
#pragma once

#include <memory>

#include "platform/keychain.hpp"
#include "platform/main_queue.hpp"
#include "platform/secrets/migrating_keychain.hpp"

namespace quorell {

// The Secret Service when one answers on the session bus, otherwise the owner-only file store
// under $XDG_DATA_HOME/quorell/; the `merged` items are kept across a change between the two
// (see MigratingKeychain). Waits up to two seconds for the Secret Service to answer.
std::unique_ptr<Keychain> makeSystemKeychain(MainQueue& queue, MigratingKeychain::Merged merged);

}  // namespace quorell
