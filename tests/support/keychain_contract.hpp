// Behaviour every Keychain implementation must show, shared by the tests of each backend.
#pragma once

#include <string>

#include "platform/keychain.hpp"

namespace quorell {

// Each check records failures through GoogleTest expectations. `service` names a service
// that holds no items yet, so backends that outlive the test stay independent of other runs.
void expectWriteReadReplaceRemove(Keychain& keychain, const std::string& service);
void expectItemsKeptApart(Keychain& keychain, const std::string& service);
void expectBinaryDataRoundTrips(Keychain& keychain, const std::string& service);

}  // namespace quorell
