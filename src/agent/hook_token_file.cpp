#include "agent/hook_token_file.hpp"

#include "agent/hook_token.hpp"

namespace quorell {

std::optional<std::string> HookTokenFile::current() {
  std::lock_guard guard(lock_);
  const std::optional<FileStamp> now = fileStamp(file_);
  if (!now) {
    stamp_.reset();
    token_.reset();
    return std::nullopt;
  }
  if (now == stamp_) return token_;
  FileStamp read;
  const auto text = readPrivateFile(file_, HookToken::kFileLimit, &read);
  // A version that holds no token is remembered too, so it is not read again for every request.
  stamp_ = text ? read : *now;
  token_ = text ? HookToken::parse(*text) : std::nullopt;
  return token_;
}

}  // namespace quorell
