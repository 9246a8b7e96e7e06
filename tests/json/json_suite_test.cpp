// Walks the public JSON parsing suite. EXPECTED.tsv gives each file the
// verdict the evidence format requires: accept (parse_json succeeds), reject
// (the file is valid UTF-8 and parse_json fails) or read-error (the file is not
// valid UTF-8, so loading refuses it before any JSON reading).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "talvane/json.hpp"
#include "talvane/utf8.hpp"

namespace talvane {
namespace {

namespace fs = std::filesystem;

// One data line of EXPECTED.tsv. The verdict drives the test's branches, while the reason is
// compared with the reader's message only when is_reader_message recognises it; any other wording
// is there for the person reading the table.
struct ExpectedRow {
  std::string file;
  std::string verdict;
  std::string why;
};

// Returns the rows in table order. A table that cannot be opened gives an empty vector rather than
// an error, which is why the caller asserts that rows exist.
std::vector<ExpectedRow> read_expected(const fs::path& table) {
  std::vector<ExpectedRow> rows;
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ExpectedRow row;
    // The first two reads stop at a tab and the third takes the rest of the line, so a reason may
    // itself contain tabs. Fields absent from a short line stay empty, and an empty verdict on
    // readable UTF-8 ends in the unknown verdict failure.
    std::getline(fields, row.file, '\t');
    std::getline(fields, row.verdict, '\t');
    std::getline(fields, row.why);
    rows.push_back(row);
  }
  return rows;
}

// Opens in binary mode so that no platform translates line endings, since the suite's files must
// reach the parser byte for byte.
bool read_bytes(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The reader's messages: where the table's reason is one of them, a rejected
// file must fail with exactly that message.
bool is_reader_message(std::string_view text) {
  // Matching is exact. If a message is left out of this set, rows giving it as their reason still
  // have to be rejected, but with any message at all.
  static const std::set<std::string_view> kMessages = {
      "EOF while parsing a list", "EOF while parsing an object", "EOF while parsing a string",
      "EOF while parsing a value", "expected `:`", "expected `,` or `]`", "expected `,` or `}`", "expected ident",
      "expected value", "invalid escape", "invalid number", "number out of range",
      "control character (\\u0000-\\u001F) found while parsing a string", "key must be a string",
      "lone leading surrogate in hex escape", "trailing comma", "trailing characters",
      "unexpected end of hex escape", "recursion limit exceeded"};
  return kMessages.contains(text);
}

TEST(JsonSuite, EveryFileGetsItsRequiredVerdict) {
  const fs::path suite = fs::path(TALVANE_SHARED_TESTDATA) / "json-suite";
  const fs::path files = suite / "test_parsing";
  if (!fs::is_directory(files) || !fs::is_regular_file(suite / "EXPECTED.tsv")) {
    // Built with TALVANE_REQUIRE_TEST_PREREQUISITES (as continuous integration is), a missing suite fails.
    if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << "the shared JSON suite is not at " << suite;
    // FAIL() returns from the test, so the skip is reached only when the prerequisites are
    // optional.
    GTEST_SKIP() << "the shared JSON suite is not at " << suite;
  }
  const std::vector<ExpectedRow> rows = read_expected(suite / "EXPECTED.tsv");
  ASSERT_FALSE(rows.empty()) << "EXPECTED.tsv holds no rows";

  std::set<std::string> listed;
  int checked = 0;
  for (const ExpectedRow& row : rows) {
    // Recorded before the read, so a listed file that is present but unreadable is reported once,
    // not again as unlisted below.
    listed.insert(row.file);
    std::string bytes;
    if (!read_bytes(files / row.file, bytes)) {
      ADD_FAILURE() << row.file << ": listed in EXPECTED.tsv but cannot be read";
      continue;
    }
    ++checked;
    const bool utf8 = is_valid_utf8(bytes);
    if (row.verdict == "read-error") {
      if (utf8) ADD_FAILURE() << row.file << ": expected a read error, but the file is valid UTF-8";
      continue;
    }
    if (!utf8) {
      ADD_FAILURE() << row.file << ": expected " << row.verdict << ", but the file is refused as invalid UTF-8";
      continue;
    }
    auto read = parse_json(bytes);
    if (row.verdict == "accept") {
      if (!read) ADD_FAILURE() << row.file << ": expected accept, got " << error_description(read.error());
    } else if (row.verdict == "reject") {
      if (read) {
        ADD_FAILURE() << row.file << ": expected reject, but it was accepted";
      } else if (is_reader_message(row.why) && read.error().message != row.why) {
        ADD_FAILURE() << row.file << ": expected \"" << row.why << "\", got " << error_description(read.error());
      }
    } else {
      ADD_FAILURE() << row.file << ": unknown verdict \"" << row.verdict << "\"";
    }
  }

  // The reverse check: a file added to the suite without a row would otherwise go untested without
  // notice.
  for (const fs::directory_entry& entry : fs::directory_iterator(files)) {
    if (!listed.contains(entry.path().filename().string())) {
      ADD_FAILURE() << entry.path().filename().string() << ": present but not listed in EXPECTED.tsv";
    }
  }
  EXPECT_EQ(checked, static_cast<int>(rows.size()));
}

}  // namespace
}  // namespace talvane
