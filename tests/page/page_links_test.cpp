// A set's page served beside its files lists them under "Files", each label
// and href escaped for where it lands; a page given no links (inspect --html)
// has no such list.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "report/html_page.hpp"
#include "tools/evidence_builder.hpp"

namespace {

talvane::report::SetOutcome example_outcome() {
  const talvane::tools::EvidenceSet set = talvane::tools::example_evidence();
  auto verified = talvane::verify_evidence(set.manifest, set.log, set.asset);
  EXPECT_TRUE(verified);
  return {{"m", "l", "a"}, 0, std::move(*verified)};
}

TEST(PageLinks, TheFilesAreListedNearTheTopEscaped) {
  const talvane::report::SetOutcome outcome = example_outcome();
  const std::string page = talvane::report::html_page(
      outcome, talvane::WorkProfile{},
      {{"manifest", "/sets/abc/files/manifest"}, {"<script>x</script>", "/a?b=\"c\"&d=<e>"}});
  const std::size_t files = page.find("<h2>Files</h2>\n<ul id=\"files\">\n"
                                      "<li><a href=\"/sets/abc/files/manifest\">manifest</a></li>\n"
                                      "<li><a href=\"/a?b=&quot;c&quot;&amp;d=&lt;e&gt;\">&lt;script&gt;x&lt;/script&gt;"
                                      "</a></li>\n</ul>\n");
  ASSERT_NE(files, std::string::npos) << page;
  EXPECT_LT(files, page.find("id=\"paths\"")) << "before the files' paths and the checks";
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(PageLinks, NoLinksNoList) {
  const std::string page = talvane::report::html_page(example_outcome(), talvane::WorkProfile{});
  EXPECT_EQ(page.find("id=\"files\""), std::string::npos);
  EXPECT_EQ(page.find("<a "), std::string::npos);
}

}  // namespace
