// What an operation that can fail reports: success, or an error code (the kind, for code to
// act on) with the text shown to the user. A failure always carries a non-zero code.
#pragma once

#include <ostream>
#include <string>
#include <system_error>
#include <utility>

namespace quorell {

class [[nodiscard]] Status {
 public:
  static Status success() { return Status(); }
  static Status failure(std::error_code code, std::string message);
  // The code's own text is the message.
  static Status failure(std::error_code code) { return failure(code, code.message()); }

  bool ok() const { return !code_; }
  // True on success.
  explicit operator bool() const { return ok(); }
  const std::error_code& code() const { return code_; }
  // Empty on success.
  const std::string& message() const { return message_; }

  bool operator==(const Status&) const = default;

 private:
  Status() = default;
  Status(std::error_code code, std::string message) : code_(code), message_(std::move(message)) {}

  std::error_code code_;
  std::string message_;
};

std::ostream& operator<<(std::ostream& out, const Status& status);

}  // namespace quorell
