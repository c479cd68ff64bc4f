#include "core/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, ToWideDecodesUtf8FirstThenFallsBack) {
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
  withSurrogate += static_cast<wchar_t>(0xD800);
  withSurrogate += L"b";
  EXPECT_EQ(KVT::toUtf8(withSurrogate), "ab");
  EXPECT_EQ(KVT::toUtf8(KVT::toWide("round \xC3\xA9 trip")), "round \xC3\xA9 trip");
}

}  // namespace
