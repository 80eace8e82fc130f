// The windowed application: the tray icon with its panel, the pairing prompt and the settings
// window around one model on the Qt main queue.
#pragma once

namespace quorell {

class SingleInstance;

// Runs until the user quits or a termination signal arrives; returns the process exit code.
// `instance` (may be null) is the claimed single-instance guard: another start raises the panel.
int runDesktop(int argc, char** argv, SingleInstance* instance = nullptr);

}  // namespace quorell
