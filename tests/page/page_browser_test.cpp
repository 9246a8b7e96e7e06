// The page of a set opened in a real browser, headless Chromium: the DOM it
// parsed holds the verdict, the stations and the break; nothing the evidence
// holds became markup (every tag is counted against a page from harmless
// evidence of the same shape); and a screenshot 1280 pixels wide shows
// something drawn. Without Chromium these skip, or fail where the test
// prerequisites are required.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "page/headless_chromium.hpp"
#include "page/page_of_set.hpp"
#include "support/address_sanitizer.hpp"
#include "support/fixture_directory.hpp"
#include "talvane/display_text.hpp"
#include "tools/evidence_builder.hpp"

namespace {

using talvane::testing::FixtureDirectory;

const std::filesystem::path kSourceDir = TALVANE_SOURCE_DIR;
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 2400;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A JSON string literal of `text`.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string entry(int index, std::string_view timestamp, std::string_view station, std::string_view id = {}) {
  return "{\"id\":" + json_string(id.empty() ? "act-" + std::to_string(index) : std::string(id)) +
         ",\"timestamp\":" + json_string(timestamp) + ",\"station\":" + json_string(station) +
         ",\"action_type\":\"stroke\",\"params\":{\"size\":" + std::to_string(index % 9) + "}}";
}

// How the DOM serializes a text from the evidence: its display text with & < > as references.
std::string as_dom_text(std::string_view evidence) {
  std::string out;
  for (const char c : talvane::display_text(evidence)) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The number of start tags of each element name in a serialized DOM, where a
// '<' in text is always written as a reference.
std::map<std::string, int> tag_counts(std::string_view dom) {
  std::map<std::string, int> counts;
  for (std::size_t at = dom.find('<'); at != std::string_view::npos; at = dom.find('<', at + 1)) {
    std::size_t end = at + 1;
    while (end < dom.size() && (std::isalnum(static_cast<unsigned char>(dom[end])) || dom[end] == '-')) ++end;
    if (end > at + 1) ++counts[std::string(dom.substr(at + 1, end - at - 1))];
  }
  return counts;
}

struct PngSize {
  std::uint32_t width = 0, height = 0;
};

// The size a PNG's header declares, when the bytes start as a PNG does.
std::optional<PngSize> png_size(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  const auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return PngSize{big_endian(16), big_endian(20)};
}

// One evidence set, its page and what its DOM must show.
struct PageCase {
  const char* name;
  // Writes the set into `directory`; gives its paths.
  talvane::EvidencePaths (*make)(const FixtureDirectory& directory);
  std::string verdict;
  std::vector<std::string> stations;     // as the evidence holds them
  std::vector<std::string> texts;        // further texts the DOM must hold as they stand
  bool hostile = false;                  // compare its tags with the harmless twin's
  // Test listings name a case by its name, not by its bytes.
  friend void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }
};

talvane::EvidencePaths write_set(const FixtureDirectory& directory, const std::string& folder,
                                 const talvane::tools::EvidenceSet& set, std::string_view log) {
  const std::filesystem::path where = directory.make_directory(folder);
  std::ofstream(where / "provenance.json", std::ios::binary) << set.manifest;
  std::ofstream(where / "actions.jsonl", std::ios::binary) << log;
  std::ofstream(where / "sprite.png", std::ios::binary) << set.asset;
  return {(where / "provenance.json").string(), (where / "actions.jsonl").string(), (where / "sprite.png").string()};
}

talvane::EvidencePaths example(const char* folder) {
  const std::filesystem::path where = kSourceDir / "examples" / folder;
  return {(where / "provenance.json").string(), (where / "actions.jsonl").string(), (where / "sprite.png").string()};
}

talvane::EvidencePaths valid_example(const FixtureDirectory&) { return example("valid"); }
talvane::EvidencePaths tampered_example(const FixtureDirectory&) { return example("tampered"); }

// Three sittings over two days.
talvane::EvidencePaths two_days(const FixtureDirectory& directory) {
  std::vector<std::string> entries;
  const char* stations[] = {"sketch", "inking", "colouring"};
  int index = 0;
  for (const auto& [day, hour, minutes] : {std::tuple{14, 9, 40}, {14, 14, 30}, {15, 10, 20}}) {
    for (int minute = 0; minute < minutes; ++minute) {
      for (int second = 0; second < 60; second += 20) {
        char timestamp[64];
        std::snprintf(timestamp, sizeof timestamp, "2024-03-%02dT%02d:%02d:%02d.250Z", day, hour, minute, second);
        entries.push_back(entry(index, timestamp, stations[(index / 7) % 3]));
        ++index;
      }
    }
  }
  const auto set = talvane::tools::make_evidence(entries, talvane::tools::tiny_png());
  return write_set(directory, "two days", set, set.log);
}

talvane::EvidencePaths no_timestamps(const FixtureDirectory& directory) {
  std::vector<std::string> entries;
  for (int i = 0; i < 40; ++i) entries.push_back(entry(i, i % 2 == 0 ? "" : "yesterday", i < 30 ? "sketch" : "inking"));
  const auto set = talvane::tools::make_evidence(entries, talvane::tools::tiny_png());
  return write_set(directory, "no timestamps", set, set.log);
}

talvane::EvidencePaths unreadable(const FixtureDirectory& directory) {
  return {directory.path_of("no such manifest.json"), directory.path_of("actions.jsonl"), directory.path_of("a.png")};
}

const std::vector<std::string> kHostileStations = {
    "<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>", "</style></svg><b>bold</b>",
    "\x1b[31mred\nline", "<iframe src=\"https://example.org/\"></iframe>", "\xE2\x80\xAE" "evil"};

// Stations, an id and a folder that are markup, with the chain broken at the hostile id.
talvane::EvidencePaths hostile_set(const FixtureDirectory& directory, const std::vector<std::string>& stations,
                                   const std::string& folder, const std::string& id) {
  std::vector<std::string> entries;
  for (int i = 0; i < 20; ++i) {
    char timestamp[64];
    std::snprintf(timestamp, sizeof timestamp, "2024-03-14T09:%02d:%02dZ", i * 2, i % 60);
    entries.push_back(entry(i, timestamp, stations[i % stations.size()] + "x", i == 3 ? id : std::string()));
  }
  const auto set = talvane::tools::make_evidence(entries, talvane::tools::tiny_png());
  // Alter entry 3: its link no longer matches.
  std::string log = set.log;
  const std::size_t at = log.find("\"size\":3");
  log.replace(at, 8, "\"size\":4");
  return write_set(directory, folder, set, log);
}

talvane::EvidencePaths hostile(const FixtureDirectory& directory) {
  return hostile_set(directory, kHostileStations, "<b>set<i>\"'&amp;", "</code><i>id</i>");
}

talvane::EvidencePaths hostile_twin(const FixtureDirectory& directory) {
  return hostile_set(directory, {"a", "b", "c", "d", "e", "f"}, "plain", "plain-id");
}

class Page : public ::testing::TestWithParam<PageCase> {
 protected:
  void SetUp() override {
#if TALVANE_SHADOW_MEMORY_SANITIZER
    // What Chromium makes of a page does not change with the build that wrote
    // it; the pages' writing itself is tested under the sanitizers elsewhere.
    GTEST_SKIP() << "the browser tests run in the release build";
#endif
    const auto found = talvane::testing::find_chromium();
    if (!found) {
      if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << "Chromium is not installed (package chromium)";
      GTEST_SKIP() << "Chromium is not installed (package chromium)";
    }
    chromium_ = *found;
  }

  // Writes the page of `paths` and gives the DOM Chromium parsed from it.
  std::string dom_of(const talvane::EvidencePaths& paths, const std::string& file) {
    const std::filesystem::path page = directory_.write(file, talvane::testing::page_of_set(paths, directory_.path()));
    return talvane::testing::dump_dom(chromium_, page);
  }

  FixtureDirectory directory_;
  std::filesystem::path chromium_;
};

TEST_P(Page, ChromiumShowsTheEvidenceAsText) {
  const PageCase& c = GetParam();
  const talvane::EvidencePaths paths = c.make(directory_);
  const std::string dom = dom_of(paths, "page.html");
  ASSERT_FALSE(dom.empty()) << "Chromium did not load the page";

  EXPECT_NE(dom.find("id=\"verdict\">" + c.verdict + "<"), std::string::npos) << dom;
  EXPECT_NE(dom.find("http-equiv=\"Content-Security-Policy\""), std::string::npos);
  EXPECT_NE(dom.find(as_dom_text(paths.manifest)), std::string::npos) << "the manifest's path";
  for (const std::string& station : c.stations) {
    EXPECT_NE(dom.find(as_dom_text(station)), std::string::npos) << "station " << station;
  }
  for (const std::string& text : c.texts) EXPECT_NE(dom.find(text), std::string::npos) << text;
  const std::map<std::string, int> tags = tag_counts(dom);
  for (const char* made_by_evidence : {"script", "img", "iframe", "b", "i"}) {
    EXPECT_EQ(tags.count(made_by_evidence), 0u) << made_by_evidence;
  }
  if (c.hostile) {
    EXPECT_EQ(tags, tag_counts(dom_of(hostile_twin(directory_), "twin.html")))
        << "the hostile page has elements the harmless one has not";
  }
}

TEST_P(Page, ChromiumDrawsItAtTheReviewersWidth) {
  const PageCase& c = GetParam();
  const std::filesystem::path page =
      directory_.write("page.html", talvane::testing::page_of_set(c.make(directory_), directory_.path()));
  const std::filesystem::path blank = directory_.write("blank.html", "<!DOCTYPE html><html><body></body></html>");
  ASSERT_TRUE(talvane::testing::screenshot(chromium_, page, directory_.path() / "page.png", kWindowWidth, kWindowHeight));
  ASSERT_TRUE(talvane::testing::screenshot(chromium_, blank, directory_.path() / "blank.png", kWindowWidth, kWindowHeight));
  const std::string png = read_file(directory_.path() / "page.png");
  const std::optional<PngSize> size = png_size(png);
  ASSERT_TRUE(size) << "not a PNG";
  EXPECT_EQ(size->width, static_cast<std::uint32_t>(kWindowWidth));
  EXPECT_EQ(size->height, static_cast<std::uint32_t>(kWindowHeight));
  // A blank picture compresses to almost nothing; text and bars do not.
  EXPECT_GT(png.size(), 3 * read_file(directory_.path() / "blank.png").size());
}

INSTANTIATE_TEST_SUITE_P(
    Sets, Page,
    ::testing::Values(
        PageCase{"valid_example", valid_example, "VERIFIED", {"inking", "colouring", "sketch", "lettering"},
                 {"That is all VERIFIED means.", "Talvane Studio 2.4.1", "2024-03-14 09:00:00.075Z"}},
        PageCase{"tampered_example", tampered_example, "FAILED", {"inking", "colouring", "sketch", "lettering"},
                 {"the chain breaks at line 3, entry 2, id <code>act-00000002</code>", "chain breaks at entry 2"}},
        PageCase{"two_days", two_days, "VERIFIED", {"sketch", "inking", "colouring"},
                 {"2024-03-14 09:00:00.250Z", "2024-03-15 10:19:40.250Z", ">3 (a pause of more than 30 minutes",
                  ">no actions<"}},
        PageCase{"no_timestamps", no_timestamps, "VERIFIED", {"sketch", "inking"},
                 {"No timestamp could be read", "40 of 40 entries", ">entry 0<"}},
        PageCase{"unreadable", unreadable, "UNREADABLE", {}, {"Failed to read manifest: Os { code: 2"}},
        PageCase{"hostile", hostile, "FAILED", {kHostileStations.begin(), kHostileStations.end()},
                 {"&lt;/code&gt;&lt;i&gt;id&lt;/i&gt;", "chain breaks at entry 3", "\\u{1b}[31mred\\nline", "\\u{202e}evil"},
                 true}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

}  // namespace
