/*
 * Splits a growing byte buffer into complete HTTP responses and hands back their bodies. Each push
 * appends to the buffer and then repeats the same steps: find the blank line, check the status,
 * read the length, cut out the body. Incomplete data stays buffered for the next push. The first
 * malformed response sets a lasting error, after which pushes return nothing and their bytes are
 * not stored.
 */
#include "device/http_response_reader.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace quorell::device {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes must match first, because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters: std::tolower is undefined for negative values, which a plain char
           // above 0x7F may be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<size_t> responseContentLength(std::string_view headers) {
  std::optional<size_t> found;
  while (!headers.empty()) {
    size_t end = headers.find("\r\n");
    std::string_view line = headers.substr(0, end);
    // substr accepts npos as a length, so a last line without a line break is still read; this
    // then empties the view and ends the loop.
    headers = end == std::string_view::npos ? std::string_view{} : headers.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equalsIgnoringCase(trim(line.substr(0, colon)), "content-length")) continue;
    std::string_view value = trim(line.substr(colon + 1));
    size_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be consumed: "12abc" stops early, "-1" does not parse as unsigned, and
    // a number too large for size_t sets ec.
    if (value.empty() || ec != std::errc{} || ptr != value.data() + value.size())
      return std::nullopt;
    // Repeats that agree are accepted. If they differ, the end of the body is ambiguous and so is
    // the start of the next response.
    if (found && *found != n) return std::nullopt;
    found = n;
  }
  return found;
}

std::vector<Bytes> HttpResponseReader::push(ByteView bytes) {
  std::vector<Bytes> bodies;
  if (error_) return bodies;
  append(buffer_, bytes);
  static constexpr uint8_t kEnd[] = {'\r', '\n', '\r', '\n'};
  // Loops because one push may complete several responses; the bodies cut before an error is met
  // are still returned.
  while (true) {
    auto end = std::search(buffer_.begin(), buffer_.end(), std::begin(kEnd), std::end(kEnd));
    if (end == buffer_.end()) {
      // Tested only while the blank line is missing, which stops an endless header from growing
      // the buffer.
      if (buffer_.size() > kMaxHeaderBytes) error_ = "слишком длинный заголовок ответа HTTP";
      return bodies;
    }
    // A view into buffer_, as are status, headers and code below; none of them may be used after
    // the erase at the end of the loop.
    std::string_view head(reinterpret_cast<const char*>(buffer_.data()),
                          static_cast<size_t>(end - buffer_.begin()));
    size_t lineEnd = head.find("\r\n");
    std::string_view status = head.substr(0, lineEnd);
    std::string_view headers =
        lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
    // "HTTP/1.x 200 ..." is the only answer the receiver gives.
    if (status.substr(0, 5) != "HTTP/" || status.find(' ') == std::string_view::npos) {
      error_ = "ответ не похож на HTTP: «" + std::string(status.substr(0, 40)) + "»";
      return bodies;
    }
    std::string_view code = status.substr(status.find(' ') + 1, 3);
    if (code != "200") {
      error_ = "приёмник ответил: " + std::string(status);
      return bodies;
    }
    auto length = responseContentLength(headers);
    if (!length) {
      error_ = "в ответе HTTP нет верной длины (Content-Length)";
      return bodies;
    }
    // Checked before waiting for the body, so an oversized response is refused without being
    // collected first.
    if (*length > kMaxBodyBytes) {
      error_ = "ответ HTTP слишком велик";
      return bodies;
    }
    // The 4 is the blank-line marker. For "HTTP/1.1 200 OK\r\nContent-Length: 5" the head is 34
    // bytes, the body starts at 38 and the response ends at 43.
    size_t bodyAt = head.size() + 4;
    // The marker was found, so the buffer holds at least bodyAt bytes and the subtraction cannot
    // wrap. The headers are parsed again on the next push.
    if (buffer_.size() - bodyAt < *length) return bodies;
    bodies.emplace_back(buffer_.begin() + static_cast<ptrdiff_t>(bodyAt),
                        buffer_.begin() + static_cast<ptrdiff_t>(bodyAt + *length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(bodyAt + *length));
  }
}

}  // namespace quorell::device
