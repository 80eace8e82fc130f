// Unicode text helpers: repairing UTF-8, counting and cutting user-perceived characters, and
// trimming white space and line breaks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorell {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the Unicode Standard's recommended practice).
std::string repairUtf8(std::string_view bytes);

// Number of user-perceived characters (extended grapheme clusters). Ill-formed input is
// counted as if repaired first.
size_t graphemeCount(std::string_view utf8);

// The first `count` user-perceived characters, as repaired UTF-8.
std::string graphemePrefix(std::string_view utf8, size_t count);

// Text from outside made safe to show on one line, in a terminal as in a window: control
// characters, line and paragraph separators and invisible format characters (bidi overrides
// and isolates among them) are removed, and white-space controls (tab, line feed, carriage
// return…) become a space. Zero-width joiner and non-joiner stay: emoji sequences and several
// scripts need them. Ill-formed UTF-8 is repaired first.
std::string displayableLine(std::string_view utf8);

// The longest prefix of whole user-perceived characters that fits in `maxBytes` bytes (a
// character of many combining marks is one character but many bytes).
std::string graphemePrefixWithinBytes(std::string_view utf8, size_t maxBytes);

// The text without the white space and line breaks (Unicode White_Space) at both ends.
// The bytes in between are kept as they are.
std::string trimWhitespace(std::string_view utf8);

}  // namespace quorell
