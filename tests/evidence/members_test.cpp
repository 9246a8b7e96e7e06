// Reading manifest and entry members: every reading gives its value or its
// fixed default, never a conversion and never a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "talvane/checks.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"

namespace talvane {
namespace {

/// The parsed form of a JSON text the test is written around.
JsonDocument parsed(std::string_view text) {
  // A text that does not parse is a mistake in the test's own table, so it is recorded as a
  // failure together with the text and the parser's message.
  Result<JsonDocument, JsonError> document = parse_json(text);
  if (!document) {
    // ADD_FAILURE records the failure and goes on. FAIL() would not do here, because it returns
    // without a value and this function has to return a document.
    ADD_FAILURE() << "not JSON: " << text << ": " << document.error().message;
    return JsonDocument{};
  }
  // The document is held inside the Result and is not itself a local variable, so a plain return
  // would not move it out.
  return std::move(*document);
}

// Each case walks from the root through `names` and compares what it ends on. Absent members and
// values that are not objects must both end on null, so a caller can chain lookups without
// checking between them.
TEST(MemberOf, FindsExactlyTheNamedMemberOfAnObject) {
  struct Case {
    const char* description;
    const char* document;
    std::vector<std::string_view> names;  // applied in order, outer first
    const char* expected;                 // canonical text of the result
  };
  const Case cases[] = {
      {"a member of an object", R"({"id":"a1","hash":"h"})", {"id"}, R"("a1")"},
      {"a member holding null reads as null", R"({"params":null})", {"params"}, "null"},
      {"an absent member reads as null", R"({"id":"a1"})", {"params"}, "null"},
      {"a name differing only in case is another member", R"({"Hash":"h","ID":"x"})", {"hash"}, "null"},
      {"a prefix of a key is another member", R"({"ids":"x"})", {"id"}, "null"},
      {"a key with a NUL after the name is another member", R"({"id\u0000":"x"})", {"id"}, "null"},
      {"the empty name is a name like any other", R"({"":7})", {""}, "7"},
      {"of duplicate keys the last one is read", R"({"id":"first","id":"last"})", {"id"}, R"("last")"},
      {"null has no members", "null", {"id"}, "null"},
      {"a boolean has no members", "true", {"id"}, "null"},
      {"a number has no members", "12", {"id"}, "null"},
      {"a string has no members", R"("id")", {"id"}, "null"},
      {"an array has no members, not even by index", R"(["id"])", {"0"}, "null"},
      {"a nested member", R"({"authorship":{"chain_root":"r"}})", {"authorship", "chain_root"}, R"("r")"},
      {"an absent outer member gives null inside", R"({"tool":{}})", {"authorship", "chain_root"}, "null"},
      {"an outer string gives null inside", R"({"authorship":"chain_root"})", {"authorship", "chain_root"},
       "null"},
      {"an outer array gives null inside", R"({"authorship":[{"chain_root":"r"}]})",
       {"authorship", "chain_root"}, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // The document is a named variable because `value` points into it until the comparison is
    // done.
    JsonDocument document = parsed(c.document);
    const JsonValue* value = &document.root();
    // Each step takes the address of what the step before gave. With {"tool":{}} the name
    // `authorship` gives null, and `chain_root` is then asked of that null and gives null again.
    // The returned reference must therefore stay valid after the call even when the member is
    // absent.
    for (std::string_view name : c.names) value = &member_of(*value, name);
    // Canonical text keeps the quotes of a string, so the string "null" could not pass for the
    // value null.
    EXPECT_EQ(canonical_text(*value), c.expected);
  }
}

TEST(TextOrEmpty, GivesOnlyStringsCharacters) {
  struct Case {
    const char* description;
    const char* document;
    // A view carries its length, which the case with a NUL needs: "a\0b" is given as 3 characters,
    // while a view made from the literal alone would end after the `a`.
    std::string_view expected;
  };
  // The accented letter is expected as its two UTF-8 bytes, C3 A9. The cases from the number
  // onward show that no other type is turned into text: 7 gives "" and not "7".
  const Case cases[] = {
      {"a string", R"("station-3")", "station-3"},
      {"the empty string", R"("")", ""},
      {"escapes are decoded", R"("caf\u00e9\n")", "caf\xC3\xA9\n"},
      {"a NUL inside stays", R"("a\u0000b")", std::string_view("a\0b", 3)},
      {"a number is not converted", "7", ""},
      {"a boolean is not converted", "true", ""},
      {"null", "null", ""},
      {"an array of one string", R"(["a"])", ""},
      {"an object", R"({"a":"b"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    JsonDocument document = parsed(c.document);
    // An empty string and a value of another type give the same result, so a caller that must tell
    // them apart has to look at the value's type.
    EXPECT_EQ(text_or_empty(document.root()), c.expected);
  }
}

TEST(UnsignedOrZero, GivesOnlyNumbersOfTheUnsignedClass) {
  struct Case {
    const char* description;
    const char* document;
    std::uint64_t expected;
  };
  // The spelling decides, not the value: 3, 3.0 and 3e0 are equal as numbers, but only the first
  // counts. UINT64_MAX is 18446744073709551615; one more no longer fits in 64 bits and gives 0,
  // neither wrapped around nor capped.
  const Case cases[] = {
      {"a plain integer", "3", 3},
      {"zero", "0", 0},
      {"the largest unsigned integer", "18446744073709551615", UINT64_MAX},
      {"one more is a double, not a count", "18446744073709551616", 0},
      {"written with a fraction", "3.0", 0},
      {"written with an exponent", "3e0", 0},
      {"a negative integer", "-3", 0},
      {"minus zero is a double", "-0", 0},
      {"a string of digits", R"("3")", 0},
      {"a boolean", "true", 0},
      {"null", "null", 0},
      {"an array holding a count", "[3]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    JsonDocument document = parsed(c.document);
    // Zero stands both for a written 0 and for everything that is not an unsigned integer.
    EXPECT_EQ(unsigned_or_zero(document.root()), c.expected);
  }
}

TEST(StringsOf, KeepsTheStringElementsOfAnArrayInOrder) {
  struct Case {
    const char* description;
    const char* document;
    std::vector<std::string_view> expected;
  };
  // Elements of other types are dropped and the rest close up: ["paint",3,null,"ink"] gives two
  // elements, so an index in the result need not be the index in the array. An empty string is
  // kept, since it is a string.
  const Case cases[] = {
      {"other elements leave no gap", R"(["paint",3,null,"ink"])", {"paint", "ink"}},
      {"an empty string is a string", R"(["","ink"])", {"", "ink"}},
      {"strings inside nested arrays are not elements", R"([["paint"],{"a":"ink"},"pen"])", {"pen"}},
      {"an empty array", "[]", {}},
      {"a string is not a list", R"("paint")", {}},
      {"an object is not a list", R"({"0":"paint"})", {}},
      {"null", "null", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // The document stays alive until the comparison is over, in case the result refers to its
    // text.
    JsonDocument document = parsed(c.document);
    EXPECT_EQ(strings_of(document.root()), c.expected);
  }
}

TEST(IsFalse, HoldsOnlyForTheBooleanFalse) {
  struct Case {
    const char* description;
    const char* document;
    bool expected;
  };
  // Zero, null and empty containers count as false in some languages, but not here. Null matters
  // most: an absent member reads as null, and a missing declaration must not look like one that
  // says false.
  const Case cases[] = {
      {"false", "false", true},    {"true", "true", false},
      {"the string false", R"("false")", false},
      {"zero", "0", false},        {"null", "null", false},
      {"an array holding false", "[false]", false},
      {"an empty object", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    JsonDocument document = parsed(c.document);
    EXPECT_EQ(is_false(document.root()), c.expected);
  }
}

TEST(ManifestMembers, AnUnusableRecordTakesEveryDefaultWithoutDisturbingTheOthers) {
  // The fragment has no outer braces, so a case can put its own `authorship` in front and close
  // the object after it. The members that follow are sound and must still be read.
  const char* const tool_and_output = R"("output":{"asset_hash":"ah"},"tool":{"ai_in_creation_path":false,"name":"Brush","version":"2"})";
  struct Case {
    const char* description;
    std::string document;
    // Tells which of the two groups of expectations below applies to `output` and `tool`; the
    // `authorship` members take their defaults in every case.
    bool tool_and_output_read;
  };
  // The array cases hold a well-formed record as their first element. Reading must not reach into
  // the array for it, so even a `chain_root` of "r" in there still comes out empty.
  const Case cases[] = {
      {"an empty manifest", "{}", false},
      {"a manifest that is an array", R"([{"authorship":{"chain_root":"r"}}])", false},
      {"a manifest that is a number", "42", false},
      {"authorship is a string", std::string(R"({"authorship":"r",)") + tool_and_output + "}", true},
      {"authorship is an array",
       std::string(R"({"authorship":[{"chain_root":"r","total_actions":3}],)") + tool_and_output + "}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    JsonDocument document = parsed(c.document);
    ManifestClaims read = read_manifest_claims(document.root());
    EXPECT_EQ(read.action_log_hash, "");
    EXPECT_EQ(read.chain_root, "");
    EXPECT_EQ(read.chain_head, "");
    EXPECT_EQ(read.total_actions, 0u);
    EXPECT_TRUE(read.stations.empty());
    EXPECT_EQ(read.duration_seconds, 0u);
    if (c.tool_and_output_read) {
      EXPECT_EQ(read.asset_hash, "ah");
      EXPECT_TRUE(read.no_ai_declared);
      EXPECT_EQ(read.tool_name, "Brush");
      EXPECT_EQ(read.tool_version, "2");
      // This member is text, unlike `no_ai_declared`: a declared false reads as "false", while a
      // missing declaration gives "" in the other branch.
      EXPECT_EQ(read.ai_in_creation_path, "false");
    } else {
      EXPECT_EQ(read.asset_hash, "");
      EXPECT_FALSE(read.no_ai_declared);
      EXPECT_EQ(read.tool_name, "");
      EXPECT_EQ(read.tool_version, "");
      EXPECT_EQ(read.ai_in_creation_path, "");
    }
  }
}

TEST(ManifestMembers, AFullRecordReadsEveryMember) {
  // Every value differs from its default, so a member that was not read would show up. The station
  // list holds a number among its strings, and the extra member `ignored` must change nothing.
  JsonDocument document = parsed(R"({
    "authorship": {"action_log_hash": "lh", "chain_root": "cr", "chain_head": "ch",
                   "total_actions": 3, "stations_used": ["a", 1, "b"], "duration_seconds": 90},
    "output": {"asset_hash": "ah"},
    "tool": {"ai_in_creation_path": false, "name": "Brush", "version": "2.1"},
    "ignored": true})");
  ManifestClaims read = read_manifest_claims(document.root());
  EXPECT_EQ(read.action_log_hash, "lh");
  EXPECT_EQ(read.chain_root, "cr");
  EXPECT_EQ(read.chain_head, "ch");
  EXPECT_EQ(read.total_actions, 3u);
  // The 1 between the two names is dropped and not turned into "1".
  EXPECT_EQ(read.stations, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read.duration_seconds, 90u);
  EXPECT_EQ(read.asset_hash, "ah");
  EXPECT_TRUE(read.no_ai_declared);
  EXPECT_EQ(read.tool_name, "Brush");
  EXPECT_EQ(read.tool_version, "2.1");
  EXPECT_EQ(read.ai_in_creation_path, "false");
}

}  // namespace
}  // namespace talvane
