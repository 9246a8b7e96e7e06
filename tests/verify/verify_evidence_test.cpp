// Verifying a set of evidence: the order in which broken inputs are reported,
// and the same results whether the evidence is held in memory or streamed
// from files.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/fixture_directory.hpp"
#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/json.hpp"
#include "talvane/verify.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane {
namespace {

using Verified = Result<Verification, LoadFailure>;

/// A fresh directory for the evidence files of one test, removed afterwards.
class VerifyEvidenceTest : public ::testing::Test {
 protected:
  // Only names a file, without creating it, so it also serves for inputs that must be absent.
  std::string path(const std::string& name) const { return files_.path_of(name); }
  // Replaces a file of the same name, and returns the path so that a call can stand directly
  // inside the braces of an EvidencePaths.
  std::string write(const std::string& name, std::string_view bytes) { return files_.write(name, bytes).string(); }

  talvane::testing::FixtureDirectory files_;
  // Refers into files_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  const std::filesystem::path& dir_ = files_.path();
};

/// Records which files of a directory are opened while it lives.
class OpenWatch {
 public:
  // Non-blocking, because opened() reads until the queue is empty; on a blocking descriptor its
  // last read would wait for another event.
  explicit OpenWatch(const std::filesystem::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  // The object owns the descriptor, and a copy would close it a second time.
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] bool watching() const { return fd_ >= 0; }

  /// The names opened so far.
  std::set<std::string> opened() {
    // Reading takes the events off the queue, so a second call returns only names opened since the
    // first.
    std::set<std::string> names;
    // Aligned for inotify_event, since the events are read in place through a cast pointer. 4096
    // bytes hold at least one event with the longest file name, which a read needs in order to
    // succeed.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      // Once the queue is empty the read fails with EAGAIN, which is the usual way out of the
      // loop.
      if (got <= 0) return names;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event about the watched directory itself carries no name and has len 0.
        if (event->len > 0) names.insert(event->name);
        // Events vary in size: len counts the name with its terminator and padding, so header plus
        // len leads to the next event. Stepping by the header alone would land inside the name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

/// What a failure's cause must be: an I/O failure of a form, kind and code, or a JSON error.
struct IoExpectation {
  IoFailure::Form form;
  IoKind kind;
  // Compared only for the Os form; an expectation of another form leaves it 0.
  int code = 0;
};
using CauseExpectation = std::variant<IoExpectation, JsonError>;

// Checks the stage first and then the cause, whose type in the expectation selects the branch.
// Stages are compared by their messages so that a mismatch prints readable text, which works
// because each stage has a message of its own. An ASSERT here ends only this helper, not the
// calling test.
void expect_failure(const Verified& verified, LoadStage stage, const CauseExpectation& cause) {
  ASSERT_FALSE(verified.ok()) << "verified, expected a failure: " << context_message(stage);
  const LoadFailure& failure = verified.error();
  EXPECT_EQ(context_message(failure.stage), context_message(stage)) << failure.detail();
  if (const auto* io = std::get_if<IoExpectation>(&cause)) {
    const auto* actual = std::get_if<IoFailure>(&failure.cause);
    ASSERT_NE(actual, nullptr) << failure.detail();
    EXPECT_EQ(actual->form(), io->form) << failure.detail();
    EXPECT_EQ(actual->kind(), io->kind) << failure.detail();
    if (io->form == IoFailure::Form::Os) {
      EXPECT_EQ(actual->code(), io->code) << failure.detail();
    }
    // One text is fixed here for the whole form, so a case that expects a different Fixed failure
    // needs the message added to IoExpectation.
    if (io->form == IoFailure::Form::Fixed) {
      EXPECT_EQ(actual->message(), "stream did not contain valid UTF-8");
    }
  } else {
    const auto* actual = std::get_if<JsonError>(&failure.cause);
    ASSERT_NE(actual, nullptr) << failure.detail();
    // CauseExpectation has just two alternatives, so what is not an IoExpectation is a JsonError.
    // With a third alternative this get could throw.
    const JsonError& expected = std::get<JsonError>(cause);
    EXPECT_EQ(actual->message, expected.message);
    EXPECT_EQ(actual->line, expected.line);
    EXPECT_EQ(actual->column, expected.column);
  }
}

/// Every result a verification gives, held to be equal between two ways of reaching it.
void expect_same(const Verification& actual, const Verification& expected) {
  // Fields are listed one by one, so a field added to Verification goes uncompared until it is
  // named here. Names given twice are checked in a test of their own, for both ways of reading.
  EXPECT_EQ(actual.log.entry_count, expected.log.entry_count);
  EXPECT_EQ(actual.log.log_hash, expected.log.log_hash);
  EXPECT_EQ(actual.log.chain_intact, expected.log.chain_intact);
  EXPECT_EQ(actual.log.break_id, expected.log.break_id);
  EXPECT_EQ(actual.log.break_entry, expected.log.break_entry);
  EXPECT_EQ(actual.log.break_line, expected.log.break_line);
  EXPECT_EQ(actual.log.break_recorded, expected.log.break_recorded);
  EXPECT_EQ(actual.log.last_link, expected.log.last_link);
  EXPECT_EQ(actual.asset_hash, expected.asset_hash);
  EXPECT_EQ(actual.claims.chain_head, expected.claims.chain_head);
  EXPECT_EQ(actual.claims.total_actions, expected.claims.total_actions);
  EXPECT_EQ(actual.checks.log_hash_match, expected.checks.log_hash_match);
  EXPECT_EQ(actual.checks.chain_intact, expected.checks.chain_intact);
  EXPECT_EQ(actual.checks.chain_head_match, expected.checks.chain_head_match);
  EXPECT_EQ(actual.checks.asset_hash_match, expected.checks.asset_hash_match);
  EXPECT_EQ(actual.checks.no_ai, expected.checks.no_ai);
  EXPECT_EQ(actual.checks.action_count_match, expected.checks.action_count_match);
}

// The limit cases of the file rules test rest on the sizes here: the manifest must be smaller than
// the log and the log smaller than the asset. Otherwise a limit one byte below the log or the
// asset would already refuse an earlier file.
tools::EvidenceSet small_evidence() {
  std::vector<std::string> entries;
  for (std::uint64_t i = 0; i < 5; ++i) entries.push_back(tools::realistic_entry(i, 7));
  return tools::make_evidence(entries, tools::asset_bytes(5000, 7));
}

/// `log` with every line feed led by a carriage return and blank lines around every entry.
std::string with_windows_line_ends_and_blank_lines(std::string_view log) {
  // Starts with a line holding only U+3000, the ideographic space, in UTF-8: a line of Unicode
  // white space counts as blank too. After a JSON value such a character is an error, as the
  // no-break space case further down shows.
  std::string changed = "\xE3\x80\x80\r\n";
  for (char c : log) {
    if (c == '\n') {
      // So "a\n" becomes "a\r\n \t\r\n": the entry's line now ends in a carriage return and a line
      // feed, and a line of white space follows.
      changed += "\r\n \t\r\n";
    } else {
      changed += c;
    }
  }
  return changed;
}

// The texts must also differ from one another, since expect_failure tells stages apart by them.
TEST(ContextMessages, NameEachLoadingStep) {
  struct Case {
    LoadStage stage;
    std::string_view message;
  };
  const Case cases[] = {
      {LoadStage::ReadManifest, "Failed to read manifest"},
      {LoadStage::ParseManifest, "Invalid manifest JSON"},
      {LoadStage::ReadLog, "Failed to read action log"},
      {LoadStage::ReadAsset, "Failed to read asset"},
      {LoadStage::ParseLogEntry, "Invalid action log entry"},
      {LoadStage::ComputeDigest, "Failed to compute digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(context_message(c.stage), c.message);
  }
}

// Covers the three ways of making an IoFailure used here, and a JSON error. The texts are compared
// to the punctuation, in the shape Rust's Debug output gives such errors; code 2 is ENOENT on
// Linux.
TEST(LoadFailureDetail, DescribesAnIoFailureOrAJsonError) {
  struct Case {
    const char* description;
    LoadFailure failure;
    std::string expected;
  };
  const Case cases[] = {
      {"a system error", {LoadStage::ReadManifest, IoFailure::os(ENOENT)},
       R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {"text that is not UTF-8",
       {LoadStage::ReadLog, IoFailure::fixed(IoKind::InvalidData, "stream did not contain valid UTF-8")},
       R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })"},
      {"no room for the contents", {LoadStage::ReadAsset, IoFailure::kind_only(IoKind::OutOfMemory)},
       "Kind(OutOfMemory)"},
      {"an invalid log line", {LoadStage::ParseLogEntry, JsonError{"trailing characters", 1, 11}},
       R"(Error("trailing characters", line: 1, column: 11))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.failure.detail(), c.expected);
  }
}

TEST_F(VerifyEvidenceTest, ValidEvidenceVerifiesHeldInMemoryOrStreamedFromFiles) {
  tools::EvidenceSet set = small_evidence();
  // The run in memory is checked by itself first and then serves as the reference for the run from
  // files.
  Verified in_memory = verify_evidence(set.manifest, set.log, set.asset);
  ASSERT_TRUE(in_memory.ok()) << in_memory.error().detail();
  EXPECT_TRUE(in_memory->checks.verified());
  EXPECT_EQ(in_memory->log.entry_count, 5u);

  Verified from_files =
      verify_evidence_files({write("m.json", set.manifest), write("a.jsonl", set.log), write("asset", set.asset)});
  ASSERT_TRUE(from_files.ok()) << from_files.error().detail();
  expect_same(*from_files, *in_memory);
}

TEST_F(VerifyEvidenceTest, TheManifestBytesHandedOutAreTheOnesVerified) {
  // The manifest is replaced on disk as soon as it has been read: the bytes
  // handed to the caller and the checks both keep to the first reading.
  tools::EvidenceSet set = small_evidence();
  const std::string manifest = write("m.json", set.manifest);
  std::vector<std::string> handed;
  Verified verified = verify_evidence_files({manifest, write("a.jsonl", set.log), write("asset", set.asset)},
                                            VerifyOptions{}, [&](std::string_view bytes) {
                                              // Copies the bytes, so that they can be compared
                                              // after the call without relying on how long the
                                              // view stays valid.
                                              handed.emplace_back(bytes);
                                              // Should the verification read the manifest again
                                              // after this, it would find an empty object and
                                              // could not pass the checks below.
                                              write("m.json", "{}");
                                            });
  ASSERT_TRUE(verified.ok()) << verified.error().detail();
  EXPECT_TRUE(verified->checks.verified());
  // A list of exactly one element also shows that the callback ran once.
  EXPECT_EQ(handed, std::vector<std::string>{set.manifest});

  // With a manifest that cannot be read there are no bytes to hand out, so the callback must not
  // run at all.
  handed.clear();
  Verified unread = verify_evidence_files({path("absent.json"), path("a.jsonl"), path("asset")}, VerifyOptions{},
                                          [&](std::string_view bytes) { handed.emplace_back(bytes); });
  ASSERT_FALSE(unread.ok());
  EXPECT_TRUE(handed.empty());
}

TEST_F(VerifyEvidenceTest, FailedChecksAreTheSameHeldInMemoryOrStreamedFromFiles) {
  tools::EvidenceSet set = small_evidence();
  std::string changed_asset = set.asset;
  // Flips the lowest bit of one byte and keeps the length, so only the content can give the change
  // away.
  changed_asset[100] ^= 1;
  struct Case {
    const char* description;
    std::string log;
    std::string asset;
    bool chain_intact;
    bool asset_hash_match;
  };
  const Case cases[] = {
      {"a station changed in the third entry", tools::with_station_changed(set.log, 2), set.asset, false, true},
      {"one byte of the asset changed", set.log, changed_asset, true, false},
      {"Windows line ends and blank lines change nothing", with_windows_line_ends_and_blank_lines(set.log),
       set.asset, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Verified in_memory = verify_evidence(set.manifest, c.log, c.asset);
    ASSERT_TRUE(in_memory.ok()) << in_memory.error().detail();
    EXPECT_EQ(in_memory->checks.chain_intact, c.chain_intact);
    EXPECT_EQ(in_memory->checks.asset_hash_match, c.asset_hash_match);
    // A failed check is a result and not a load failure: ok() holds in all three cases while
    // verified() differs. The log with Windows line ends must still verify, although its bytes are
    // not those the manifest was made with.
    EXPECT_EQ(in_memory->checks.verified(), c.chain_intact && c.asset_hash_match);
    Verified from_files =
        verify_evidence_files({write("m.json", set.manifest), write("a.jsonl", c.log), write("asset", c.asset)});
    ASSERT_TRUE(from_files.ok()) << from_files.error().detail();
    expect_same(*from_files, *in_memory);
  }
}

TEST_F(VerifyEvidenceTest, ABreakIsPlacedByEntryAndByLineInTheFile) {
  tools::EvidenceSet set = small_evidence();
  // Two blank lines and a Windows line end ahead of the third entry: it is
  // entry 2 but stands on line 5 of the file.
  std::string log = tools::with_station_changed(set.log, 2);
  const std::size_t second_end = log.find('\n', log.find('\n') + 1);
  log.insert(second_end, "\r\n\n \t");
  Verified verified = verify_evidence(set.manifest, log, set.asset);
  ASSERT_TRUE(verified.ok()) << verified.error().detail();
  const LogFindings& found = verified->log;
  ASSERT_FALSE(found.chain_intact);
  EXPECT_EQ(found.break_entry, 2u);
  EXPECT_EQ(found.break_line, 5u);
  // The link recorded on that line is the untouched entry's; the one computed differs.
  const std::size_t third_start = set.log.find('\n', set.log.find('\n') + 1) + 1;
  // Parses the third line of the unchanged log, to get the link that was recorded before the
  // station was altered.
  Result<JsonDocument, JsonError> third =
      parse_json(std::string_view(set.log).substr(third_start, set.log.find('\n', third_start) - third_start));
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(found.break_recorded, std::string(text_or_empty(member_of(third->root(), "hash"))));
  EXPECT_NE(found.last_link, found.break_recorded);
  EXPECT_EQ(found.last_link.size(), 64u);

  Verified intact = verify_evidence(set.manifest, set.log, set.asset);
  ASSERT_TRUE(intact.ok());
  // Lines count from 1, which leaves 0 to stand for no break. Entries count from 0, so a
  // break_entry of 0 can be a real break in the first entry, and chain_intact has to be asked
  // first.
  EXPECT_EQ(intact->log.break_line, 0u);
  EXPECT_TRUE(intact->log.break_recorded.empty());
}

TEST_F(VerifyEvidenceTest, ALogOfManyBlocksIsStreamedLineByLine) {
  // Several megabytes of log and asset: lines are cut by every block boundary.
  Result<tools::ManifestFields, std::string> written =
      tools::write_evidence_files(dir_, 12000, 3 * 1024 * 1024 + 17, 11);
  ASSERT_TRUE(written.ok()) << written.error();
  EvidencePaths paths{path(std::string(tools::kManifestFileName)), path(std::string(tools::kLogFileName)),
                      path(std::string(tools::kAssetFileName))};
  // Keeps the test meaningful should the builder's entries become shorter: a log of one block
  // would never have a line cut. The asset's odd size, 3 MiB and 17 bytes, is no multiple of an
  // even block size, so it cannot end on such a boundary.
  ASSERT_GT(std::filesystem::file_size(paths.log), 3u << 20);
  Verified streamed = verify_evidence_files(paths);
  ASSERT_TRUE(streamed.ok()) << streamed.error().detail();
  EXPECT_TRUE(streamed->checks.verified());
  EXPECT_EQ(streamed->log.entry_count, 12000u);
}

TEST_F(VerifyEvidenceTest, AnInvalidEntryIsPlacedByItsLineInTheFile) {
  const tools::EvidenceSet set = small_evidence();
  // Equals the number of lines because the log ends in a line feed, which the cases rely on too
  // when they append text to start a new line.
  const std::size_t set_lines = static_cast<std::size_t>(std::count(set.log.begin(), set.log.end(), '\n'));
  // Enough copies of the log for several blocks and worker threads.
  std::string many;
  // The division rounds down and the one added copy takes the total past 6 MiB. For a log of 2000
  // bytes, 6291456 / 2000 gives 3145, and 3146 copies make 6292000 bytes.
  const std::size_t copies = (6u << 20) / set.log.size() + 1;
  for (std::size_t i = 0; i < copies; ++i) many += set.log;
  const std::size_t many_lines = copies * set_lines;
  struct Case {
    const char* description;
    std::string log;
    std::uint64_t line;
  };
  const Case cases[] = {
      {"the first line", "[1,]\n" + set.log, 1},
      {"after blank lines and a Windows line end", set.log + "\r\n \t\n\n{\"id\":\"x\",}\r\n", set_lines + 4},
      {"of two invalid lines, the first", set.log + "{\n" + set.log + "}\n", set_lines + 1},
      {"an unterminated last line", set.log + "{", set_lines + 1},
      {"deep in a log of many blocks, ahead of another", many + "nul\n" + many + "[\n", many_lines + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const EvidencePaths paths{write("provenance.json", set.manifest), write("actions.jsonl", c.log),
                              write("sprite.png", set.asset)};
    // With several threads a later block may be parsed before an earlier one, yet the line
    // reported must be the same as on one thread.
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(threads);
      Verified verified = verify_evidence_files(paths, VerifyOptions{threads});
      ASSERT_FALSE(verified.ok());
      EXPECT_EQ(verified.error().stage, LoadStage::ParseLogEntry);
      // This line counts through the whole file. The one inside a JsonError counts within the
      // entry's own text, and is 1 in the cases of the next test even for an entry far down the
      // log.
      EXPECT_EQ(verified.error().line, c.line);
    }
    Verified in_memory = verify_evidence(set.manifest, c.log, set.asset);
    ASSERT_FALSE(in_memory.ok());
    EXPECT_EQ(in_memory.error().line, c.line);
  }
}

/// One input of a failure case: its content, or a missing file, or a directory.
struct Input {
  enum class Form { Content, Missing, Directory };
  // The content is used only for this form; the other two leave it empty.
  Form form = Form::Content;
  std::string content;
};
Input content(std::string text) { return {Input::Form::Content, std::move(text)}; }
const Input kMissing{Input::Form::Missing, {}};
const Input kDirectory{Input::Form::Directory, {}};

const IoExpectation kNotUtf8{IoFailure::Form::Fixed, IoKind::InvalidData};
const IoExpectation kNotFound{IoFailure::Form::Os, IoKind::NotFound, ENOENT};
// Linux lets a directory be opened for reading and refuses the read with EISDIR, so this failure
// need not come from the open.
const IoExpectation kIsADirectory{IoFailure::Form::Os, IoKind::IsADirectory, EISDIR};

// The order held to is: read the manifest, parse it, read the log, read the asset, and only then
// report an invalid log entry. Cases carry a second fault belonging to a later step, which must
// not be the one reported.
TEST_F(VerifyEvidenceTest, BrokenInputsAreReportedInLoadingOrder) {
  tools::EvidenceSet set = small_evidence();
  const std::string invalid_line = set.log + "{\"id\":\"x\",}\n" + set.log;
  // The first line is invalid JSON and the last invalid UTF-8, where 0xC3 calls for a continuation
  // byte that 0x28 is not. The encoding fault belongs to reading the log and so wins, which means
  // that the early parse error cannot be returned before the log's end is reached.
  const std::string late_bad_utf8 = "[1,]\n" + set.log + "\"\xC3\x28\"\n";
  struct Case {
    const char* description;
    Input manifest, log, asset;
    LoadStage stage;
    CauseExpectation cause;
    std::vector<std::string> never_opened;
  };
  // Columns count bytes from 1: the 14 bytes of {"authorship": end at column 14, the closing brace
  // after the comma in {"id":"x",} is column 11, and the byte after {} is column 3. An empty text
  // gives column 0. An invalid entry does not keep the asset from being read, so those cases list
  // no file as unopened.
  const Case cases[] = {
      {"a missing manifest", kMissing, kMissing, kMissing, LoadStage::ReadManifest, kNotFound, {"log", "asset"}},
      {"a manifest that is a directory", kDirectory, content(set.log), content(set.asset),
       LoadStage::ReadManifest, kIsADirectory, {"log", "asset"}},
      {"a manifest that is not UTF-8", content("{\"tool\":\"caf\xE9\"}"), content(set.log), content(set.asset),
       LoadStage::ReadManifest, kNotUtf8, {"log", "asset"}},
      {"a manifest that is not JSON and a missing log", content("{\"authorship\":"), kMissing, kMissing,
       LoadStage::ParseManifest, JsonError{"EOF while parsing a value", 1, 14}, {"log", "asset"}},
      {"an empty manifest", content(""), content(set.log), content(set.asset), LoadStage::ParseManifest,
       JsonError{"EOF while parsing a value", 1, 0}, {"log", "asset"}},
      {"a manifest led by a byte-order mark", content("\xEF\xBB\xBF" + set.manifest), content("\xFF"),
       content(set.asset), LoadStage::ParseManifest, JsonError{"expected value", 1, 1}, {"log", "asset"}},
      {"a valid manifest and a missing log", content(set.manifest), kMissing, content(set.asset),
       LoadStage::ReadLog, kNotFound, {"asset"}},
      {"a log that is a directory", content(set.manifest), kDirectory, content(set.asset), LoadStage::ReadLog,
       kIsADirectory, {"asset"}},
      {"a log that is not UTF-8 and a missing asset", content(set.manifest), content(set.log + "\xC0\xAF\n"),
       kMissing, LoadStage::ReadLog, kNotUtf8, {"asset"}},
      {"invalid UTF-8 late in a log with an invalid early line", content(set.manifest), content(late_bad_utf8),
       content(set.asset), LoadStage::ReadLog, kNotUtf8, {"asset"}},
      {"an invalid log line and a missing asset", content(set.manifest), content(invalid_line), kMissing,
       LoadStage::ReadAsset, kNotFound, {}},
      {"an invalid log line and an asset that is a directory", content(set.manifest), content(invalid_line),
       kDirectory, LoadStage::ReadAsset, kIsADirectory, {}},
      {"an invalid log line", content(set.manifest), content(invalid_line), content(set.asset),
       LoadStage::ParseLogEntry, JsonError{"trailing comma", 1, 11}, {}},
      {"an object followed by a no-break space", content(set.manifest), content("{}\xC2\xA0\n"),
       content(""), LoadStage::ParseLogEntry, JsonError{"trailing characters", 1, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Starts each case from an empty directory; otherwise a file or a directory left by the case
    // before could stand where this one needs a missing input.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    auto place = [this](const std::string& name, const Input& input) {
      if (input.form == Input::Form::Content) write(name, input.content);
      if (input.form == Input::Form::Directory) std::filesystem::create_directory(path(name));
      return path(name);
    };
    EvidencePaths paths{place("manifest", c.manifest), place("log", c.log), place("asset", c.asset)};
    // Made only after the inputs are in place. Writing them opens them too, and those events would
    // be taken for opens by the verification; a watch on the old directory would also have gone
    // with its removal.
    OpenWatch watch(dir_);
    ASSERT_TRUE(watch.watching()) << "inotify: " << std::strerror(errno);
    {
      SCOPED_TRACE("streamed from files");
      expect_failure(verify_evidence_files(paths), c.stage, c.cause);
    }
    std::set<std::string> opened = watch.opened();
    for (const std::string& name : c.never_opened) EXPECT_EQ(opened.count(name), 0u) << name << " was opened";

    // A missing file or a directory has no counterpart in memory, so only cases with three
    // contents are run both ways.
    bool all_held = c.manifest.form == Input::Form::Content && c.log.form == Input::Form::Content &&
                    c.asset.form == Input::Form::Content;
    if (all_held) {
      SCOPED_TRACE("held in memory");
      expect_failure(verify_evidence(c.manifest.content, c.log.content, c.asset.content), c.stage, c.cause);
    }
  }
}

TEST_F(VerifyEvidenceTest, TheFileRulesHoldEachEvidenceFileAtItsStep) {
  tools::EvidenceSet set = small_evidence();
  // Large enough that the log and the asset are read on threads of their own.
  tools::EvidenceSet large = tools::make_evidence(
      [] {
        std::vector<std::string> entries;
        for (std::uint64_t i = 0; i < 20000; ++i) entries.push_back(tools::realistic_entry(i, 3));
        return entries;
      }(),
      tools::asset_bytes(16 << 20, 3));
  ASSERT_GT(large.log.size(), std::size_t{4} << 20);
  // The last case sets the limit to the log's exact size, so the log must pass and the larger
  // asset alone be refused.
  ASSERT_LT(large.log.size(), large.asset.size());
  enum class Planted { Nothing, Fifo, LinkToFifo };
  struct Case {
    const char* description;
    // A reference, so that the table does not copy the large set; set and large must outlive it.
    const tools::EvidenceSet& set;
    const char* planted_as;  // the file replaced by a FIFO, if any
    Planted planted;
    std::optional<std::uint64_t> limit;
    std::optional<LoadStage> stage;  // verified when absent
    IoKind kind = IoKind::InvalidInput;
    const char* failed_file = "";
  };
  // The limit is inclusive: with a 5000-byte asset, 5000 verifies and 4999 fails while reading the
  // asset. Empty braces in the limit's place set no limit, and in the stage's place they expect
  // success.
  const Case cases[] = {
      {"a manifest that is a FIFO", set, "manifest", Planted::Fifo, {}, LoadStage::ReadManifest,
       IoKind::InvalidInput, "manifest"},
      {"a log that is a FIFO", set, "log", Planted::Fifo, {}, LoadStage::ReadLog, IoKind::InvalidInput, "log"},
      {"an asset linked to a FIFO", set, "asset", Planted::LinkToFifo, {}, LoadStage::ReadAsset,
       IoKind::InvalidInput, "asset"},
      {"regular files within the limit", set, "", Planted::Nothing, set.asset.size(), {}},
      {"a manifest over the limit", set, "", Planted::Nothing, set.manifest.size() - 1, LoadStage::ReadManifest,
       IoKind::FileTooLarge, "manifest"},
      {"a log over the limit", set, "", Planted::Nothing, set.log.size() - 1, LoadStage::ReadLog,
       IoKind::FileTooLarge, "log"},
      {"an asset over the limit", set, "", Planted::Nothing, set.asset.size() - 1, LoadStage::ReadAsset,
       IoKind::FileTooLarge, "asset"},
      {"a large log read in blocks on threads", large, "", Planted::Nothing, large.log.size() - 1,
       LoadStage::ReadLog, IoKind::FileTooLarge, "log"},
      {"a large asset on a thread of its own", large, "", Planted::Nothing, large.log.size(), LoadStage::ReadAsset,
       IoKind::FileTooLarge, "asset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    EvidencePaths paths{write("manifest", c.set.manifest), write("log", c.set.log), write("asset", c.set.asset)};
    if (c.planted != Planted::Nothing) {
      const std::string planted = path(c.planted_as);
      // The name has to be free, since create_symlink fails on one that exists. The FIFO is made
      // under a name of its own and then either moved into place or linked to, so the rule is
      // tried both directly and through a link.
      std::filesystem::remove(planted);
      ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
      if (c.planted == Planted::Fifo) std::filesystem::rename(path("fifo"), planted);
      if (c.planted == Planted::LinkToFifo) std::filesystem::create_symlink(path("fifo"), planted);
    }
    VerifyOptions options;
    options.threads = 2;
    options.files.regular_only = true;
    options.files.max_bytes = c.limit;
    // A FIFO without a writer would hold this call for ever if it were read.
    Verified verified = verify_evidence_files(paths, options);
    if (!c.stage) {
      ASSERT_TRUE(verified.ok()) << verified.error().detail();
      EXPECT_TRUE(verified->checks.verified());
      continue;
    }
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().stage, *c.stage) << verified.error().detail();
    const auto* failure = std::get_if<IoFailure>(&verified.error().cause);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind(), c.kind);
    const std::string file = path(c.failed_file);
    // The message names the path the caller gave, for a link the link's own and not that of the
    // FIFO behind it. Testing c.limit first keeps it from being dereferenced in the FIFO cases,
    // which have none.
    EXPECT_EQ(failure->message(), c.limit && c.kind == IoKind::FileTooLarge
                                      ? file + " is larger than the limit of " + std::to_string(*c.limit) + " bytes"
                                      : file + " is not a regular file");
  }
}

TEST_F(VerifyEvidenceTest, NamesGivenTwiceAreToldAndTheLastOneIsVerified) {
  tools::EvidenceSet set = small_evidence();
  // A reader that keeps the first of two names sees an AI tool and a decoy station.
  std::string manifest = set.manifest;
  const std::string flag = "\"ai_in_creation_path\": false";
  // The flag's text depends on how the builder spaces its JSON. If that changes, the test stops
  // here instead of calling replace with npos, which throws.
  ASSERT_NE(manifest.find(flag), std::string::npos);
  // Puts true ahead of the original false, so the last value is still the one the evidence was
  // made with and the checks can pass.
  manifest.replace(manifest.find(flag), flag.size(), "\"ai_in_creation_path\": true, " + flag);
  std::string log = "\n" + set.log;
  // The search from 1 steps over the blank line's feed at position 0 and finds the end of the
  // first entry; the outer one finds the end of the second, and one more is where the third
  // begins.
  const std::size_t third = log.find('\n', log.find('\n', 1) + 1) + 1;  // entry 3, on line 4
  // One past the entry's opening brace, so the decoy comes before the real station, which remains
  // the last and keeps the chain whole.
  log.insert(third + 1, "\"station\": \"decoy\", ");

  Verified from_files = verify_evidence_files({write("m.json", manifest), write("a.jsonl", log), write("asset", set.asset)});
  Verified in_memory = verify_evidence(manifest, log, set.asset);
  for (const Verified* verified : {&from_files, &in_memory}) {
    ASSERT_TRUE(verified->ok()) << verified->error().detail();
    EXPECT_TRUE((*verified)->checks.verified());
    EXPECT_EQ((*verified)->manifest_duplicate_names, std::vector<std::string>{"tool.ai_in_creation_path"});
    EXPECT_EQ((*verified)->log.duplicate_names.count, 1U);
    // The list holds line numbers in the file and not entry indexes: the third entry is told as 4
    // because of the blank first line.
    EXPECT_EQ((*verified)->log.duplicate_names.first, std::vector<std::uint64_t>{4});
  }
  // The unaltered evidence must report no names given twice, so the counts above come from the two
  // insertions alone.
  Verified plain = verify_evidence(set.manifest, set.log, set.asset);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->manifest_duplicate_names.empty());
  EXPECT_EQ(plain->log.duplicate_names.count, 0U);
}

}  // namespace
}  // namespace talvane
