// The sound server's error numbers (PA_ERR_*) as Status codes: the number stays the code's value,
// since that is what the user is told, and the server's own text is the message.
#pragma once

#include <cstdint>
#include <system_error>

#include "platform/base/status.hpp"

namespace quorell {

const std::error_category& pulseErrorCategory();

// A failure with the server's `code`, even 0 (some of the server's calls fail without setting
// one; the message then still reads as the server would).
Status pulseFailure(int32_t code);

// Success for 0, which is how the server says nothing went wrong; otherwise `pulseFailure`.
Status pulseStatus(int32_t code);

}  // namespace quorell
