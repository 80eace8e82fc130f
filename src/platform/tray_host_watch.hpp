// Whether the desktop has a tray host that shows applications' icons (a StatusNotifierItem
// host), followed while the program runs: a desktop's panel may come up after the program when
// both start at login.
#pragma once

namespace quorell {

// Main thread only.
class TrayHostWatch {
 public:
  virtual ~TrayHostWatch() = default;
  virtual bool present() const = 0;
};

}  // namespace quorell
