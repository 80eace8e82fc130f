// The windowed application: the tray icon with its panel, the pairing prompt and the settings
// window around one model on the Qt main queue.
#pragma once

namespace quorell {

// Runs until the user quits; returns the process exit code.
int runDesktop(int argc, char** argv);

}  // namespace quorell
