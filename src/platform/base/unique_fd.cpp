/*
 * Closes the held descriptor, if any, before taking another.
 */
#include "platform/base/unique_fd.hpp"

#include <unistd.h>

namespace quorell {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace quorell
