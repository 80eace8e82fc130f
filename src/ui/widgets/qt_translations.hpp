// Qt's own texts (standard buttons, file and message dialogs) in Russian, like the rest of the
// interface.
#pragma once

class QApplication;

namespace quorell {

// Installs Qt's Russian catalogue into the application whatever the system's language is: the
// interface is Russian throughout, so an English "Cancel" beside Russian text would be wrong.
// Returns false when the catalogue is not installed (Qt then keeps its English texts).
bool installQtRussian(QApplication& application);

}  // namespace quorell
