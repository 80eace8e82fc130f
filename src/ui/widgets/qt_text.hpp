// The model's texts are UTF-8 std::strings; Qt wants QStrings.
#pragma once

#include <QString>
#include <string>

namespace quorell {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace quorell
