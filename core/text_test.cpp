/*
 * Runs the text helpers over tables of input and expected output, weighted towards the edges:
 * invalid encodings, neighbours of the letter ranges, empty strings and missing quotes. Non-ASCII
 * text is written as byte or code point escapes, so the expectations do not depend on how the
 * source is stored.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(Text, ToWideDecodesUtf8FirstThenFallsBack) {
  // The lone E9 announces a three-byte sequence that never follows, so it is not UTF-8. C0 AF
  // would decode to a slash if overlong forms were accepted. The user's character set is tried
  // before ISO-8859-1, so the Latin-1 results also rely on a locale that does not decode those
  // bytes otherwise.
  const std::pair<std::string, std::wstring> cases[] = {
      {"plain ascii", L"plain ascii"},
      {"caf\xC3\xA9", L"caf\u00E9"},        // valid UTF-8 stays UTF-8
      {"\xE9", L"\u00E9"},                  // a lone Latin-1 byte
      {"d\xE9j\xE0", L"d\u00E9j\u00E0"},    // Latin-1 text
      {"\xF0\x9F\x93\xB7", L"\U0001F4F7"},  // beyond the basic plane
      {"\xC0\xAF", L"\u00C0\u00AF"},        // overlong form is not UTF-8
      {"", L""},
  };
  for (const auto& [narrow, wide] : cases) EXPECT_EQ(KVT::toWide(narrow), wide) << narrow;
}

TEST(Text, ToUtf8DropsInvalidCodeUnits) {
  EXPECT_EQ(KVT::toUtf8(L"caf\u00E9"), "caf\xC3\xA9");
  EXPECT_EQ(KVT::toUtf8(L"\U0001F4F7"), "\xF0\x9F\x93\xB7");
  std::wstring withSurrogate = L"a";
  // Appended through a cast because a literal may not name a surrogate code point.
  withSurrogate += static_cast<wchar_t>(0xD800);
  withSurrogate += L"b";
  EXPECT_EQ(KVT::toUtf8(withSurrogate), "ab");
  EXPECT_EQ(KVT::toUtf8(KVT::toWide("round \xC3\xA9 trip")), "round \xC3\xA9 trip");
}

TEST(Text, AsciiLowerCaseLeavesOtherBytesAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"MESH.PLY", "mesh.ply"},
      {"Az@[`{09", "az@[`{09"},                    // neighbours of the letter ranges stay
      {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // UTF-8 sequences unchanged
      {"", ""},
  };
  for (const auto& [text, lowered] : cases) EXPECT_EQ(KVT::asciiLowerCase(text), lowered) << text;
}

TEST(Text, XmlEscapedCoversTheFiveCharacters) {
  EXPECT_EQ(KVT::xmlEscaped("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(KVT::xmlEscaped("&amp;"), "&amp;amp;") << "escaped text is escaped again, not kept";
  EXPECT_EQ(KVT::xmlEscaped("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Text, ReadQuotedTakesTheTextBetweenTheNextTwoQuotes) {
  struct Case {
    const char* input;
    bool read;
    const char* text;
  };
  const Case cases[] = {
      {"12 \"dir/a b.jpg\" 7", true, "dir/a b.jpg"},
      {"\"\"", true, ""},
      {"no quote at all", false, ""},
      {"ends after \"", false, ""},
      {"12 \"unterminated name 7", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::string text;
    EXPECT_EQ(KVT::readQuoted(in, text), c.read) << c.input;
    // After a failed read the content of `text` is not promised, so it is compared only on
    // success.
    if (c.read) {
      EXPECT_EQ(text, c.text) << c.input;
    }
  }

  // Successive names of one record, and what follows them, read in order.
  std::istringstream record("\"image.jpg\" \"\" 3");
  std::string image, mask;
  int level = 0;
  // Each call stops just past a closing quote, so the next one skips the blank, and an empty name
  // still uses up its own pair of quotes.
  ASSERT_TRUE(KVT::readQuoted(record, image));
  ASSERT_TRUE(KVT::readQuoted(record, mask));
  record >> level;
  EXPECT_EQ(image, "image.jpg");
  EXPECT_EQ(mask, "");
  EXPECT_EQ(level, 3);
}

}  // namespace
