// Unicode text helpers on top of ICU's grapheme segmentation and character properties.
#include "platform/base/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace quorell {
namespace {

// Length of the well-formed sequence at `i` (positive), or minus the length of its maximal
// ill-formed subpart (the bytes one U+FFFD stands for).
int sequenceAt(std::string_view s, size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) return 1;
  int need = 0;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2;
    hi = 0x9F;  // no surrogates
  } else if (b == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3;
    hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + static_cast<size_t>(k) >= s.size()) return -k;
    const auto c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    if (c < lo || c > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

// In ASCII without carriage returns every byte is its own user-perceived character
// (CR LF is the only ASCII pair that forms one), so ICU is not needed.
bool isSimpleAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<uint8_t>(c) >= 0x80 || c == '\r') return false;
  }
  return true;
}

// Building a character iterator loads its rules, so each thread keeps one.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

// Walks at most `limit` user-perceived characters of valid UTF-8; returns how many were
// walked and, in `endUnits`, the UTF-16 offset where the walk stopped.
size_t walkGraphemes(const icu::UnicodeString& text, size_t limit, int32_t& endUnits) {
  endUnits = 0;
  icu::BreakIterator* iterator = characterIterator();
  size_t walked = 0;
  if (!iterator) {
    // Without segmentation rules, fall back to one character per code point.
    while (walked < limit && endUnits < text.length()) {
      endUnits = text.moveIndex32(endUnits, 1);
      ++walked;
    }
    return walked;
  }
  iterator->setText(text);
  iterator->first();
  while (walked < limit) {
    const int32_t next = iterator->next();
    if (next == icu::BreakIterator::DONE) break;
    endUnits = next;
    ++walked;
  }
  return walked;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const int n = sequenceAt(bytes, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string repairUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const int n = sequenceAt(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

size_t graphemeCount(std::string_view utf8) {
  const std::string text = isValidUtf8(utf8) ? std::string(utf8) : repairUtf8(utf8);
  if (isSimpleAscii(text)) return text.size();
  const auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t end = 0;
  return walkGraphemes(unicode, std::numeric_limits<size_t>::max(), end);
}

std::string graphemePrefix(std::string_view utf8, size_t count) {
  std::string text = isValidUtf8(utf8) ? std::string(utf8) : repairUtf8(utf8);
  if (isSimpleAscii(text)) {
    if (text.size() > count) text.resize(count);
    return text;
  }
  const auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t end = 0;
  walkGraphemes(unicode, count, end);
  if (end >= unicode.length()) return text;
  std::string out;
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::string displayableLine(std::string_view utf8) {
  const std::string text = isValidUtf8(utf8) ? std::string(utf8) : repairUtf8(utf8);
  const char* data = text.data();
  const auto length = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    const int8_t type = u_charType(c);
    if (type == U_CONTROL_CHAR) {
      if (u_isUWhiteSpace(c)) out.push_back(' ');
      continue;
    }
    const bool joiner = c == 0x200C || c == 0x200D;
    if ((type == U_FORMAT_CHAR && !joiner) || type == U_LINE_SEPARATOR ||
        type == U_PARAGRAPH_SEPARATOR) {
      continue;
    }
    out.append(data + start, static_cast<size_t>(i - start));
  }
  return out;
}

std::string graphemePrefixWithinBytes(std::string_view utf8, size_t maxBytes) {
  std::string text = isValidUtf8(utf8) ? std::string(utf8) : repairUtf8(utf8);
  if (text.size() <= maxBytes) return text;
  if (isSimpleAscii(text)) return text.substr(0, maxBytes);
  // Only the bytes that can fit are segmented, plus one code point to see where the last
  // character ends.
  size_t cut = std::min(text.size(), maxBytes + 4);
  while (cut < text.size() && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) ++cut;
  const std::string head = text.substr(0, cut);
  const auto unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(head.data(), static_cast<int32_t>(head.size())));
  icu::BreakIterator* iterator = characterIterator();
  if (iterator) {
    iterator->setText(unicode);
    iterator->first();
  }
  // Without segmentation rules, one character per code point.
  auto nextBoundary = [&](int32_t from) {
    if (iterator) return iterator->next();
    return from < unicode.length() ? unicode.moveIndex32(from, 1) : icu::BreakIterator::DONE;
  };
  std::string out;
  int32_t last = 0;
  for (int32_t next = nextBoundary(last); next != icu::BreakIterator::DONE;
       next = nextBoundary(last)) {
    std::string piece;
    unicode.tempSubString(last, next - last).toUTF8String(piece);
    if (out.size() + piece.size() > maxBytes) break;
    out += piece;
    last = next;
  }
  return out;
}

std::string trimWhitespace(std::string_view utf8) {
  const char* data = utf8.data();
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t i = begin;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t i = end;
    UChar32 c = 0;
    U8_PREV(data, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return std::string(utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

}  // namespace quorell
