// The stored JSON form of profiles: what reads, what makes the whole list unreadable, and
// what is written.
#include "control/dictation_profile.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorell {
namespace {

constexpr const char* kId = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

std::optional<std::vector<DictationProfile>> decode(const std::string& text) {
  return decodeDictationProfiles(toBytes(text));
}

std::string array(const std::string& elements) {
  // The parentheses matter: with braces the initializer list would win and give two characters,
  // the one with code 1 and the bracket.
  std::string out(1, '[');
  out += elements;
  out += ']';
  return out;
}

// The extra text goes in raw before the closing brace, so it must be empty or begin with a comma.
std::string element(const std::string& extra) {
  return std::string(R"({"id":")") + kId + R"(","name":"Заметки","mode":"hold")" + extra + "}";
}

TEST(DictationProfileJson, ReadsEveryField) {
  auto list =
      decode("[" +
             element(R"(,"shortcut":{"keyCode":2,"flags":1179648,"label":"⇧⌘ D","taps":3},)"
                     R"("appBundleID":"org.example.Notes","appName":"Notes","builtIn":false)") +
             "]");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  DictationProfile expected;
  expected.id = *Uuid::parse(kId);
  expected.name = "Заметки";
  expected.mode = DictationMode::hold;
  // The text holds the flags in decimal: 1179648 = 1048576 + 131072 = 0x100000 + 0x20000.
  expected.shortcut = Shortcut{2, 0x120000, "⇧⌘ D", 3};
  // The stored key is still appBundleID, though the field is called appEntryID; renaming the key
  // would lose the application of lists already stored.
  expected.appEntryID = "org.example.Notes";
  expected.appName = "Notes";
  expected.builtIn = false;
  EXPECT_EQ(list->front(), expected);
}

TEST(DictationProfileJson, OptionalKeysMayBeMissingOrNull) {
  // Three forms must read alike: the keys missing, the keys null, and a key the reader does not
  // know, which is skipped.
  for (const std::string& extra :
       {std::string(),
        std::string(R"(,"shortcut":null,"appBundleID":null,"appName":null,"builtIn":null)"),
        std::string(R"(,"somethingNew":[1,2])")}) {
    auto list = decode(array(element(extra)));
    // Must be an ASSERT, since the next line dereferences the list.
    ASSERT_TRUE(list) << extra;
    const auto& profile = list->front();
    EXPECT_FALSE(profile.shortcut) << extra;
    EXPECT_FALSE(profile.appEntryID) << extra;
    EXPECT_FALSE(profile.appName) << extra;
    EXPECT_FALSE(profile.builtIn) << extra;
  }
  // Within a shortcut taps alone is null here, and flags of 0 are a proper value, not a missing
  // one.
  auto noTaps =
      decode("[" + element(R"(,"shortcut":{"keyCode":2,"flags":0,"label":"D","taps":null})") + "]");
  ASSERT_TRUE(noTaps);
  EXPECT_EQ(noTaps->front().shortcut, (Shortcut{2, 0, "D", std::nullopt}));
}

TEST(DictationProfileJson, OneUnreadableElementMakesTheListUnreadable) {
  // Kept without braces so that a row below can leave out or spoil one of the other keys.
  const std::string id = std::string(R"("id":")") + kId + R"(")";
  struct Case {
    const char* why;
    std::string element;
  };
  // Each row spoils one thing in an element that would otherwise read. The mode is matched by
  // exact case, and 65536 is one more than a 16-bit key code can hold.
  const Case cases[] = {
      {"missing id", R"({"name":"A","mode":"tap"})"},
      {"missing name", "{" + id + R"(,"mode":"tap"})"},
      {"missing mode", "{" + id + R"(,"name":"A"})"},
      {"unknown mode", "{" + id + R"(,"name":"A","mode":"Hold"})"},
      {"id not a UUID", R"({"id":"xyz","name":"A","mode":"tap"})"},
      {"name not text", "{" + id + R"(,"name":5,"mode":"tap"})"},
      {"null name", "{" + id + R"(,"name":null,"mode":"tap"})"},
      {"shortcut lacks label", element(R"(,"shortcut":{"keyCode":2,"flags":0})")},
      {"shortcut lacks flags", element(R"(,"shortcut":{"keyCode":2,"label":"D"})")},
      {"key code beyond 16 bits",
       element(R"(,"shortcut":{"keyCode":65536,"flags":0,"label":"D"})")},
      {"negative flags", element(R"(,"shortcut":{"keyCode":2,"flags":-1,"label":"D"})")},
      {"fractional key code", element(R"(,"shortcut":{"keyCode":2.5,"flags":0,"label":"D"})")},
      {"taps as text", element(R"(,"shortcut":{"keyCode":2,"flags":0,"label":"D","taps":"2"})")},
      {"shortcut not an object", element(R"(,"shortcut":"⌘ D")")},
      {"bundle id not text", element(R"(,"appBundleID":7)")},
      {"builtIn not boolean", element(R"(,"builtIn":1)")},
      {"element not an object", "[]"},
  };
  const std::string good = element("");
  // Proves the good element reads, so the failures below come from the bad one. It also shows that
  // two elements with the same id are accepted at this level.
  ASSERT_TRUE(decode("[" + good + "," + good + "]"));
  for (const auto& c : cases) {
    EXPECT_FALSE(decode("[" + c.element + "]")) << c.why;
    // A good element in front does not save the list: no partial result is returned.
    EXPECT_FALSE(decode("[" + good + "," + c.element + "]")) << c.why;
  }
  EXPECT_FALSE(decode("[" + good)) << "not JSON";
  EXPECT_FALSE(decode(good)) << "not an array";
  // The byte 0xFF occurs in no valid UTF-8 text.
  EXPECT_FALSE(decode("[{" + id + ",\"name\":\"\xFF\",\"mode\":\"tap\"}]")) << "not UTF-8";
  ASSERT_TRUE(decode("[]"));
  // An empty array is a list that was read, distinct from the empty optional that reports failure.
  EXPECT_TRUE(decode("[]")->empty());
}

TEST(DictationProfileJson, WritesAbsentFieldsAsMissingKeysAndUpperCaseIds) {
  DictationProfile profile;
  // Parsed from lower case; the text written below must be kId in upper case.
  profile.id = *Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  profile.name = "Код";
  auto data = encodeDictationProfiles({profile});
  ASSERT_TRUE(data);
  auto json = nlohmann::json::parse(toString(*data));
  ASSERT_TRUE(json.is_array());
  // Comparing parsed values ignores key order and spacing, but an extra key would fail, so an
  // absent shortcut or application must not appear as null. The mode is written even when left at
  // its default.
  EXPECT_EQ(json[0], nlohmann::json::parse(std::string(R"({"id":")") + kId +
                                           R"(","name":"Код","mode":"tap"})"));
}

TEST(DictationProfileJson, RoundTripsEveryField) {
  // The two profiles differ in what they leave unset, so absent and present forms of mode, taps,
  // application and builtIn pass through one list.
  DictationProfile a;
  a.id = Uuid::random();
  a.name = "A";
  a.shortcut = Shortcut{63, 0, "fn fn", 2};
  a.appEntryID = "org.example.A";
  a.appName = "A app";
  DictationProfile b;
  b.id = Uuid::random();
  b.name = "B";
  b.mode = DictationMode::hold;
  // All 64 flag bits are set: a detour through a double, with its 53 bits of precision, or through
  // a signed integer would change the value.
  b.shortcut = Shortcut{11, 0xFFFFFFFFFFFFFFFFull, "⌃ B", std::nullopt};
  b.builtIn = true;
  auto data = encodeDictationProfiles({a, b});
  ASSERT_TRUE(data);
  EXPECT_EQ(decodeDictationProfiles(*data), (std::vector<DictationProfile>{a, b}));
}

TEST(DictationProfileJson, TextThatIsNotUtf8CannotBeWritten) {
  DictationProfile profile;
  profile.name = "\xFF\xFE";
  // By default nlohmann::json throws when it dumps invalid UTF-8; the caller must get an empty
  // result, not an exception.
  EXPECT_FALSE(encodeDictationProfiles({profile}));
}

TEST(DictationProfileJson, ReadsTheOlderSingleShortcut) {
  // The older form is one bare object, not an array, and has no taps. 1048576 is 0x100000.
  EXPECT_EQ(decodeShortcut(toBytes(R"({"keyCode":2,"flags":1048576,"label":"⌘ D"})")),
            (Shortcut{2, 0x100000, "⌘ D", std::nullopt}));
  // A missing key, the wrong JSON type and empty data all give the same empty result.
  EXPECT_FALSE(decodeShortcut(toBytes(R"({"keyCode":2,"label":"⌘ D"})")));
  EXPECT_FALSE(decodeShortcut(toBytes(R"([])")));
  EXPECT_FALSE(decodeShortcut(toBytes("")));
}

}  // namespace
}  // namespace quorell
