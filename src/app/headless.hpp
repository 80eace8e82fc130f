// The receiver without a window: the model on the main thread, status lines on standard
// output, the pairing prompt on the terminal.
#pragma once

#include <iosfwd>

namespace quorell {

// Runs until SIGINT or SIGTERM; returns the process exit code.
int runHeadless(std::istream& in, std::ostream& out);

}  // namespace quorell
