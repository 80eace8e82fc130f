// Case folding and upper-casing through ICU's UnicodeString.
#include "platform/base/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>

namespace quorell {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  // ICU lengths are signed 32-bit numbers; a longer text becomes an empty one instead of having
  // its length cut by the cast below.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return fromUtf8(a).caseCompare(fromUtf8(b), U_FOLD_CASE_DEFAULT) == 0;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  // ICU finds no empty text anywhere; every text holds it.
  if (part.empty()) return true;
  // Both sides are folded before the search, so "SS" is found in "Straße", which folds to
  // "strasse".
  icu::UnicodeString folded = fromUtf8(text).foldCase(U_FOLD_CASE_DEFAULT);
  return folded.indexOf(fromUtf8(part).foldCase(U_FOLD_CASE_DEFAULT)) >= 0;
}

std::string upperCased(std::string_view utf8) {
  std::string out;
  // The root locale keeps the result independent of the user's language: "i" becomes "I" under
  // Turkish settings too.
  fromUtf8(utf8).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace quorell
