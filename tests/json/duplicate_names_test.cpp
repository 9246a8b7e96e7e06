// Where a JSON text gives a member name twice: the paths a reader that keeps
// the first of them would read differently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/duplicate_names.hpp"
#include "talvane/json.hpp"

namespace talvane {
namespace {

TEST(DuplicateMemberPaths, NameEachMemberGivenTwiceByItsPath) {
  struct Case {
    const char* description;
    const char* text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"no name twice", R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", {}},
      {"the same name in different objects", R"({"x":{"n":1},"y":{"n":1}})", {}},
      {"a flag given twice in the tool",
       R"({"tool":{"name":"T","ai_in_creation_path":true,"ai_in_creation_path":false}})",
       {"tool.ai_in_creation_path"}},
      {"at the top, given three times: one path", R"({"a":1,"a":2,"a":3})", {"a"}},
      {"inside array elements", R"({"s":[{"n":1},{"n":1,"n":2}]})", {"s[1].n"}},
      {"inside a top-level array", R"([0,{"k":1,"k":2}])", {"[1].k"}},
      {"a name spelled with an escape", R"({"station":"a","st\u0061tion":"b"})", {"station"}},
      {"a surrogate pair and its character", "{\"\\ud83d\\ude00\":1,\"\xF0\x9F\x98\x80\":2}", {"\xF0\x9F\x98\x80"}},
      {"names that differ only by an escaped quote", R"({"a\"":1,"a":2})", {}},
      {"inner duplicates of a value that is itself replaced, in order of the second giving",
       R"({"a":{"b":1,"b":2},"a":3})", {"a.b", "a"}},
      {"whitespace everywhere", "{ \"o\" : { \"k\" : 1 ,\n \"k\" : [ ] } }", {"o.k"}},
      {"a scalar text", "42", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Only texts the reader accepts are ever walked; its flag agrees.
    JsonReader reader;
    ASSERT_TRUE(reader.read(c.text).ok()) << c.text;
    EXPECT_EQ(reader.had_duplicate_keys(), !c.paths.empty());
    EXPECT_EQ(detail::duplicate_member_paths(c.text), c.paths);
  }
}

TEST(DuplicateMemberPaths, TextsTheReaderRefusesGiveNoFault) {
  for (const char* text : {R"({"a":1,"a")", R"({"a":[1,{"a":)", R"({"\u12)", "{\"a\\", "[[[[", "{\"k\":1,,\"k\":2}", ""}) {
    SCOPED_TRACE(text);
    (void)detail::duplicate_member_paths(text);
  }
  // Deeper than the reader allows: the walk stops rather than recursing on.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(detail::duplicate_member_paths(deep).empty());
}

}  // namespace
}  // namespace talvane
