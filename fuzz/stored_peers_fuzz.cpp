// Stored device lists: any text reads without failing, and what reads back re-encodes to
// the same list with one record per id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "security/paired_peer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorell;
  const auto peers = decodePeers(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!peers) return 0;
  std::set<Uuid> ids;
  for (const PairedPeer& peer : *peers) {
    if (!ids.insert(peer.id).second) std::abort();
  }
  if (decodePeers(encodePeers(*peers)) != peers) std::abort();
  return 0;
}
