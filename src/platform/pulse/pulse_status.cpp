/*
 * Wraps the sound server's error numbers in a std::error_category, so that a failed Status carries
 * the number unchanged and takes its text from pa_strerror.
 */
#include "platform/pulse/pulse_status.hpp"

#include <pulse/error.h>

#include <string>

namespace quorell {

namespace {

class PulseErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quorell.pulse"; }
  std::string message(int value) const override {
    const char* text = pa_strerror(value);
    return text != nullptr ? text : "unknown sound server error";
  }
};

}  // namespace

const std::error_category& pulseErrorCategory() {
  // Error codes compare categories by address, so all of them must share this one instance.
  static const PulseErrorCategory category;
  return category;
}

Status pulseFailure(int32_t code) {
  return Status::failure(std::error_code(code, pulseErrorCategory()));
}

Status pulseStatus(int32_t code) { return code == 0 ? Status::success() : pulseFailure(code); }

}  // namespace quorell
