// Success and failure of fallible operations.
#include "platform/base/status.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace quorell {
namespace {

TEST(Status, SuccessIsOkWithNoCodeOrMessage) {
  const Status status = Status::success();
  EXPECT_TRUE(status.ok());
  EXPECT_TRUE(static_cast<bool>(status));
  // An error_code tests false when its value is 0, so this checks for the zero code.
  EXPECT_FALSE(status.code());
  EXPECT_EQ(status.message(), "");
}

TEST(Status, FailureCarriesItsCodeAndMessage) {
  const auto code = std::make_error_code(std::errc::address_in_use);
  const Status status = Status::failure(code, "Порт занят");
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(static_cast<bool>(status));
  EXPECT_EQ(status.code(), code);
  EXPECT_EQ(status.message(), "Порт занят");
  // Left without a message of its own, a failure answers with the text of its code.
  EXPECT_EQ(Status::failure(code).message(), code.message());
}

// Callers only look at ok(): a failure reported without a code must not pass for success.
TEST(Status, AFailureWithoutACodeIsStillAFailure) {
  const Status status = Status::failure(std::error_code(), "сбой");
  EXPECT_FALSE(status.ok());
  // The code passed in has value 0 and would test false, so failure() has to put a non-zero one in
  // its place while keeping the message.
  EXPECT_TRUE(status.code());
  EXPECT_EQ(status.message(), "сбой");
}

TEST(Status, EqualWhenCodeAndMessageAre) {
  const auto busy = std::make_error_code(std::errc::address_in_use);
  const auto gone = std::make_error_code(std::errc::address_not_available);
  EXPECT_EQ(Status::success(), Status::success());
  EXPECT_EQ(Status::failure(busy, "a"), Status::failure(busy, "a"));
  EXPECT_NE(Status::failure(busy, "a"), Status::failure(busy, "b"));
  EXPECT_NE(Status::failure(busy, "a"), Status::failure(gone, "a"));
  // Both messages are empty here, so the code alone has to keep the two apart.
  EXPECT_NE(Status::failure(busy, ""), Status::success());
}

TEST(Status, PrintsForTestFailures) {
  std::ostringstream out;
  out << Status::success() << '|'
      << Status::failure(std::make_error_code(std::errc::address_in_use), "занят");
  // Codes made from std::errc belong to the category named "generic". The number comes from
  // EADDRINUSE because its value differs between platforms.
  EXPECT_EQ(out.str(), "success|failure generic:" + std::to_string(EADDRINUSE) + " \"занят\"");
}

}  // namespace
}  // namespace quorell
