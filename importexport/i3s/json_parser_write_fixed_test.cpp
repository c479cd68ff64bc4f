#include "importexport/i3s/json_parser_write_fixed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

using namespace lvx::i3s;

namespace {

using boost::property_tree::ptree;
using boost::property_tree::json_parser::json_parser_error;
using lvx::i3s::write_json_internal_fixed;

std::string compact(const ptree& tree) {
  std::ostringstream out;
  write_json_internal_fixed(out, tree, "", false);
  return out.str();
}

ptree leaf(const std::string& text) { return ptree(text); }

TEST(JsonWriter, LeafTextsBecomeLiteralsNumbersOrStrings) {
  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      // 32-bit integers, read as a stream would read them
      {"42", "42"},
      {" 42 ", "42"},
      {"+7", "7"},
      {"007", "7"},
      {"-0", "0"},
      {"-2147483648", "-2147483648"},
      // other numbers: fixed notation with 16 decimals
      {"1.5", "1.5000000000000000"},
      {"1e3", "1000.0000000000000000"},
      {"-0.25", "-0.2500000000000000"},
      {"3000000000", "3000000000.0000000000000000"},
      {"2147483648", "2147483648.0000000000000000"},
      {"1.0", "1.0000000000000000"},
      {".5", "0.5000000000000000"},
      {"1.", "1.0000000000000000"},
      {"0.0980392156862745", "0.0980392156862745"},
      {"1e-400", "0.0000000000000000"},
      // texts that are not wholly a number
      {"1,5", "\"1,5\""},
      {"0x10", "\"0x10\""},
      {"12abc", "\"12abc\""},
      {"nan", "\"nan\""},
      {"inf", "\"inf\""},
      {"1e", "\"1e\""},
      {"+-5", "\"+-5\""},
      {"4 2", "\"4 2\""},
      {"1e400", "\"1e400\""},
      {"", "\"\""},
      {"   ", "\"   \""},
      // words, case-sensitive and without blanks
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"True", "\"True\""},
      {"Null", "\"Null\""},
      {" true", "\" true\""},
      // escapes
      {"./nodes/0", "\".\\/nodes\\/0\""},
      {"a\tb", "\"a\\u0009b\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\x7f\""},
      {"Gr\xc3\xb6\xc3\x9f"
       "e",
       "\"Gr\xc3\xb6\xc3\x9f"
       "e\""},
  };
  for (const Case& c : cases) {
    ptree root;
    root.push_back({"v", leaf(c.text)});
    const std::string text = compact(root);
    EXPECT_EQ(text, "{\"v\":" + c.written + "}\n") << "leaf text [" << c.text << "]";
    // Whatever we write, another reader reads.
    const nlohmann::json parsed = nlohmann::json::parse(text);
    if (c.written.front() == '"') {
      EXPECT_EQ(parsed["v"].get<std::string>(), c.text);
    }
  }
}

TEST(JsonWriter, TreeShapes) {
  struct Case {
    std::string name;
    ptree tree;
    std::string written;
  };
  std::vector<Case> cases;
  cases.push_back({"empty root", ptree(), "{}\n"});
  {
    ptree root;
    root.push_back({"", leaf("1")});
    root.push_back({"", leaf("2")});
    cases.push_back({"root with empty keys is an object", root, "{\"\":1,\"\":2}\n"});
  }
  {
    ptree mixed, array, root;
    mixed.push_back({"", leaf("a")});
    mixed.push_back({"k", leaf("b")});
    array.push_back({"", leaf("1")});
    array.push_back({"", leaf("x")});
    root.push_back({"mixed", mixed});
    root.push_back({"array", array});
    cases.push_back({"mixed keys make an object, empty keys an array", root,
                     "{\"mixed\":{\"\":\"a\",\"k\":\"b\"},\"array\":[1,\"x\"]}\n"});
  }
  {
    ptree first, second, objects, root;
    first.push_back({"id", leaf("1")});
    second.push_back({"id", leaf("2")});
    objects.push_back({"", first});
    objects.push_back({"", second});
    root.push_back({"list", objects});
    root.push_back({"list", leaf("again")});
    cases.push_back({"array of objects, repeated keys", root,
                     "{\"list\":[{\"id\":1},{\"id\":2}],\"list\":\"again\"}\n"});
  }
  {
    ptree numbers, object, root;
    numbers.push_back({"", leaf("1")});
    numbers.push_back({"", leaf("2.5")});
    object.push_back({"x", leaf("y z")});
    root.push_back({"a", numbers});
    root.push_back({"o", object});
    cases.push_back({"compact output has no white space", root,
                     "{\"a\":[1,2.5000000000000000],\"o\":{\"x\":\"y z\"}}\n"});
  }
  for (const Case& c : cases) EXPECT_EQ(compact(c.tree), c.written) << c.name;
}

TEST(JsonWriter, PrettyLayoutIndentsByFourSpaces) {
  ptree numbers, inner, root;
  numbers.push_back({"", leaf("1")});
  numbers.push_back({"", leaf("2")});
  inner.push_back({"k", leaf("v")});
  root.push_back({"a", numbers});
  root.push_back({"o", inner});
  root.push_back({"n", leaf("null")});
  std::ostringstream out;
  write_json_internal_fixed(out, root, "", true);
  EXPECT_EQ(out.str(),
            "{\n"
            "    \"a\":\n"
            "    [\n"
            "        1,\n"
            "        2\n"
            "    ],\n"
            "    \"o\":\n"
            "    {\n"
            "        \"k\": \"v\"\n"
            "    },\n"
            "    \"n\": null\n"
            "}\n");
  EXPECT_EQ(nlohmann::json::parse(out.str())["a"][1], 2);
}

TEST(JsonWriter, StreamKeepsFixedNotationAfterwards) {
  std::ostringstream out;
  write_json_internal_fixed(out, ptree(), "", false);
  EXPECT_TRUE(out.flags() & std::ios_base::fixed);
  EXPECT_TRUE(out.flags() & std::ios_base::showpoint);
  EXPECT_EQ(out.precision(), 16);
}

TEST(JsonWriter, TreesThatJsonCannotHoldWriteNothing) {
  ptree deep, middle, root;
  deep.put_value("text");
  deep.push_back({"child", leaf("1")});
  middle.push_back({"deep", deep});
  root.push_back({"ok", leaf("1")});
  root.push_back({"middle", middle});
  ptree rootWithText("text");

  for (const ptree* tree : {&root, &rootWithText}) {
    std::ostringstream out;
    const auto flags = out.flags();
    try {
      write_json_internal_fixed(out, *tree, "doc.json", false);
      ADD_FAILURE() << "no error";
    } catch (const json_parser_error& error) {
      EXPECT_EQ(error.message(), "ptree contains data that cannot be represented in JSON format");
      EXPECT_EQ(error.filename(), "doc.json");
      EXPECT_EQ(error.line(), 0u);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(out.flags(), flags);
  }
}

TEST(JsonWriter, FailedStreamIsAWriteError) {
  std::ostringstream out;
  out.setstate(std::ios_base::badbit);
  ptree root;
  root.push_back({"v", leaf("1")});
  try {
    write_json_internal_fixed(out, root, "", false);
    ADD_FAILURE() << "no error";
  } catch (const json_parser_error& error) {
    EXPECT_EQ(error.message(), "write error");
  }
}

TEST(JsonWriter, Utf8KeysAndTextsComeBackUnchanged) {
  const std::string key =
      "Gr\xc3\xb6\xc3\x9f"
      "e/\xe2\x82\xac";
  const std::string text = "\xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x97\xba";
  ptree root;
  root.push_back({key, leaf(text)});
  const nlohmann::json parsed = nlohmann::json::parse(compact(root));
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed.begin().key(), key);
  EXPECT_EQ(parsed.begin().value().get<std::string>(), text);
}

TEST(JsonWriter, LongTextsAreWrittenWhole) {
  std::string text;
  for (int i = 0; i < 300000; ++i) text += char('a' + i % 26) + std::string(i % 7 == 0 ? "/" : "");
  ptree root;
  root.push_back({"data", leaf(text)});
  EXPECT_EQ(nlohmann::json::parse(compact(root))["data"].get<std::string>(), text);
}

}  // namespace
