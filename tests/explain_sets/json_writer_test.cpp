// The JSON writer of `talvane inspect`: every text, whatever its bytes, comes
// back from the project's strict reader as itself, or, where its bytes were not
// UTF-8, with each bad byte as U+FFFD.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "json/json_line_writer.hpp"
#include "talvane/display_text.hpp"
#include "talvane/json.hpp"
#include "talvane/utf8.hpp"

namespace {

using talvane::detail::JsonLineWriter;

// What the reader gives back for `text` written as a JSON string.
std::string read_back(std::string_view text) {
  std::string json;
  talvane::detail::append_json_string(text, json);
  auto document = talvane::parse_json(json);
  EXPECT_TRUE(document) << "not JSON: " << json;
  if (!document || !document->root().is_string()) return "<not a string>";
  return std::string(document->root().as_string());
}

TEST(JsonWriter, TextsComeBackAsThemselves) {
  const std::string_view cases[] = {
      "",
      "plain",
      "quote \" and backslash \\",
      std::string_view("\0\x01\x1f \b\f\n\r\t", 9),
      "\x7f and \xC2\x9B (C1) and \xE2\x80\xA8 (line separator)",
      "caf\xC3\xA9 \xF0\x9F\x96\x8C",
  };
  for (std::string_view text : cases) EXPECT_EQ(read_back(text), text);
  std::string json;
  talvane::detail::append_json_string(std::string_view("\"\\\n\x01", 4), json);
  EXPECT_EQ(json, R"("\"\\\n\u0001")");
}

// A control that reorders text is written as its escape, so that a person who
// reads the line in a terminal sees it, while a reader still gets the text back.
TEST(JsonWriter, ControlsThatReorderTextAreWrittenAsEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xE2\x80\xAE" "evil", R"("\u202eevil")"},                  // right-to-left override
      {"a\xE2\x80\xAA" "b\xE2\x81\xA9", R"("a\u202ab\u2069")"},   // first embedding, last isolate
      {"\xE2\x80\xA9 \xE2\x80\xAF \xE2\x81\xAA", "\"\xE2\x80\xA9 \xE2\x80\xAF \xE2\x81\xAA\""},  // neighbours kept
  };
  for (const auto& [text, expected] : cases) {
    std::string json;
    talvane::detail::append_json_string(text, json);
    EXPECT_EQ(json, expected);
    EXPECT_EQ(read_back(text), text);
  }
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                                  // cut short at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // an encoded surrogate
      {"\xE2\x82"
       "\xC3\xA9",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9"},  // a cut sequence before a good one
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_back(text), expected);
}

TEST(JsonWriter, RandomBytesAlwaysGiveValidJsonThatShowsAsTheirDisplayText) {
  std::mt19937 random(12);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 24, '\0');
    for (char& c : text) c = static_cast<char>(random() % 256);
    const std::string back = read_back(text);
    ASSERT_TRUE(talvane::is_valid_utf8(back));
    // The same bytes are replaced as in the output for people.
    EXPECT_EQ(talvane::display_text(back), talvane::display_text(text));
    if (talvane::is_valid_utf8(text)) {
      EXPECT_EQ(back, text);
    }
  }
}

TEST(JsonWriter, CommasAndNestingArePlacedByTheWriter) {
  JsonLineWriter json;
  json.begin_object();
  json.key("a");
  json.begin_array();
  json.number(0);
  json.number(18446744073709551615U);
  json.begin_object();
  json.end_object();
  json.null();
  json.end_array();
  json.key("b");
  json.boolean(false);
  json.key("c");
  json.raw(R"({"x":[1.5e+300]})");
  json.end_object();
  EXPECT_EQ(json.text(), R"({"a":[0,18446744073709551615,{},null],"b":false,"c":{"x":[1.5e+300]}})");
  EXPECT_TRUE(talvane::parse_json(json.text()));
}

}  // namespace
