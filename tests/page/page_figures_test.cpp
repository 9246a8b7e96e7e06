// The page's figures as a reviewer reads them: durations as long as a
// manifest can declare and spans as long as timestamps can reach are shown as
// they are, never wrapped or capped; and a station's label in the pictures
// fits in the room beside the plot, cut with an ellipsis when it must, its
// whole text kept in a <title>.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "report/html_page.hpp"
#include "report/page_figures.hpp"
#include "report/station_label.hpp"
#include "tools/evidence_builder.hpp"

namespace {

using talvane::report::duration_text;

// The duration is written into the fields and the manifest made again from them before
// verification, so the outcome carries the declared value through the same parsing as any other
// manifest.
talvane::report::SetOutcome outcome_declaring(std::uint64_t duration_seconds) {
  talvane::tools::EvidenceSet set = talvane::tools::example_evidence();
  set.fields.duration_seconds = duration_seconds;
  set.manifest = talvane::tools::manifest_json(set.fields);
  auto verified = talvane::verify_evidence(set.manifest, set.log, set.asset);
  EXPECT_TRUE(verified);
  return {{"m", "l", "a"}, 0, std::move(*verified)};
}

// Below a minute the text has one decimal, cut and not rounded, so 59.999999999 s stays "59.9 s"
// and never reads as 60. 18 446 753 074 s is 213504 days (18 446 745 600 s) and 7474 s, or 2 h 04
// min 34 s; counted in nanoseconds it would no longer fit 64 bits.
TEST(PageFigures, DurationsAreShownWhateverTheirLength) {
  const struct {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
    const char* shown;
  } cases[] = {
      {0, 0, "0 s"},
      {15, 300'000'000, "15.3 s"},
      {59, 999'999'999, "59.9 s"},
      {60, 0, "1 min 00 s"},
      {86'399, 0, "23 h 59 min 59 s"},
      {18'446'753'074, 0, "213504 d 2 h 04 min 34 s"},
      {UINT64_MAX, 0, "213503982334601 d 7 h 00 min 15 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.seconds, c.nanoseconds), c.shown) << c.seconds;
  // The largest 64-bit count of nanoseconds is 18 446 744 073 s and a fraction, which is not shown
  // at this length.
  EXPECT_EQ(talvane::report::duration_text_of_nanoseconds(UINT64_MAX), "213503 d 23 h 34 min 33 s");
}

TEST(PageFigures, SpansAreExactOrSaidToBeOutOfRange) {
  using talvane::Instant;
  // The nanoseconds borrow a second here: 12.1 less 10.9 is 1.2.
  EXPECT_EQ(talvane::report::span_text(Instant{10, 900'000'000}, Instant{12, 100'000'000}), "1.2 s");
  // An end before its start gives zero, not a huge unsigned number.
  EXPECT_EQ(talvane::report::span_text(Instant{12, 0}, Instant{10, 0}), "0 s");
  // These ends lie 2^64 - 1 seconds apart, more than a signed 64-bit difference can hold.
  EXPECT_EQ(talvane::report::span_text(Instant{INT64_MIN, 0}, Instant{INT64_MAX, 0}), "(out of range)");
}

TEST(PageFigures, ThePageShowsALongDeclaredDurationAndALongSpanAsTheyAre) {
  talvane::WorkProfile profile;
  profile.add_entry("1970-01-01T00:00:00Z", "sketch");
  profile.add_entry("9999-12-31T23:59:59Z", "sketch");
  const std::string page = talvane::report::html_page(outcome_declaring(18'446'753'074), profile);
  // Digits are grouped with U+202F. The literals are split because a hex escape takes in every hex
  // digit after it, so the group's digits would join the \xAF.
  EXPECT_NE(page.find("213504 d 2 h 04 min 34 s (18\xE2\x80\xAF" "446\xE2\x80\xAF" "753\xE2\x80\xAF" "074 s)"),
            std::string::npos);
  EXPECT_NE(page.find("2932896 d 23 h 59 min 59 s from first to last; the manifest declares 213504 d 2 h 04 min 34 s"),
            std::string::npos);
}

// The text a <text> element shows, without its <title>.
std::string shown_label(const std::string& element) {
  // The 8 is the length of the closing title tag. Without a title, the text starts after the first
  // '>'.
  const std::size_t title_end = element.find("</title>");
  const std::size_t start = title_end == std::string::npos ? element.find('>') + 1 : title_end + 8;
  return element.substr(start, element.find("</text>") - start);
}

TEST(PageFigures, StationLabelsFitBesideThePlotAndKeepTheirWholeText) {
  const struct {
    const char* name;
    bool cut;
  } cases[] = {
      {"colouring", false},
      {"station-with-a-name-of-28-ch", true},
      {"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", true},
      {"\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2"
       "\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    talvane::StationFigures station;
    station.name = c.name;
    std::string element;
    talvane::report::append_station_label(station, " (1\xE2\x80\xAF" "234)", 192, 40, element);
    const std::string shown = shown_label(element);
    // The width is measured over the whole shown label, count included, so a long name has to give
    // way to the count, which the next check expects uncut.
    EXPECT_LE(talvane::report::label_width(shown), talvane::report::kLabelRoom) << shown;
    EXPECT_TRUE(shown.ends_with(" (1\xE2\x80\xAF" "234)")) << shown;
    EXPECT_EQ(shown.find("\xE2\x80\xA6") != std::string::npos, c.cut) << shown;
    // The names hold no characters that need references, so the title can be compared with them
    // byte for byte.
    EXPECT_NE(element.find(std::string("<title>") + c.name + " (1\xE2\x80\xAF" "234)</title>"), std::string::npos)
        << element;
  }
}

}  // namespace
