#include "transport/http_request.hpp"

#include <algorithm>
#include <array>
#include <asio/ip/address.hpp>
#include <limits>

#include "platform/base/text.hpp"

namespace quorell {

namespace {

constexpr std::array<uint8_t, 4> kHeaderEnd{0x0D, 0x0A, 0x0D, 0x0A};

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// An optional sign and ASCII digits only; nullopt for anything else, including overflow.
std::optional<int64_t> readInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits too.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

// ASCII case-insensitive equality with `lower`, which is in lower case.
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The value of the first of the CR LF separated `lines` whose name is `lower` (in lower case;
// the line's name in any case), without the spaces and tabs around it.
std::optional<std::string_view> firstHeader(std::string_view lines, std::string_view lower,
                                            bool skipEmptyValues) {
  size_t start = 0;
  while (start <= lines.size()) {
    size_t end = lines.find("\r\n", start);
    if (end == std::string_view::npos) end = lines.size();
    const std::string_view line = lines.substr(start, end - start);
    start = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view value = line.substr(colon + 1);
    if (skipEmptyValues && value.empty()) continue;
    if (equalsIgnoringCase(line.substr(0, colon), lower)) return trimSpacesAndTabs(value);
  }
  return std::nullopt;
}

// The host of a Host header's value, without the port and the brackets of an IPv6 address.
std::string_view hostWithoutPort(std::string_view value) {
  if (value.starts_with('[')) {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return {};
    return value.substr(1, close - 1);
  }
  return value.substr(0, value.find(':'));
}

// Equal texts, in a time that does not depend on where they differ. The lengths are no secret:
// every token has the same length.
bool sameSecret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace

int64_t contentLength(std::string_view headerText) {
  // A line missing either side of its first colon is not a header line.
  const auto value = firstHeader(headerText, "content-length", /*skipEmptyValues=*/true);
  return value ? readInteger(*value).value_or(0) : 0;
}

std::optional<std::string_view> headerValue(std::string_view headerText, std::string_view name) {
  // The first line is the request line; header lines follow it.
  const size_t requestLineEnd = headerText.find("\r\n");
  if (requestLineEnd == std::string_view::npos) return std::nullopt;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return firstHeader(headerText.substr(requestLineEnd + 2), lower, /*skipEmptyValues=*/false);
}

bool isAgentHookRequest(std::string_view headerText, std::string_view expectedToken) {
  if (expectedToken.empty()) return false;
  if (headerValue(headerText, "origin")) return false;
  const auto host = headerValue(headerText, "host");
  if (!host) return false;
  const std::string_view name = hostWithoutPort(*host);
  if (!equalsIgnoringCase(name, "localhost") && !isLoopbackAddress(name)) return false;
  const auto type = headerValue(headerText, "content-type");
  if (!type || !equalsIgnoringCase(trimSpacesAndTabs(type->substr(0, type->find(';'))),
                                   "application/json")) {
    return false;
  }
  const auto token = headerValue(headerText, kHookTokenHeader);
  return token && sameSecret(*token, expectedToken);
}

bool isFromWebPage(std::string_view headerText) {
  return headerValue(headerText, "origin").has_value();
}

HTTPRoute routeOf(std::string_view headerText) {
  if (headerText.starts_with("POST /frames")) return HTTPRoute::frames;
  if (headerText.starts_with("POST /claude-hook")) return HTTPRoute::hook;
  return HTTPRoute::other;
}

HTTPSplit splitRequests(ByteView pending) {
  HTTPSplit out;
  size_t pos = 0;
  while (pos < pending.size()) {
    const ByteView rest = pending.subspan(pos);
    const auto window =
        rest.begin() + static_cast<ptrdiff_t>(std::min(rest.size(), kMaxHTTPHeaderBlock));
    const auto separator = std::search(rest.begin(), window, kHeaderEnd.begin(), kHeaderEnd.end());
    if (separator == window) {
      // No end of the header block within the cap: more bytes cannot help.
      if (rest.size() >= kMaxHTTPHeaderBlock) out.close = true;
      break;
    }
    const auto headerSize = static_cast<size_t>(separator - rest.begin());
    std::string header =
        repairUtf8(std::string_view(reinterpret_cast<const char*>(rest.data()), headerSize));
    const int64_t length = contentLength(header);
    if (length < 0 || static_cast<uint64_t>(length) > kMaxHTTPBody) {
      out.close = true;
      if (length > 0) out.oversized = std::move(header);
      break;
    }
    const size_t bodyStart = headerSize + kHeaderEnd.size();
    const auto bodySize = static_cast<size_t>(length);
    if (rest.size() - bodyStart < bodySize) break;
    const auto body = rest.subspan(bodyStart, bodySize);
    HTTPRoute route = routeOf(header);
    pos += bodyStart + bodySize;
    out.requests.push_back(
        HTTPRequest{std::move(header), Bytes(body.begin(), body.end()), route, pos});
    out.consumed = pos;
  }
  return out;
}

bool isLoopbackAddress(std::string_view numericAddress) {
  asio::error_code error;
  const auto address = asio::ip::make_address(std::string(numericAddress), error);
  if (error) return false;
  if (address.is_v4()) return address.to_v4().is_loopback();
  const auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return false;
}

}  // namespace quorell
