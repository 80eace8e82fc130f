// Termination signals turned into something an event loop can watch: the handler only writes
// the signal's number into a pipe, and the loop reads it when it gets round to it.
#pragma once

#include <initializer_list>
#include <optional>

#include "platform/base/unique_fd.hpp"

namespace quorell {

// One per process (the handlers write into the most recently made one). Destroying it restores
// the default handling of its signals.
class SignalPipe {
 public:
  explicit SignalPipe(std::initializer_list<int> numbers);
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Readable once one of the signals arrived (non-blocking).
  int readDescriptor() const { return read_.get(); }
  // The next signal that arrived, or nullopt when none is waiting.
  std::optional<int> take();

 private:
  UniqueFd read_;
  UniqueFd write_;
  int signals_[8] = {};
  int count_ = 0;
};

}  // namespace quorell
