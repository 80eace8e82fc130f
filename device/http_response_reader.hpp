// Cuts the byte stream of a keep-alive HTTP connection into response bodies, for posting frames.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/bytes.hpp"

namespace quorell::device {

class HttpResponseReader {
 public:
  // Largest header block and body accepted; anything bigger is treated as a broken stream.
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;
  static constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

  // Appends bytes and returns the body of every response now complete, in order. After an
  // error nothing more is returned and error() says what was wrong.
  std::vector<Bytes> push(ByteView bytes);

  // What was wrong with the first malformed response, in Russian, if any.
  const std::optional<std::string>& error() const { return error_; }
  size_t buffered() const { return buffer_.size(); }

 private:
  Bytes buffer_;
  std::optional<std::string> error_;
};

// The Content-Length value of a header block (lines after the status line); nullopt when it
// is absent, not a non-negative decimal number, or given twice with different values.
std::optional<size_t> responseContentLength(std::string_view headers);

}  // namespace quorell::device
