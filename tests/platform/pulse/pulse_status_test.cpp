// The server's error numbers as Status: 0 is success only where the server reports through a
// code, the number survives as the code's value, and the message is the server's own text.
#include "platform/pulse/pulse_status.hpp"

#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/error.h>

#include <string>

namespace quorell {
namespace {

TEST(PulseStatus, ZeroFromTheServerIsSuccess) { EXPECT_EQ(pulseStatus(0), Status::success()); }

TEST(PulseStatus, ServerCodesKeepTheirNumberAndText) {
  for (const int32_t code : {PA_ERR_INVALID, PA_ERR_NOENTITY, PA_ERR_CONNECTIONREFUSED,
                             PA_ERR_BADSTATE, PA_ERR_TIMEOUT}) {
    for (const Status& status : {pulseStatus(code), pulseFailure(code)}) {
      ASSERT_FALSE(status.ok()) << code;
      EXPECT_EQ(status.code().value(), code);
      EXPECT_EQ(status.code().category(), pulseErrorCategory()) << code;
      EXPECT_EQ(status.message(), std::string(pa_strerror(code))) << code;
    }
  }
}

TEST(PulseStatus, AFailureWithoutACodeStillFailsAndReadsAsTheServerWould) {
  const Status status = pulseFailure(0);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.code().value(), 0);
  EXPECT_EQ(status.message(), std::string(pa_strerror(0)));
}

}  // namespace
}  // namespace quorell
