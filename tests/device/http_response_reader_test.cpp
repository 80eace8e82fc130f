// Cutting a keep-alive HTTP response stream into bodies, however the bytes arrive.
#include "device/http_response_reader.hpp"

#include <gtest/gtest.h>

namespace quorell::device {
namespace {

// Feeds hand-made keep-alive responses to HttpResponseReader and compares the bodies it returns.
// response() derives the length header from the body, and pushAll() cuts the joined text into
// pieces and gathers the bodies in order. An error ends a reader's stream for good, so the loops
// make a new reader for each round. The last test hands header text straight to
// responseContentLength().
std::string response(const std::string& body,
                     const std::string& lengthHeader = "Content-Length: ") {
  return "HTTP/1.1 200 OK\r\n" + lengthHeader + std::to_string(body.size()) +
         "\r\nConnection: keep-alive\r\n\r\n" + body;
}

// `step` must be above 0, or `at` would not advance. One push may finish several bodies or none,
// hence the inner loop.
std::vector<std::string> pushAll(HttpResponseReader& reader, const std::string& text, size_t step) {
  std::vector<std::string> bodies;
  for (size_t at = 0; at < text.size(); at += step) {
    for (const Bytes& b : reader.push(toBytes(text.substr(at, step))))
      bodies.push_back(toString(b));
  }
  return bodies;
}

TEST(HttpResponseReader, SplitsResponsesAtAnyChunking) {
  // The empty body ends with its own header. The last body begins with the blank line that
  // normally ends a header, so it survives only if the reader counts bytes instead of searching
  // for a separator.
  const std::string stream = response("abc") + response("") + response(std::string(300, 'x')) +
                             response("\r\n\r\nlast", "content-length:");
  const std::vector<std::string> expected = {"abc", "", std::string(300, 'x'), "\r\n\r\nlast"};
  // Step 1 splits every CRLF pair across pushes; stream.size() delivers all four responses in one
  // push.
  for (size_t step : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, stream.size()}) {
    SCOPED_TRACE(step);
    HttpResponseReader reader;
    EXPECT_EQ(pushAll(reader, stream, step), expected);
    EXPECT_FALSE(reader.error());
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(HttpResponseReader, WaitsForTheWholeBody) {
  HttpResponseReader reader;
  std::string full = response("0123456789");
  EXPECT_TRUE(reader.push(toBytes(full.substr(0, full.size() - 1))).empty());
  auto bodies = reader.push(toBytes(full.substr(full.size() - 1)));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(toString(bodies[0]), "0123456789");
}

TEST(HttpResponseReader, BrokenResponsesStopTheStreamWithAReason) {
  // Two different lengths are refused here, while ContentLengthValues accepts a repeated equal
  // one. 99999999999 does not fit in 32 bits.
  const std::string cases[] = {
      "SSH-2.0-OpenSSH\r\n\r\n",
      "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n",  // no length: the body cannot be cut
      "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    HttpResponseReader reader;
    EXPECT_TRUE(reader.push(toBytes(text)).empty());
    ASSERT_TRUE(reader.error());
    EXPECT_FALSE(reader.error()->empty());
    // Nothing is read after a broken response, even a good one.
    EXPECT_TRUE(reader.push(toBytes(response("ok"))).empty());
  }
}

TEST(HttpResponseReader, EndlessHeaderIsAnError) {
  HttpResponseReader reader;
  // No blank line ever ends this header, and the status line pushes it past kMaxHeaderBytes, so
  // waiting for more input is no longer allowed.
  std::string header =
      "HTTP/1.1 200 OK\r\nX: " + std::string(HttpResponseReader::kMaxHeaderBytes, 'a');
  reader.push(toBytes(header));
  EXPECT_TRUE(reader.error());
}

TEST(HttpResponseReader, ContentLengthValues) {
  EXPECT_EQ(responseContentLength("Content-Length: 42"), 42u);
  EXPECT_EQ(responseContentLength("X: 1\r\nCONTENT-LENGTH:\t7 \r\nY: 2"), 7u);
  EXPECT_EQ(responseContentLength("Content-Length: 5\r\nContent-Length: 5"), 5u);
  // The whole header name has to match, not just its ending.
  EXPECT_EQ(responseContentLength("X-Content-Length: 5"), std::nullopt);
  EXPECT_EQ(responseContentLength("Content-Length: +5"), std::nullopt);
  EXPECT_EQ(responseContentLength(""), std::nullopt);
}

}  // namespace
}  // namespace quorell::device
