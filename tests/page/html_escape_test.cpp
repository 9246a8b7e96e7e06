// Evidence texts on the page: control characters as the report shows them,
// then the characters that could end a text or start markup as references.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "report/html_escape.hpp"

namespace {

TEST(HtmlEscape, EvidenceTextsReadAsTheirCharacters) {
  struct Case {
    const char* what;
    std::string_view evidence;
    std::string_view html;
  };
  const Case cases[] = {
      {"plain text", "inking", "inking"},
      {"non-ASCII text", "線画 Größe", "線画 Größe"},
      {"a script element", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"the end of an attribute", "\"><img src=x onerror=alert(1)>",
       "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"a single quote", "it's", "it&#39;s"},
      {"ends of style and svg", "</style></svg>", "&lt;/style&gt;&lt;/svg&gt;"},
      {"a reference already", "&lt;", "&amp;lt;"},
      {"a line feed", "one\ntwo", "one\\ntwo"},
      {"a terminal escape", "\x1b[31mred", "\\u{1b}[31mred"},
      {"a byte that is not UTF-8", "a\xFFz", "a\xEF\xBF\xBDz"},
  };
  for (const Case& c : cases) EXPECT_EQ(talvane::report::evidence_html(c.evidence), c.html) << c.what;
}

TEST(HtmlEscape, LongTextsAreCutAtACharacter) {
  // Each é is two bytes: five bytes hold two of them whole.
  EXPECT_EQ(talvane::report::evidence_html("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5), "\xC3\xA9\xC3\xA9\xE2\x80\xA6");
  // The cut is made in the shown text, before the references are written.
  EXPECT_EQ(talvane::report::evidence_html("<<<<", 2), "&lt;&lt;\xE2\x80\xA6");
  EXPECT_EQ(talvane::report::evidence_html("abcd", 4), "abcd");
}

}  // namespace
