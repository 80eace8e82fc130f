// The receiver without a window: the model on the main thread, status lines on standard
// output, the pairing prompt on the terminal.
#pragma once

#include <iosfwd>

namespace quorell {

class SingleInstance;

// Runs until SIGINT or SIGTERM; returns the process exit code. `instance` (may be null) is the
// claimed single-instance guard whose requests it answers.
int runHeadless(std::istream& in, std::ostream& out, SingleInstance* instance = nullptr);

}  // namespace quorell
