// The HTTP request step: Content-Length reading, splitting pending bytes, routing, the caps.
#include "transport/http_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorell {
namespace {

// One row of the table. The header is the block without its closing separator, request line first
// and lines joined by CRLF.
struct LengthCase {
  std::string header;
  // Signed, because a negative length is passed through rather than turned into 0: the "-5" row
  // expects -5. Zero covers both a missing header and a value that cannot be read, so callers
  // cannot tell these apart.
  int64_t expected;
};

TEST(HTTPRequest, ContentLengthTable) {
  // After spaces and tabs are trimmed, the whole value must be an optional sign and ASCII digits.
  // So "1 2" gives 0, not 1, and twenty nines, which exceed the int64_t maximum of
  // 9223372036854775807, give 0 rather than a clamped number. An unreadable first Content-Length
  // still decides: x followed by 8 gives 0.
  const std::vector<LengthCase> cases = {
      {"POST /frames HTTP/1.1\r\nContent-Length: 12", 12},
      {"POST /frames HTTP/1.1\r\ncontent-length: 7", 7},
      {"POST /frames HTTP/1.1\r\nCONTENT-LENGTH:9", 9},
      {"POST / HTTP/1.1\r\nContent-Length: +5", 5},
      {"POST / HTTP/1.1\r\nContent-Length: -5", -5},
      {"POST / HTTP/1.1\r\nContent-Length: \t 42 \t", 42},
      {"POST / HTTP/1.1\r\nContent-Length: ten", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 1 2", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 0x10", 0},
      {"POST / HTTP/1.1\r\nContent-Length: +", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999", 0},
      {"POST / HTTP/1.1\r\nContent-Length: \xD9\xA3", 0},  // a non-ASCII digit
      {"POST / HTTP/1.1\r\nContent-Length :5", 0},         // the name is not trimmed
      {"POST / HTTP/1.1\r\n Content-Length: 5", 0},
      {"POST / HTTP/1.1\r\nContent-Length:", 0},
      {"POST / HTTP/1.1\r\nContent-Length::5", 0},
      {"POST / HTTP/1.1\r\nContent-Length:   ", 0},
      {"POST / HTTP/1.1\r\nHost: x\r\n\r\nContent-Length: 3", 3},        // empty lines are skipped
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 8", 3},  // the first decides
      {"POST / HTTP/1.1\r\nContent-Length: x\r\nContent-Length: 8", 0},
      {"POST / HTTP/1.1\r\nX-Content-Length: 8", 0},
      {"POST / HTTP/1.1\r\nHost: a:b\r\nContent-Length: 4", 4},
      {"POST / HTTP/1.1", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(contentLength(c.header), c.expected) << c.header;
}

TEST(HTTPRequest, RoutesByPrefixOfTheRequestLine) {
  // The match is case-sensitive and starts at the first byte, so "post" and a leading space both
  // miss. It does not look for the end of the path: "/framesabc" and "/claude-hooks/x" still
  // match, while "/frame" is one letter short.
  EXPECT_EQ(routeOf("POST /frames HTTP/1.1"), HTTPRoute::frames);
  EXPECT_EQ(routeOf("POST /frames?x=1 HTTP/1.1"), HTTPRoute::frames);
  EXPECT_EQ(routeOf("POST /framesabc HTTP/1.1"), HTTPRoute::frames);
  EXPECT_EQ(routeOf("POST /claude-hook HTTP/1.1"), HTTPRoute::hook);
  EXPECT_EQ(routeOf("POST /claude-hooks/x HTTP/1.1"), HTTPRoute::hook);
  EXPECT_EQ(routeOf("GET /frames HTTP/1.1"), HTTPRoute::other);
  EXPECT_EQ(routeOf("post /frames HTTP/1.1"), HTTPRoute::other);
  EXPECT_EQ(routeOf(" POST /frames HTTP/1.1"), HTTPRoute::other);
  EXPECT_EQ(routeOf("POST /frame HTTP/1.1"), HTTPRoute::other);
  EXPECT_EQ(routeOf("GET / HTTP/1.1"), HTTPRoute::other);
}

// Feeds the bytes in the given pieces the way the receiver does: append, split, drop what was
// consumed. Returns every request and whether the connection was closed.
struct Fed {
  std::vector<HTTPRequest> requests;
  bool closed = false;
  // Bytes still pending when feeding ended: an unfinished request, or what was not consumed when
  // the splitter asked to close.
  size_t left = 0;
  std::vector<size_t> answeredAfterPiece;  // request count after each piece
};

Fed feed(const std::vector<std::string>& pieces) {
  Fed fed;
  Bytes pending;
  for (const auto& piece : pieces) {
    append(pending, toBytes(piece));
    // The splitter gets the whole unconsumed remainder each time, so a header begun in an earlier
    // piece is seen again together with the new bytes.
    auto split = splitRequests(pending);
    // Taken before close is looked at, because a split can return complete requests and ask to
    // close at once.
    for (auto& r : split.requests) fed.requests.push_back(std::move(r));
    // Dropping exactly the consumed bytes keeps a partial request for the next round. This relies
    // on consumed never exceeding pending.size(); a larger value would move the iterator past the
    // end.
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(split.consumed));
    // Recorded before the close check, so the piece that closes the connection has an entry too.
    // Pieces after it have none.
    fed.answeredAfterPiece.push_back(fed.requests.size());
    if (split.close) {
      fed.closed = true;
      break;
    }
  }
  fed.left = pending.size();
  return fed;
}

TEST(HTTPRequest, GetWithoutBody) {
  auto fed = feed({"GET / HTTP/1.1\r\nHost: x\r\n\r\n"});
  ASSERT_EQ(fed.requests.size(), 1u);
  // The stored header ends before the four separator bytes. They still count as consumed, which is
  // why nothing is left below.
  EXPECT_EQ(fed.requests[0].header, "GET / HTTP/1.1\r\nHost: x");
  EXPECT_TRUE(fed.requests[0].body.empty());
  EXPECT_EQ(fed.requests[0].route, HTTPRoute::other);
  EXPECT_EQ(fed.left, 0u);
  EXPECT_FALSE(fed.closed);
}

TEST(HTTPRequest, HeaderBlockInTwoReadsIsAnsweredAfterTheSecond) {
  // The cut falls inside the header name, so the length cannot be known after the first piece.
  auto fed = feed({"POST /frames HTTP/1.1\r\nContent-Le", "ngth: 3\r\n\r\nabc"});
  EXPECT_EQ(fed.answeredAfterPiece, (std::vector<size_t>{0, 1}));
  ASSERT_EQ(fed.requests.size(), 1u);
  EXPECT_EQ(fed.requests[0].body, toBytes("abc"));
  EXPECT_EQ(fed.requests[0].route, HTTPRoute::frames);
}

TEST(HTTPRequest, SeparatorSplitAcrossReads) {
  // The first piece ends one byte short of the separator. The line feed that opens the second
  // piece completes the first request, and a full second one follows it, so the count goes from 0
  // to 2. A search of the new bytes alone would miss that first separator.
  auto fed = feed({"GET / HTTP/1.1\r\n\r", "\nGET /x HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(fed.answeredAfterPiece, (std::vector<size_t>{0, 2}));
}

TEST(HTTPRequest, BodyInTwoReadsIsAnsweredAfterTheSecond) {
  // Five of the ten body bytes arrive with a complete header. The request must wait for the rest;
  // if its header were consumed early, "56789" would be taken for the start of another request.
  auto fed = feed({"POST /claude-hook HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234", "56789"});
  EXPECT_EQ(fed.answeredAfterPiece, (std::vector<size_t>{0, 1}));
  ASSERT_EQ(fed.requests.size(), 1u);
  EXPECT_EQ(fed.requests[0].body, toBytes("0123456789"));
  EXPECT_EQ(fed.requests[0].route, HTTPRoute::hook);
}

TEST(HTTPRequest, TwoRequestsInOneReadInOrderAndAPartialThirdKept) {
  const std::string first = "POST /frames HTTP/1.1\r\nContent-Length: 2\r\n\r\nab";
  const std::string second = "GET /status HTTP/1.1\r\n\r\n";
  const std::string third = "POST /claude-hook HTTP/1.1\r\nContent-Length: 4\r\n\r\nxy";
  const Bytes all = toBytes(first + second + third);
  auto split = splitRequests(all);
  ASSERT_EQ(split.requests.size(), 2u);
  EXPECT_EQ(split.requests[0].route, HTTPRoute::frames);
  EXPECT_EQ(split.requests[0].body, toBytes("ab"));
  EXPECT_EQ(split.requests[1].header, "GET /status HTTP/1.1");
  EXPECT_EQ(split.consumed, first.size() + second.size());
  EXPECT_EQ(split.requests[0].end, first.size());
  EXPECT_EQ(split.requests[1].end, first.size() + second.size());
  EXPECT_FALSE(split.close);
}

TEST(HTTPRequest, UnreadableOrMissingLengthMeansEmptyBodyAndTheRestIsTheNextRequest) {
  // "lots" reads as 0, so the body ends right at the separator and the GET behind it is parsed as
  // a request of its own.
  auto fed = feed({"POST /frames HTTP/1.1\r\nContent-Length: lots\r\n\r\nGET / HTTP/1.1\r\n\r\n"});
  ASSERT_EQ(fed.requests.size(), 2u);
  EXPECT_TRUE(fed.requests[0].body.empty());
  EXPECT_EQ(fed.requests[1].header, "GET / HTTP/1.1");
}

TEST(HTTPRequest, NegativeLengthClosesAfterEarlierRequests) {
  auto split = splitRequests(
      toBytes("GET / HTTP/1.1\r\n\r\nPOST /frames HTTP/1.1\r\nContent-Length: -1\r\n\r\nxx"));
  // The GET in front is still returned, while the POST with the negative length is not. A caller
  // therefore has to handle the requests before acting on close.
  EXPECT_EQ(split.requests.size(), 1u);
  EXPECT_TRUE(split.close);
}

TEST(HTTPRequest, HeaderBlockCap) {
  // A block whose separator ends exactly at the cap is accepted.
  std::string header = "GET / HTTP/1.1\r\nX: ";
  // The header so far is 19 bytes long. Padding it with cap - 19 - 4 letters makes cap - 4, and
  // the four separator bytes bring the block to the cap exactly, so the separator counts towards
  // the limit.
  header += std::string(kMaxHTTPHeaderBlock - header.size() - 4, 'a');
  auto ok = splitRequests(toBytes(header + "\r\n\r\n"));
  EXPECT_EQ(ok.requests.size(), 1u);
  EXPECT_FALSE(ok.close);
  // One byte more and it can never end within the cap.
  auto tooLong = splitRequests(toBytes(header + "b\r\n\r\n"));
  EXPECT_TRUE(tooLong.requests.empty());
  EXPECT_TRUE(tooLong.close);
  // Just under the cap without a separator still waits.
  auto waiting = splitRequests(toBytes(std::string(kMaxHTTPHeaderBlock - 1, 'a')));
  EXPECT_FALSE(waiting.close);
  EXPECT_EQ(waiting.consumed, 0u);
  // Without a separator, the cap itself is already too much: cap - 1 bytes wait, cap bytes close.
  auto full = splitRequests(toBytes(std::string(kMaxHTTPHeaderBlock, 'a')));
  EXPECT_TRUE(full.close);
}

TEST(HTTPRequest, BodyCap) {
  const auto at = [](uint64_t n) {
    return splitRequests(
        toBytes("POST /frames HTTP/1.1\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n"));
  };
  EXPECT_FALSE(at(kMaxHTTPBody).close);  // waits for the body
  EXPECT_TRUE(at(kMaxHTTPBody + 1).close);
  EXPECT_TRUE(at(uint64_t{1} << 62).close);
  EXPECT_EQ(kMaxHTTPBody, 1048576u + 5u + 262144u);
  // The refused request's header block is handed back, so that it can still be answered.
  EXPECT_EQ(at(kMaxHTTPBody + 1).oversized,
            "POST /frames HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxHTTPBody + 1));
  EXPECT_EQ(at(kMaxHTTPBody).oversized, "");
  // Nothing is handed back for the other reasons to close.
  EXPECT_EQ(splitRequests(toBytes("POST /claude-hook HTTP/1.1\r\nContent-Length: -5\r\n\r\n"))
                .oversized,
            "");
  EXPECT_EQ(splitRequests(toBytes(std::string(kMaxHTTPHeaderBlock, 'a'))).oversized, "");
}

TEST(HTTPRequest, InvalidUtf8InTheHeaderIsRepaired) {
  auto split = splitRequests(toBytes("GET /\xFF HTTP/1.1\r\nContent-Length: 1\r\n\r\nz"));
  ASSERT_EQ(split.requests.size(), 1u);
  // The byte FF cannot occur in UTF-8 and becomes the three-byte replacement character, making the
  // header two bytes longer than what was received.
  EXPECT_EQ(split.requests[0].header, "GET /\xEF\xBF\xBD HTTP/1.1\r\nContent-Length: 1");
  // The body has to be located in the received bytes. An offset measured in the repaired header
  // would be two too far and miss the "z".
  EXPECT_EQ(split.requests[0].body, toBytes("z"));
}

TEST(HTTPRequest, EverySplitPointGivesTheSameRequests) {
  const std::string stream =
      "POST /frames HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
      "GET / HTTP/1.1\r\n\r\n"
      "POST /claude-hook HTTP/1.1\r\ncontent-length:5\r\n\r\nhello";
  const auto whole = feed({stream});
  ASSERT_EQ(whole.requests.size(), 3u);
  // Both ends are included, so an empty piece is also fed first and last.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    auto fed = feed({stream.substr(0, cut), stream.substr(cut)});
    EXPECT_EQ(fed.requests, whole.requests) << "cut at " << cut;
    EXPECT_EQ(fed.left, 0u);
  }
}

TEST(HTTPRequest, LoopbackAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"10.213.0.2", false},
      {"0.0.0.0", false},
      {"::1", true},
      {"::2", false},
      {"::", false},
      {"::ffff:127.0.0.1", true},
      {"::ffff:127.9.9.9", true},
      {"::ffff:10.0.0.1", false},
      {"fe80::1", false},
      {"localhost", false},
      {"", false},
  };
  for (const auto& [text, loopback] : cases) EXPECT_EQ(isLoopbackAddress(text), loopback) << text;
}

// Which hook posts are the coding agent's own: the header lines, in any letter case, and the
// secret token the hook command sends.
TEST(HTTPRequest, AgentHookRequestTable) {
  const std::string line = "POST /claude-hook HTTP/1.1\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  // One repeated letter makes near misses easy to build below: the first or last character
  // changed, one too few, one too many, or the other letter case.
  const std::string secret(64, 'a');
  const std::string token = "X-Quorell-Token: " + secret + "\r\n";
  struct Case {
    std::string headers;
    bool agent;
  };
  // A request passes when Host names this machine, with or without a port, there is no Origin, the
  // type is application/json with optional parameters, and the token matches exactly. A missing
  // Host, type or token refuses it.
  const Case cases[] = {
      {"Host: 127.0.0.1:47800\r\n" + json + token + "Content-Length: 2", true},
      {"host: localhost\r\ncontent-type: Application/JSON; charset=utf-8\r\nx-quorell-token:" +
           secret,
       true},
      {"Host: LOCALHOST:47800\r\n" + json + token, true},
      {"Host: [::1]:47800\r\n" + json + token, true},
      {"Host: 127.0.0.2\r\n" + json + token, true},
      {"Host: [::ffff:127.0.0.1]\r\n" + json + token, true},
      // From a browser: an origin, a foreign name, or a type a page may post freely.
      {"Host: 127.0.0.1\r\nOrigin: null\r\n" + json + token, false},
      {"Host: 127.0.0.1\r\nORIGIN: http://localhost:3000\r\n" + json + token, false},
      {"Host: evil.example\r\n" + json + token, false},
      {"Host: localhost.evil.example\r\n" + json + token, false},
      {"Host: 192.168.1.20:47800\r\n" + json + token, false},
      {"Host: [::1\r\n" + json + token, false},
      {"Host: [::1]x\r\n" + json + token, false},
      {json + token, false},
      {"Host: 127.0.0.1\r\nContent-Type: text/plain\r\n" + token, false},
      {"Host: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=x\r\n" + token, false},
      {"Host: 127.0.0.1\r\nContent-Type: application/jsonp\r\n" + token, false},
      {"Host: 127.0.0.1\r\n" + token, false},
      // Everything else right, but no token, or not the one installed.
      {"Host: 127.0.0.1\r\n" + json, false},
      {"Host: 127.0.0.1\r\n" + json + "X-Quorell-Token:\r\n", false},
      {"Host: 127.0.0.1\r\n" + json + "X-Quorell-Token: " + std::string(63, 'a') + "b", false},
      {"Host: 127.0.0.1\r\n" + json + "X-Quorell-Token: b" + std::string(63, 'a'), false},
      {"Host: 127.0.0.1\r\n" + json + "X-Quorell-Token: " + std::string(63, 'a'), false},
      {"Host: 127.0.0.1\r\n" + json + "X-Quorell-Token: " + secret + "a", false},
      {"Host: 127.0.0.1\r\n" + json + "X-Quorell-Token: " + std::string(64, 'A'), false},
      {"Host: 127.0.0.1\r\n" + json + "X-Quorell-Tokens: " + secret, false},
      // The first token line counts, as for every other header.
      {"Host: 127.0.0.1\r\n" + json + "X-Quorell-Token: x\r\n" + token, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAgentHookRequest(line + c.headers, secret), c.agent) << c.headers;
  }
  // Without a token installed nothing is the agent's, not even a post with an empty token.
  for (const std::string& headers : {"Host: 127.0.0.1\r\n" + json + token,
                                     "Host: 127.0.0.1\r\n" + json + "X-Quorell-Token: \r\n",
                                     "Host: 127.0.0.1\r\n" + json}) {
    // An empty token header would equal an empty installed secret in a plain comparison, so the
    // empty secret has to be refused by itself.
    EXPECT_FALSE(isAgentHookRequest(line + headers, "")) << headers;
  }
  // Spaces and tabs go from both ends but stay inside the value, and the first of two lines with
  // the same name wins.
  EXPECT_EQ(headerValue(line + "X-A:  v w \t\r\nx-a: second", "X-A"), "v w");
  // The request line is not a header line.
  EXPECT_EQ(headerValue("Host: in the request line", "host"), std::nullopt);
}

}  // namespace
}  // namespace quorell
