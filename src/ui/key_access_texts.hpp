// How the windows speak of the right to press keys, which depends on the route that grants it:
// the desktop's own consent dialog (portal) or the udev rule for /dev/uinput.
#pragma once

#include <string>
#include <vector>

#include "platform/key_event_poster.hpp"

namespace quorell {

struct KeyAccessTexts {
  // The panel's notice while keys cannot be posted.
  std::string notice;
  // The settings row: what the right is called.
  std::string label;
  // The wizard's buttons step: the sentence that says who allows key presses.
  std::string whoAllows;
  // The wizard's buttons step: what happens after "Разрешить…".
  std::vector<std::string> whatHappens;
};

// `route` is the route in use (none while keys cannot be posted), `grant` where the right is
// given (KeyEventPoster::grantRoute).
KeyAccessTexts keyAccessTexts(InputRoute route, InputRoute grant);

}  // namespace quorell
