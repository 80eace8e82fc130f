// Payload layouts exchanged with devices: audio, agent replies, questions and the computer's records.
#include "link/payloads.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorell {
namespace {

// Checks the byte layouts exchanged with devices by calling the decode and encode functions
// directly, with no connection involved. Most tests walk a table and compare whole values, so a
// refused payload must come back as nullopt and not as a partly filled result. Encoder output is
// compared as hex text, which makes a mismatch readable, and questions are also sent from the
// encoder back through the decoder. The loops print the row's name and use EXPECT, so one failing
// row does not hide the others.
Bytes withPrefix(Bytes prefix, std::string_view text) {
  append(prefix, toBytes(text));
  return prefix;
}

// The expected value has two kinds of empty: nullopt means the payload was refused, while an empty
// vector means the codec is known but held no complete sample.
struct AudioCase {
  const char* name;
  Bytes payload;
  std::optional<std::vector<int16_t>> expected;
};

TEST(AudioPayload, DecodesCodecsAndRejectsTheRest) {
  // The first byte picks the codec. PCM samples are little-endian pairs: 0x34 0x12 gives 0x1234,
  // 0xFE 0xFF gives -2, and a leftover 0x99 is dropped. The ADPCM header takes five bytes, here
  // 0xE8 0x03 for 1000, then the index and a two-byte count. With no data after it, the count of 3
  // is not trusted and only the header's own sample comes out; one zero byte adds two more samples
  // of 1000.
  const std::vector<AudioCase> cases = {
      {"empty payload", {}, std::nullopt},
      {"unknown codec 2", {0x02, 0x01, 0x00}, std::nullopt},
      {"unknown codec 255", {0xFF}, std::nullopt},
      {"pcm without data", {0x00}, std::vector<int16_t>{}},
      {"pcm 6 bytes",
       {0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80},
       std::vector<int16_t>{1, -1, -32768}},
      {"pcm 7 bytes drops odd byte",
       {0x00, 0x34, 0x12, 0xFF, 0x7F, 0xFE, 0xFF, 0x99},
       std::vector<int16_t>{0x1234, 32767, -2}},
      {"pcm single odd byte", {0x00, 0x42}, std::vector<int16_t>{}},
      {"adpcm no data", {0x01}, std::vector<int16_t>{}},
      {"adpcm 2-byte block", {0x01, 0x00, 0x00}, std::vector<int16_t>{}},
      {"adpcm 4-byte block", {0x01, 0xE8, 0x03, 0x00, 0x03}, std::vector<int16_t>{}},
      {"adpcm header only", {0x01, 0xE8, 0x03, 0x00, 0x03, 0x00}, std::vector<int16_t>{1000}},
      {"adpcm predictor 1000 index 0 count 3",
       {0x01, 0xE8, 0x03, 0x00, 0x03, 0x00, 0x00},
       std::vector<int16_t>{1000, 1000, 1000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeAudioPayload(c.payload), c.expected) << c.name;
  }
}

// An id byte and a verdict byte come first. Verdicts 0 and 1 must end there, verdict 2 must be
// followed by a JSON array of integer arrays, and other verdicts are refused whatever follows.
TEST(AgentReply, DecodesVerdictsWithExactLengths) {
  using Choices = std::vector<std::vector<int64_t>>;
  struct Case {
    const char* name;
    Bytes payload;
    // The flag is true for both a plain allow and a set of answers; only the presence of choices
    // tells them apart.
    std::optional<AgentReply> expected;
  };
  // Numbers are judged by form as well as value: 1.0 and 1e2 are refused although they are whole,
  // and 9223372036854775808 is refused because it is one above the int64 limit. The text must be
  // one complete document with nothing but whitespace after it. The two NUL rows spell out their
  // bytes because a string_view made from a literal stops at the first NUL.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"id only", {0x05}, std::nullopt},
      {"deny", {0x05, 0x00}, AgentReply{5, false, std::nullopt}},
      {"allow", {0x05, 0x01}, AgentReply{5, true, std::nullopt}},
      {"allow with extra byte", {0x05, 0x01, 0x00}, std::nullopt},
      {"deny with extra byte", {0x05, 0x00, 0x5B}, std::nullopt},
      {"verdict 3", {0x05, 0x03}, std::nullopt},
      {"verdict 255 with json", withPrefix({0x05, 0xFF}, "[[0]]"), std::nullopt},
      {"answers", withPrefix({0x05, 0x02}, "[[0],[1,2]]"),
       AgentReply{5, true, Choices{{0}, {1, 2}}}},
      {"answers with spaces", withPrefix({0xFE, 0x02}, " [ [ 3 ] , [ ] ] \n"),
       AgentReply{254, true, Choices{{3}, {}}}},
      {"answers empty list", withPrefix({0x01, 0x02}, "[]"), AgentReply{1, true, Choices{}}},
      {"answers negative", withPrefix({0x01, 0x02}, "[[-1]]"), AgentReply{1, true, Choices{{-1}}}},
      {"int64 limits", withPrefix({0x01, 0x02}, "[[9223372036854775807,-9223372036854775808]]"),
       AgentReply{
           1, true,
           Choices{{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}}}},
      {"answers without json", {0x05, 0x02}, std::nullopt},
      {"above int64", withPrefix({0x01, 0x02}, "[[9223372036854775808]]"), std::nullopt},
      {"above uint64", withPrefix({0x01, 0x02}, "[[18446744073709551616]]"), std::nullopt},
      {"below int64", withPrefix({0x01, 0x02}, "[[-9223372036854775809]]"), std::nullopt},
      {"float", withPrefix({0x01, 0x02}, "[[1.0]]"), std::nullopt},
      {"exponent", withPrefix({0x01, 0x02}, "[[1e2]]"), std::nullopt},
      {"flat array", withPrefix({0x01, 0x02}, "[0,1]"), std::nullopt},
      {"nested deeper", withPrefix({0x01, 0x02}, "[[[0]]]"), std::nullopt},
      {"mixed depth", withPrefix({0x01, 0x02}, "[[0],1]"), std::nullopt},
      {"object", withPrefix({0x01, 0x02}, "{\"a\":[0]}"), std::nullopt},
      {"object inside", withPrefix({0x01, 0x02}, "[{}]"), std::nullopt},
      {"string", withPrefix({0x01, 0x02}, "[[\"0\"]]"), std::nullopt},
      {"bool", withPrefix({0x01, 0x02}, "[[true]]"), std::nullopt},
      {"null", withPrefix({0x01, 0x02}, "[[null]]"), std::nullopt},
      {"top-level number", withPrefix({0x01, 0x02}, "3"), std::nullopt},
      {"trailing garbage", withPrefix({0x01, 0x02}, "[[0]]x"), std::nullopt},
      {"two documents", withPrefix({0x01, 0x02}, "[[0]][[1]]"), std::nullopt},
      {"unterminated", withPrefix({0x01, 0x02}, "[[0]"), std::nullopt},
      {"invalid utf-8 in string", withPrefix({0x01, 0x02}, "[[\"\xFF\xFE\"]]"), std::nullopt},
      {"invalid utf-8 bare", withPrefix({0x01, 0x02}, "[[0]\xC3]"), std::nullopt},
      {"nul byte after json", Bytes{0x01, 0x02, '[', '[', '0', ']', ']', 0x00, '}'}, std::nullopt},
      {"nul byte inside", Bytes{0x01, 0x02, '[', '[', '0', 0x00, ']', ']'}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeAgentReply(c.payload), c.expected) << c.name;
  }
}

TEST(AgentReply, DeeplyNestedInputIsRejectedWithoutTrouble) {
  // A valid id and verdict 2 come first, so the payload is refused for its JSON and not for its
  // header.
  Bytes payload{0x01, 0x02};
  // A decoder that recursed once per bracket without a limit could exhaust the stack here, so the
  // test also proves that the call returns at all.
  payload.insert(payload.end(), 200000, '[');
  EXPECT_EQ(decodeAgentReply(payload), std::nullopt);
}

// Checks both sides of the range, 0 and 12, plus the largest byte. The numbers are what devices
// send, so the values in the middle catch a reordered enum that would still have eleven entries.
TEST(RemoteCommand, NumbersOneToElevenAreCommands) {
  EXPECT_EQ(remoteCommandFromNumber(0), std::nullopt);
  EXPECT_EQ(remoteCommandFromNumber(1), RemoteCommand::dictation);
  EXPECT_EQ(remoteCommandFromNumber(4), RemoteCommand::up);
  EXPECT_EQ(remoteCommandFromNumber(8), RemoteCommand::selectProfile);
  EXPECT_EQ(remoteCommandFromNumber(11), RemoteCommand::acceptSuggestion);
  EXPECT_EQ(remoteCommandFromNumber(12), std::nullopt);
  EXPECT_EQ(remoteCommandFromNumber(255), std::nullopt);
}

// Pins each of the four kinds to its number, because swapping two of them would keep the range
// right but change the meaning of stored or sent bytes.
TEST(AgentEventKind, NumbersOneToFourAreKinds) {
  EXPECT_EQ(agentEventKindFromNumber(0), std::nullopt);
  EXPECT_EQ(agentEventKindFromNumber(1), AgentEvent::Kind::permission);
  EXPECT_EQ(agentEventKindFromNumber(2), AgentEvent::Kind::finished);
  EXPECT_EQ(agentEventKindFromNumber(3), AgentEvent::Kind::closed);
  EXPECT_EQ(agentEventKindFromNumber(4), AgentEvent::Kind::question);
  EXPECT_EQ(agentEventKindFromNumber(5), std::nullopt);
  EXPECT_EQ(agentEventKindFromNumber(255), std::nullopt);
}

TEST(Encoders, ProduceExactBytes) {
  struct Case {
    const char* name;
    // Filled while the table is built, since the encoders take different argument types and could
    // not be called from one loop.
    Bytes actual;
    Bytes expected;
  };
  // The selected profile is clamped to one byte, not cut down to its low bits: 300 becomes 0xFF
  // where truncation would give 0x2C, and -1 becomes 0. Names are joined by newlines with none at
  // the end, so one empty name gives the same bytes as no names, while an empty second name leaves
  // a trailing newline. The computer record and the events always keep their separator, even
  // between two empty texts.
  const std::vector<Case> cases = {
      {"ack", encodeAck(0x03, 0x2A), {0x03, 0x2A}},
      {"profiles selected above 255",
       encodeProfiles({7, 300, {"A", "B"}}),
       {0x07, 0xFF, 0x41, 0x0A, 0x42}},
      {"profiles selected negative", encodeProfiles({7, -1, {"A"}}), {0x07, 0x00, 0x41}},
      {"profiles selected 255", encodeProfiles({1, 255, {}}), {0x01, 0xFF}},
      {"profiles selected 256", encodeProfiles({1, 256, {}}), {0x01, 0xFF}},
      {"profiles selected min",
       encodeProfiles({1, std::numeric_limits<int64_t>::min(), {}}),
       {0x01, 0x00}},
      {"profiles no names", encodeProfiles({9, 2, {}}), {0x09, 0x02}},
      {"profiles one empty name", encodeProfiles({9, 0, {""}}), {0x09, 0x00}},
      {"profiles utf-8 names", encodeProfiles({0, 1, {"Почта", ""}}),
       withPrefix({0x00, 0x01}, "Почта\n")},
      {"macInfo", encodeComputerInfo({"192.168.1.5:47800", "Мой Mac"}),
       toBytes("192.168.1.5:47800\nМой Mac")},
      {"macInfo empty", encodeComputerInfo({"", ""}), {0x0A}},
      {"closed event", encodeAgentEvent({9, AgentEvent::Kind::closed, "", ""}), {0x09, 0x03, 0x0A}},
      {"permission event", encodeAgentEvent({200, AgentEvent::Kind::permission, "Bash", "ls -la"}),
       withPrefix({200, 0x01}, "Bash\nls -la")},
      {"question event",
       encodeAgentEvent({1, AgentEvent::Kind::question, "Claude спрашивает", "[]"}),
       withPrefix({1, 0x04}, "Claude спрашивает\n[]")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(c.actual), toHex(c.expected)) << c.name;
  }
}

TEST(AgentQuestions, EncodeThenDecodeGivesTheSameQuestions) {
  // These texts need JSON escaping (quotes, a backslash, a newline, a tab) or are empty, and the
  // lists include one with no options.
  const std::vector<AgentQuestion> questions = {
      {"Какой язык?", "Язык", false, {"C++", "Rust", "Swift"}},
      {"Quote \" and \\ and \n newline", "", true, {}},
      {"", "h", true, {"", "\t"}},
  };
  const auto decoded = decodeAgentQuestions(encodeAgentQuestions(questions));
  // Stops the test here on failure, because the next line dereferences the optional.
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, questions);
  EXPECT_EQ(encodeAgentQuestions({}), "[]");
  // An empty list is a valid result, so it must be an engaged optional and not nullopt.
  EXPECT_EQ(decodeAgentQuestions("[]"), std::vector<AgentQuestion>{});
}

// Compares the raw text, which fixes the key order and the absence of spaces. A round trip alone
// would not notice a renamed or added key.
TEST(AgentQuestions, EncodesExactlyTheFourKeys) {
  const std::string json = encodeAgentQuestions({{"Q", "H", true, {"a", "b"}}});
  EXPECT_EQ(json, R"([{"question":"Q","header":"H","multiSelect":true,"options":["a","b"]}])");
}

// Encoding repairs what decoding refuses. 0xFF can never occur in UTF-8 and 0xC3 lacks its second
// byte; each turns into U+FFFD, written EF BF BD, so the result can be decoded again.
TEST(AgentQuestions, InvalidUtf8IsReplacedWhenEncoding) {
  const std::string json = encodeAgentQuestions({{"bad \xFF byte", "H", false, {"\xC3"}}});
  const auto decoded = decodeAgentQuestions(json);
  ASSERT_TRUE(decoded);
  // Guards the indexing below, which would be undefined on an empty vector.
  ASSERT_EQ(decoded->size(), 1u);
  EXPECT_EQ((*decoded)[0].question, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ((*decoded)[0].options, std::vector<std::string>{"\xEF\xBF\xBD"});
}

TEST(AgentQuestions, DecodingRequiresTheFourKeysWithTheirTypes) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::vector<AgentQuestion>> expected;
  };
  // Key order is free and unknown keys are skipped, but a missing key or a wrong type refuses the
  // whole list, even when another element is good. The NUL row passes its length of 4, since
  // otherwise the string would end at "[]". The invalid UTF-8 row is an ordinary literal because a
  // raw one would keep \xFF as four characters.
  const std::vector<Case> cases = {
      {"key order free", R"([{"options":["x"],"multiSelect":false,"header":"h","question":"q"}])",
       std::vector<AgentQuestion>{{"q", "h", false, {"x"}}}},
      {"extra keys ignored",
       R"([{"question":"q","header":"h","multiSelect":true,"options":[],"id":3}])",
       std::vector<AgentQuestion>{{"q", "h", true, {}}}},
      {"missing question", R"([{"header":"h","multiSelect":true,"options":[]}])", std::nullopt},
      {"missing header", R"([{"question":"q","multiSelect":true,"options":[]}])", std::nullopt},
      {"missing multiSelect", R"([{"question":"q","header":"h","options":[]}])", std::nullopt},
      {"missing options", R"([{"question":"q","header":"h","multiSelect":true}])", std::nullopt},
      {"question not string", R"([{"question":1,"header":"h","multiSelect":true,"options":[]}])",
       std::nullopt},
      {"header null", R"([{"question":"q","header":null,"multiSelect":true,"options":[]}])",
       std::nullopt},
      {"multiSelect as number", R"([{"question":"q","header":"h","multiSelect":1,"options":[]}])",
       std::nullopt},
      {"options as string", R"([{"question":"q","header":"h","multiSelect":true,"options":"a"}])",
       std::nullopt},
      {"option objects",
       R"([{"question":"q","header":"h","multiSelect":true,"options":[{"label":"a"}]}])",
       std::nullopt},
      {"one bad element of two",
       R"([{"question":"q","header":"h","multiSelect":true,"options":[]},{}])", std::nullopt},
      {"element not object", R"([1])", std::nullopt},
      {"top-level object", R"({"question":"q","header":"h","multiSelect":true,"options":[]})",
       std::nullopt},
      {"empty text", "", std::nullopt},
      {"not json", "questions", std::nullopt},
      {"nul byte after json", std::string("[]\0[", 4), std::nullopt},
      {"invalid utf-8",
       "[{\"question\":\"\xFF\",\"header\":\"h\",\"multiSelect\":true,\"options\":[]}]",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeAgentQuestions(c.json), c.expected) << c.name;
  }
}

TEST(AgentQuestions, DeeplyNestedInputIsRejectedWithoutTrouble) {
  // Balanced brackets are well-formed JSON, so this must be refused for its shape; the unclosed
  // input below is broken as well as deep.
  EXPECT_EQ(decodeAgentQuestions(std::string(100000, '[') + std::string(100000, ']')),
            std::nullopt);
  EXPECT_EQ(decodeAgentQuestions(std::string(100000, '[')), std::nullopt);
}

}  // namespace
}  // namespace quorell
