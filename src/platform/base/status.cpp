/*
 * Builds failures that cannot be mistaken for success and writes a status out as text.
 */
#include "platform/base/status.hpp"

namespace quorell {

namespace {

// A failure reported with an empty code would read as success to every caller.
class UnspecifiedFailureCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quorell.unspecified"; }
  std::string message(int) const override { return "unspecified failure"; }
};

const std::error_category& unspecifiedFailure() {
  // Error categories are compared by address, so there is a single shared instance.
  static const UnspecifiedFailureCategory category;
  return category;
}

}  // namespace

Status Status::failure(std::error_code code, std::string message) {
  // An empty code becomes value 1 of the category above, so an empty code with the text x prints
  // as failure quorell.unspecified:1 "x".
  if (!code) code = std::error_code(1, unspecifiedFailure());
  return Status(code, std::move(message));
}

std::ostream& operator<<(std::ostream& out, const Status& status) {
  if (status.ok()) return out << "success";
  return out << "failure " << status.code().category().name() << ':' << status.code().value()
             << " \"" << status.message() << '"';
}

}  // namespace quorell
