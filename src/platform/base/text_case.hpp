// Letter-case rules for user-visible names: comparing without regard to case, upper-casing.
#pragma once

#include <string>
#include <string_view>

namespace quorell {

// Whether two UTF-8 texts are equal after full Unicode case folding ("Заметки" equals
// "заметки", "STRASSE" equals "straße"). Ill-formed bytes compare as U+FFFD.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// Whether `text` holds `part` after full Unicode case folding of both.
bool containsIgnoringCase(std::string_view text, std::string_view part);

// The text in upper case by the root locale's rules, as UTF-8.
std::string upperCased(std::string_view utf8);

}  // namespace quorell
