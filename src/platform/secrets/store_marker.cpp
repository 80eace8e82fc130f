/*
 * Turns the choice of store into one line of a small text file and back, with the same two words
 * serving both directions.
 */
#include "platform/secrets/store_marker.hpp"

#include <string_view>

#include "platform/base/atomic_file.hpp"
#include "platform/base/text.hpp"

namespace quorell {
namespace {

constexpr std::string_view kSecretServiceWord = "secret-service";
constexpr std::string_view kFileWord = "file";

}  // namespace

StoreMarker::StoreMarker(std::filesystem::path directory)
    : directory_(std::move(directory)), path_(directory_ / "keychain-store") {}

std::optional<KeyStore> StoreMarker::read() const {
  auto text = readWholeFile(path_, 64);
  if (!text) return std::nullopt;
  // Takes off the newline that write() appends, which would otherwise defeat the exact comparisons
  // below.
  const std::string word = trimWhitespace(*text);
  if (word == kSecretServiceWord) return KeyStore::secretService;
  if (word == kFileWord) return KeyStore::file;
  return std::nullopt;
}

bool StoreMarker::write(KeyStore store) const {
  const std::string_view word = store == KeyStore::secretService ? kSecretServiceWord : kFileWord;
  // The folder comes first because the file goes inside it; when that fails, the marker is left
  // untouched.
  return makeDirectories(directory_, 0700) &&
         replaceFileAtomically(path_, std::string(word) + "\n", 0600);
}

}  // namespace quorell
