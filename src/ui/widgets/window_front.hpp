// Brings one of the program's own windows to the front the way the user asked for it: shown,
// out of the taskbar's minimised state, raised and given the keyboard.
#pragma once

class QWidget;

namespace quorell {

// show(), raise() and activateWindow() leave a minimised window minimised: the window manager
// keeps it iconic until the window's state says otherwise, so that is cleared first.
void bringToFront(QWidget& window);

}  // namespace quorell
