// The pure request step of the HTTP receiver: cutting a connection's pending bytes into
// complete requests, reading Content-Length, and judging whether a peer is on this computer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/frame.hpp"
#include "platform/base/bytes.hpp"

namespace quorell {

enum class HTTPRoute : uint8_t { frames, hook, other };

struct HTTPRequest {
  std::string header;  // the header block before CR LF CR LF, as repaired UTF-8
  Bytes body;
  HTTPRoute route = HTTPRoute::other;
  // Where it ends in the pending bytes it was cut from, so a caller that stops partway can
  // keep the requests after it for later.
  size_t end = 0;
  // The same request, wherever it was cut from.
  bool operator==(const HTTPRequest& other) const {
    return header == other.header && body == other.body && route == other.route;
  }
};

// What one pass over the pending bytes found.
struct HTTPSplit {
  std::vector<HTTPRequest> requests;  // complete requests, in order
  size_t consumed = 0;                // bytes they took from the front of the pending buffer
  bool close = false;                 // the rest can never become an acceptable request
  // With `close`, when it was for a body beyond the cap: that request's header block, so that
  // it can still be answered; empty otherwise.
  std::string oversized;
  bool operator==(const HTTPSplit&) const = default;
};

// A header block (separator included) longer than this closes the connection.
constexpr size_t kMaxHTTPHeaderBlock = 16 * 1024;
// The largest body accepted: room for a megabyte of frames plus one maximal frame.
constexpr size_t kMaxHTTPBody = 1024 * 1024 + kFrameHeaderSize + kMaxFramePayload;

// The first Content-Length line's value read as a decimal integer (optional sign); 0 when
// there is none or it does not read as one. Negative values are returned as they are.
int64_t contentLength(std::string_view headerText);

// The value of the first header line called `name` (ASCII letters in any case), without the
// spaces and tabs around it; nullopt when there is no such line.
std::optional<std::string_view> headerValue(std::string_view headerText, std::string_view name);

// The header line that carries the hook command's secret token.
inline constexpr std::string_view kHookTokenHeader = "X-Quorell-Token";

// Whether a hook request's headers are those of the coding agent's hook command on this
// computer and not of a web page in a browser here: no Origin (browsers send one with every
// cross-site post), a Host naming the loopback (a page that rebinds its own name to 127.0.0.1
// still sends its name), a JSON body (a page can post only form and text types without
// asking the receiver first, which it never agrees to), and the secret token that only the
// hook command can read from this user's files, compared in constant time. An empty
// `expectedToken` (none installed) refuses every request.
bool isAgentHookRequest(std::string_view headerText, std::string_view expectedToken);
// Whether a browser sent the request on a web page's behalf: browsers name the page's origin on
// every post, and no device or program of ours sends the header. A page may post to this
// computer's receiver (a form or a `text/plain` fetch needs no consent), so its posts must not
// reach pairing or anything else.
bool isFromWebPage(std::string_view headerText);

// Routes by the start of the header text (the request line).
HTTPRoute routeOf(std::string_view headerText);

// Takes every complete request from the front of `pending`. Stops at the first incomplete one
// (its bytes stay unconsumed), or with `close` set when the next request's header block has no
// end within the cap, declares a negative length or a body beyond the cap (then `oversized`
// holds its header block); requests before it are still returned.
HTTPSplit splitRequests(ByteView pending);

// True for a numeric IPv4 address in 127.0.0.0/8, the IPv6 loopback ::1, or an IPv6 address
// mapping an IPv4 loopback address; false for anything else, including names.
bool isLoopbackAddress(std::string_view numericAddress);

}  // namespace quorell
