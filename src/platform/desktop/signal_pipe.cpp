#include "platform/desktop/signal_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace quorell {
namespace {

std::atomic<int> writeEnd{-1};

void onSignal(int signal) {
  // The write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a wake-up; losing this byte loses nothing.
  [[maybe_unused]] ssize_t n = ::write(writeEnd.load(), &number, 1);
  errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> numbers) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_ = UniqueFd(ends[0]);
  write_ = UniqueFd(ends[1]);
  writeEnd.store(write_.get());
  for (int signal : numbers) {
    if (count_ == static_cast<int>(std::size(signals_))) break;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
    signals_[count_++] = signal;
  }
}

SignalPipe::~SignalPipe() {
  // Handlers are removed before the descriptor is withdrawn, so a signal arriving in between does
  // not write to -1.
  for (int i = 0; i < count_; ++i) std::signal(signals_[i], SIG_DFL);
  writeEnd.store(-1);
}

std::optional<int> SignalPipe::take() {
  unsigned char number = 0;
  for (;;) {
    const ssize_t n = ::read(read_.get(), &number, 1);
    if (n == 1) return number;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace quorell
