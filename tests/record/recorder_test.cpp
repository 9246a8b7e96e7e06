// The recorder: sessions, appending across reopenings, the lock, torn and
// damaged log ends, and failed writes.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "evidence/split_action_log.hpp"
#include "support/fixture_directory.hpp"
#include "talvane/checks.hpp"
#include "talvane/evidence.hpp"
#include "talvane/record.hpp"
#include "talvane/verify.hpp"

namespace talvane {
namespace {

// Opens the file anew at each call, so a test sees what has reached the file, not what a recorder
// still holds. A file that cannot be opened reads as an empty string, so comparing with "" does
// not by itself prove that the file exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, which flushes the bytes, so a recorder opened next finds them in
// the file. Append mode leaves what is already there alone.
void append_to_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// The ids of every entry in a log, checking each link on the way.
std::vector<std::string> chained_ids(const std::string& log, const std::string& root) {
  std::vector<std::string> ids;
  // ASSERT macros need a function returning void. Here a log that does not split is noted with
  // EXPECT and the function leaves by hand with an empty list, before the failed result is used.
  auto entries = split_action_log(read_file(log));
  EXPECT_TRUE(entries.ok());
  if (!entries) return ids;
  ActionLogChecker checker(root);
  for (const JsonDocument& entry : *entries) {
    checker.add_entry(entry.root());
    // The id is copied into a string of its own, since the parsed entries end with this function.
    ids.emplace_back(text_or_empty(member_of(entry.root(), "id")));
  }
  // Asked once, after every entry has gone in by file order starting from the root: a link that is
  // wrong anywhere in the log shows up here.
  EXPECT_TRUE(checker.chain_intact());
  return ids;
}

// Collects what a recorder reports as durable (on its syncing thread).
struct Reported {
  // Guards the list between the syncing thread, which adds to it, and the test's thread. Tests
  // that read the list without it do so only when no report can be on its way: after the recorder
  // has closed, or after an append in Each mode has returned.
  std::mutex mutex;
  std::vector<RecordedEntry> entries;
  // The callback keeps a pointer to this object, so the object must outlive the recorder. Tests
  // declare it before the recorder, because closing a recorder may still report entries.
  DurableCallback callback() {
    return [this](std::span<const RecordedEntry> durable) {
      std::lock_guard lock(mutex);
      entries.insert(entries.end(), durable.begin(), durable.end());
    };
  }
  // Takes the lock because a test may ask while the recorder is open and its syncing thread is
  // running.
  std::size_t size() {
    std::lock_guard lock(mutex);
    return entries.size();
  }
};

// Carries no id, so each entry made from it gets a default one, which is what the numbering tests
// count on. It does have both a station and an action type; an action with only a station is
// refused.
constexpr std::string_view kAction = R"({"station":"ink","action_type":"stroke","params":{"w":0.1}})";

// Each test gets a new instance and with it an empty directory, so the fixed file names never
// clash between tests.
class RecorderTest : public ::testing::Test {
 protected:
  // Starts the session and records one action: the chain root and that entry's link.
  std::pair<std::string, std::string> start_with_one_entry() {
    // A failure here gives a pair of empty strings instead of ending the test, so callers must
    // assert that the root is not empty before they use either one.
    auto root = start_session(log);
    if (!root) return {};
    auto recorder = Recorder::open(log);
    if (!recorder || !recorder->append(kAction)) return {};
    // The link is copied while the recorder is still alive. Returning then closes the recorder, so
    // the caller starts from a synced, unlocked log whose session file notes one entry.
    return {*root, std::string(recorder->last_link())};
  }

  // Must stay declared before the log's path: members are initialised in the order of declaration,
  // and the path is made from the directory.
  testing::FixtureDirectory dir;
  const std::string log = dir.path_of("actions.jsonl");
};

TEST_F(RecorderTest, StartCreatesAnEmptyLogAndASessionWithARandomRoot) {
  auto root = start_session(log);
  ASSERT_TRUE(root.ok()) << root.error().message;
  EXPECT_TRUE(is_digest_text(*root));
  EXPECT_EQ(read_file(log), "");
  // Compares the whole session file, final line feed included, so any change to its format shows
  // here. The file lies beside the log, under the log's name with ".session" added.
  EXPECT_EQ(read_file(log + ".session"), R"({"chain_root":")" + *root + "\"}\n");

  const std::string other = dir.path_of("other.jsonl");
  auto other_root = start_session(other);
  ASSERT_TRUE(other_root.ok());
  EXPECT_NE(*other_root, *root);
}

// A root given by the caller is used as it is, in place of a random one. The refusals that follow
// cover a session already started, a stray session file and roots that are not digest text.
TEST_F(RecorderTest, StartRefusesWhatExistsAndBadRoots) {
  ASSERT_TRUE(start_session(log, std::string(64, 'b')).ok());
  EXPECT_EQ(read_file(log + ".session"), R"({"chain_root":")" + std::string(64, 'b') + "\"}\n");
  auto again = start_session(log);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, RecordErrorKind::Exists);

  // A session file left from elsewhere: refused, and no log left behind.
  const std::string other = dir.path_of("other.jsonl");
  dir.write("other.jsonl.session", "{}");
  auto clash = start_session(other);
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().kind, RecordErrorKind::Exists);
  // Without this check, a start that made the log and only then met the old session file would
  // pass while leaving behind an empty log.
  EXPECT_FALSE(std::filesystem::exists(other));

  // Each root is wrong in one way: one character short, upper case, or a letter that is no
  // hexadecimal digit. All three use the same path, so if one were accepted, the next would be
  // refused merely because the files exist; read the first failure.
  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'A'), std::string(64, 'g')}) {
    auto refused = start_session(dir.path_of("third.jsonl"), bad);
    EXPECT_FALSE(refused.ok()) << bad;
  }
}

TEST_F(RecorderTest, AppendsAcrossReopeningsAndContinuesTheChain) {
  auto root = start_session(log);
  ASSERT_TRUE(root.ok());
  Reported reported;
  {
    auto recorder = Recorder::open(log, {}, reported.callback());
    ASSERT_TRUE(recorder.ok()) << recorder.error().message;
    // With no entries yet, the last link is the chain root itself, and the first entry is chained
    // to that.
    EXPECT_EQ(recorder->last_link(), *root);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(recorder->append(kAction).ok());
    // sync() returns an error or nothing, so false is success. It comes back only after the
    // pending entries were reported, which makes the count on the next line exact.
    ASSERT_FALSE(recorder->sync());
    EXPECT_EQ(reported.size(), 3U);
  }
  // Read without the lock, which is sound only because the recorder, and with it the syncing
  // thread, ended with the block above.
  std::string link_after_three = reported.entries.back().link;
  {
    auto recorder = Recorder::open(log, {}, reported.callback());
    ASSERT_TRUE(recorder.ok()) << recorder.error().message;
    // The second recorder must take its link from the log on disk; starting from the root again
    // would break the chain at the fourth entry.
    EXPECT_EQ(recorder->last_link(), link_after_three);
    ASSERT_TRUE(recorder->append(R"({"id":"mine","station":"s","action_type":"t"})").ok());
    ASSERT_TRUE(recorder->append(kAction).ok());
  }  // closing syncs what is pending
  EXPECT_EQ(reported.size(), 5U);
  // An entry with its own id still uses up a number: "mine" is the entry at position 3, so the
  // next default id is act-00000004, not act-00000003.
  const std::vector<std::string> expected = {"act-00000000", "act-00000001", "act-00000002", "mine", "act-00000004"};
  EXPECT_EQ(chained_ids(log, *root), expected);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(reported.entries[i].id, expected[i]);
}

// Default ids number the entries; a clean close notes the count in the session
// file, so the next recorder counts only the lines after that point.
TEST_F(RecorderTest, DefaultIdsCountEntriesFromTheCheckpointOrFromTheStart) {
  const auto [root, first_link] = start_with_one_entry();
  ASSERT_FALSE(root.empty());
  std::string last_link = first_link;
  const std::string after_one = read_file(log);
  EXPECT_EQ(read_file(log + ".session"), R"({"chain_root":")" + root + R"(","checkpoint":{"entries":1,"log_bytes":)" +
                                             std::to_string(after_one.size()) + "}}\n");

  // A recorder killed after writing two more entries updates no checkpoint.
  auto action = parse_json(R"({"id":"written-by-a-killed-run","station":"s","action_type":"t"})");
  ASSERT_TRUE(action.ok());
  // Both lines are written straight to the file, each linked to the one before, so the log holds
  // three entries while the session file still says one. They share an id on purpose or not to no
  // effect: the numbering counts lines.
  for (int i = 0; i < 2; ++i) {
    auto line = make_entry_line(last_link, action->root(), 0, "t");
    ASSERT_TRUE(line.ok());
    append_to_file(log, line->text);
    last_link = line->link;
  }
  {
    auto recorder = Recorder::open(log);
    ASSERT_TRUE(recorder.ok());
    auto entry = recorder->append(kAction);
    ASSERT_TRUE(entry.ok());
    // One entry from the checkpoint plus the two lines after it make three, so the next number is
    // 3. Trusting the checkpoint alone would give act-00000001, the number of an entry already in
    // the log.
    EXPECT_EQ(entry->id, "act-00000003");
  }

  // A checkpoint that does not fit the log is ignored: the whole log is counted.
  dir.write("actions.jsonl.session", R"({"chain_root":")" + root + R"(","checkpoint":{"entries":70,"log_bytes":5}})");
  auto recorder = Recorder::open(log);
  ASSERT_TRUE(recorder.ok());
  auto entry = recorder->append(kAction);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry->id, "act-00000004");
}

TEST_F(RecorderTest, EachModeReportsEveryEntryBeforeAppendReturns) {
  ASSERT_TRUE(start_session(log).ok());
  Reported reported;
  auto recorder = Recorder::open(log, {.sync = SyncMode::Each}, reported.callback());
  ASSERT_TRUE(recorder.ok());
  for (std::size_t i = 1; i <= 3; ++i) {
    auto entry = recorder->append(kAction);
    ASSERT_TRUE(entry.ok());
    // No sync() comes before this check: in Each mode the append itself waits until its entry has
    // been reported.
    EXPECT_EQ(reported.size(), i);
    EXPECT_EQ(reported.entries.back().link, entry->link);
  }
}

TEST_F(RecorderTest, BatchModeClosesABatchWhenFullOrDue) {
  ASSERT_TRUE(start_session(log).ok());
  Reported reported;
  // Batches of two entries, due after 20 ms. The test closes one batch by filling it and the next
  // by letting its time run out.
  auto recorder = Recorder::open(log, {.sync = SyncMode::Batch, .batch_entries = 2, .batch_delay = std::chrono::milliseconds(20)},
                                 reported.callback());
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder->append(kAction).ok());
  EXPECT_EQ(reported.size(), 0U);  // a batch of one waits
  ASSERT_TRUE(recorder->time_until_sync_due().has_value());
  // Only an upper bound can be checked, since part of the 20 ms has gone by when the recorder is
  // asked.
  EXPECT_LE(recorder->time_until_sync_due()->count(), 20);
  ASSERT_TRUE(recorder->append(kAction).ok());  // the batch is full: closed
  // With no batch open there is nothing to wait for, so there is no due time at all, which differs
  // from a due time of zero.
  EXPECT_FALSE(recorder->time_until_sync_due().has_value());
  ASSERT_TRUE(recorder->append(kAction).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // After 25 ms the batch of one is overdue but still open, with zero time left. Time alone does
  // not close it: the caller has to watch the due time and call sync_due().
  EXPECT_EQ(recorder->time_until_sync_due()->count(), 0);
  ASSERT_FALSE(recorder->sync_due());
  // The count below relies on this call, which waits until the third entry is durable and
  // reported.
  ASSERT_FALSE(recorder->sync());
  EXPECT_EQ(reported.size(), 3U);
}

TEST_F(RecorderTest, ASecondRecorderOrSealIsRefusedAtOnce) {
  ASSERT_TRUE(start_session(log).ok());
  // This recorder has to stay alive to the end of the test, as it holds the lock that both later
  // attempts run into. The lock works within one process too, though the message speaks of
  // another.
  auto first = Recorder::open(log);
  ASSERT_TRUE(first.ok());
  auto second = Recorder::open(log);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, RecordErrorKind::Locked);
  EXPECT_NE(second.error().message.find("another process"), std::string::npos);
  dir.write("asset", "x");
  // Sealing takes the same lock, so a log cannot be sealed while a recorder may still add to it.
  // The asset was written first so that a missing one cannot be the reason for the refusal.
  auto sealed = seal_session({.log = log, .asset = dir.path_of("asset"), .manifest = dir.path_of("m.json"),
                              .tool_name = "t", .tool_version = "1", .ai_in_creation_path = false});
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().kind, RecordErrorKind::Locked);
}

TEST_F(RecorderTest, CutsATornLastLineAndContinuesFromTheLastEntry) {
  const auto [root, first_link] = start_with_one_entry();
  ASSERT_FALSE(root.empty());
  std::string last_link = first_link;
  const std::string whole = read_file(log);
  // The start of an entry, broken off inside its hash and without a line feed, as an interrupted
  // write leaves it. All 36 bytes must go, and the open reports that number.
  const std::string torn = R"({"action_type":"stroke","hash":"0123)";
  append_to_file(log, torn);
  auto recorder = Recorder::open(log);
  ASSERT_TRUE(recorder.ok()) << recorder.error().message;
  EXPECT_EQ(recorder->torn_bytes_removed(), torn.size());
  // Checked before the next append: the cut is made by the open itself and ends exactly after the
  // last whole line.
  EXPECT_EQ(read_file(log), whole);
  EXPECT_EQ(recorder->last_link(), last_link);
  ASSERT_TRUE(recorder->append(kAction).ok());
  ASSERT_FALSE(recorder->sync());
  EXPECT_EQ(chained_ids(log, root).size(), 2U);
}

// An entry acknowledged and noted by the checkpoint of a clean close, whose
// line feed someone removed, is not a torn write: cutting it would drop an
// acknowledged action and give its id to the next one.
TEST_F(RecorderTest, ALineFeedRemovedInsideTheCheckpointIsDamageNotATornLine) {
  ASSERT_TRUE(start_session(log).ok());
  {
    auto recorder = Recorder::open(log);
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder->append(kAction).ok());
    ASSERT_TRUE(recorder->append(kAction).ok());
  }
  std::string text = read_file(log);
  // The checkpoint of the clean close counts both lines with their line feeds, so the log is now
  // one byte shorter than the session file says it was.
  text.pop_back();
  dir.write("actions.jsonl", text);
  auto recorder = Recorder::open(log);
  ASSERT_FALSE(recorder.ok());
  EXPECT_EQ(recorder.error().kind, RecordErrorKind::Damaged);
  EXPECT_NE(recorder.error().message.find("checkpoint"), std::string::npos) << recorder.error().message;
  dir.write("asset", "x");
  auto sealed = seal_session({.log = log, .asset = dir.path_of("asset"), .manifest = dir.path_of("m.json"),
                              .tool_name = "t", .tool_version = "1", .ai_in_creation_path = false});
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().kind, RecordErrorKind::Damaged);
  // Neither the open nor the seal may have touched the log: no line cut and no line feed put back.
  EXPECT_EQ(read_file(log), text);
}

TEST_F(RecorderTest, ASealedSessionTakesMoreActionsOnlyWhenReopened) {
  ASSERT_FALSE(start_with_one_entry().first.empty());
  dir.write("asset", "x");
  ASSERT_TRUE(seal_session({.log = log, .asset = dir.path_of("asset"), .manifest = dir.path_of("m.json"),
                            .tool_name = "t", .tool_version = "1", .ai_in_creation_path = false})
                  .ok());
  const std::string sealed_log = read_file(log);
  auto refused = Recorder::open(log);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, RecordErrorKind::Sealed);
  EXPECT_NE(refused.error().message.find("seal it again"), std::string::npos) << refused.error().message;
  {
    // The option is needed for a sealed session only; the plain open just above was refused with
    // the same log.
    auto reopened = Recorder::open(log, {.reopen_sealed = true});
    ASSERT_TRUE(reopened.ok()) << reopened.error().message;
    EXPECT_TRUE(reopened->reopened_sealed());
    // An action refused leaves the session sealed; the first one taken unseals it.
    ASSERT_FALSE(reopened->append(R"({"station":"s"})").ok());
    EXPECT_NE(read_file(session_path_of(log)).find("\"sealed\":true"), std::string::npos);
    // Unsealing happens at this append, not at the open and not at the refused action, so a
    // session reopened but given nothing valid stays sealed.
    ASSERT_TRUE(reopened->append(kAction).ok());
    EXPECT_EQ(read_file(session_path_of(log)).find("sealed"), std::string::npos);
  }
  EXPECT_NE(read_file(log), sealed_log);
  // The session file lost its seal with the action taken above, so a plain open works again and
  // has nothing to report as reopened.
  auto again = Recorder::open(log);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_FALSE(again->reopened_sealed());
}

TEST_F(RecorderTest, RefusesALogThatEndsInAnythingButAnEntryAndChangesNothing) {
  struct Case {
    const char* description;
    std::string last_line;
  };
  // Each of these lines ends in a line feed, so it cannot pass for a torn write, which lacks one.
  // The recorder must refuse it, where it would cut a torn line.
  const Case cases[] = {
      {"not JSON", "{\"id\":\n"},
      {"not an entry", "[1,2]\n"},
      {"a hash that is no digest text", R"({"id":"a","hash":"ABC"})" "\n"},
      {"an upper-case hash", R"({"hash":")" + std::string(64, 'A') + "\"}\n"},
      {"not UTF-8", "{\"hash\":\"\xC0\xAF\"}\n"},
  };
  for (const Case& c : cases) {
    // A directory for each case, because start_session refuses a log that already exists.
    testing::FixtureDirectory here;
    const std::string path = here.path_of("log.jsonl");
    ASSERT_TRUE(start_session(path).ok());
    append_to_file(path, c.last_line + "  \n\n");  // blank lines after it are skipped
    auto recorder = Recorder::open(path);
    ASSERT_FALSE(recorder.ok()) << c.description;
    EXPECT_EQ(recorder.error().kind, RecordErrorKind::Damaged) << c.description;
    EXPECT_NE(recorder.error().message.find("does not change evidence it did not just write"), std::string::npos);
    // The whole file is compared, so even the trailing spaces and blank lines must have been left
    // as they were.
    EXPECT_EQ(read_file(path), c.last_line + "  \n\n") << c.description;
  }
}

TEST_F(RecorderTest, ClearErrorsForMissingSessionMissingLogAndALogThatIsAFolder) {
  // A log without its session file. The error has to name the missing file, since the log the
  // caller asked for is there.
  dir.write("actions.jsonl", "");
  auto no_session = Recorder::open(log);
  ASSERT_FALSE(no_session.ok());
  EXPECT_EQ(no_session.error().kind, RecordErrorKind::Missing);
  EXPECT_NE(no_session.error().message.find("missing session file"), std::string::npos);

  dir.write("actions.jsonl.session", R"({"chain_root":"short"})");
  auto bad_session = Recorder::open(log);
  ASSERT_FALSE(bad_session.ok());
  EXPECT_EQ(bad_session.error().kind, RecordErrorKind::Damaged);

  // This path and the folder below have no session file either, yet the messages speak of the log:
  // its own trouble has to be reported before a missing session.
  auto no_log = Recorder::open(dir.path_of("nothing.jsonl"));
  ASSERT_FALSE(no_log.ok());
  EXPECT_EQ(no_log.error().kind, RecordErrorKind::Missing);
  EXPECT_NE(no_log.error().message.find("talvane record start"), std::string::npos);

  dir.make_directory("folder.jsonl");
  auto folder = Recorder::open(dir.path_of("folder.jsonl"));
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().message.find("Is a directory"), std::string::npos) << folder.error().message;
}

TEST_F(RecorderTest, AnInvalidActionChangesNothing) {
  ASSERT_TRUE(start_session(log).ok());
  auto recorder = Recorder::open(log);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder->append(kAction).ok());
  const std::string link = std::string(recorder->last_link());
  // In order: JSON cut short, a byte that is not UTF-8, a missing action type, a name repeated at
  // the top level and a name repeated inside the parameters.
  for (const std::string_view bad : {std::string_view("{\"station\":"), std::string_view("{\"station\":\"\xFF\"}"),
                                     std::string_view(R"({"station":"s"})"),
                                     // A name given twice: a reader keeping the first would see another action.
                                     std::string_view(R"({"station":"s","action_type":"a","station":"t"})"),
                                     std::string_view(R"({"station":"s","action_type":"a","params":{"w":1,"w":2}})")}) {
    auto refused = recorder->append(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().kind, RecordErrorKind::InvalidAction);
  }
  EXPECT_EQ(recorder->last_link(), link);
  // Waits until the valid entry is written; otherwise the count below could run ahead of the
  // syncing thread. One line feed then means that none of the refused actions reached the log.
  ASSERT_FALSE(recorder->sync());
  const std::string text = read_file(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// A log that may not grow (the file-size limit; a full disk fails the same
// way): the write fails, nothing of it stays, nothing is reported, and every
// later call gives the failure. Runs in a child, whose limit it sets.
TEST_F(RecorderTest, AFailedWriteIsReportedNeverAcknowledgedAndTakenBack) {
  ASSERT_TRUE(start_session(log).ok());
  {
    auto recorder = Recorder::open(log);
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder->append(kAction).ok());
  }
  const std::string before = read_file(log);
  // The first recorder is closed by now, as it must be: fork copies only the calling thread, so a
  // recorder's syncing thread would not exist in the child, and the child needs the log's lock for
  // itself.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends a process that writes past its file-size limit. Ignored, it lets
    // the write fail with the error that the child looks for as "File too large".
    std::signal(SIGXFSZ, SIG_IGN);
    // Room for 100 more bytes, while the action below carries 500 characters of parameters. Part
    // of its line may therefore be written before the limit stops it, and that part has to be
    // taken back.
    const rlimit limit{before.size() + 100, before.size() + 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    // The recorder ends (its syncing thread joined) before the child exits.
    const int code = [&] {
      std::size_t reported = 0;
      auto recorder =
          Recorder::open(log, {}, [&](std::span<const RecordedEntry> durable) { reported += durable.size(); });
      if (!recorder) return 11;
      if (!recorder->append(R"({"station":"s","action_type":"t","params":")" + std::string(500, 'x') + "\"}").ok()) {
        return 12;
      }
      // The append above succeeded although its entry cannot be written: it does not wait for the
      // write, so the failure comes out here.
      std::optional<RecordError> failed = recorder->sync();
      if (!failed || failed->message.find("File too large") == std::string::npos) return 13;
      if (recorder->append(kAction).ok() || recorder->sync() == std::nullopt) return 14;
      return reported == 0 ? 0 : 15;
    }();
    // Leaves at once, without the exit handlers and test reporting the child inherited from its
    // parent. Codes 10 to 15 tell which step went wrong.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Compared in the parent, after the child has ended, against the bytes from before the failed
  // write: equal means that no part of the long line stayed.
  EXPECT_EQ(read_file(log), before);
}

// What `attempt` says when run by the owner of a log that the owner may only
// read. The superuser may write any file, so as root the fixture directory is
// given to the unprivileged user nobody and the attempt runs in a child that
// has become nobody; it first reads the log, so that a refusal cannot come
// from a folder on the way that nobody may not enter.
std::string on_read_only_log(const testing::FixtureDirectory& dir, const std::string& log,
                             const std::function<std::string()>& attempt) {
  // For an ordinary user the file's mode already forbids writing, so the attempt can run in this
  // process.
  if (geteuid() != 0) return attempt();

  constexpr uid_t kNobody = 65534;
  // The iterator below does not yield the directory it starts from, so that one is handed over
  // separately. Changing the owner leaves the log's mode alone: still readable by its owner only,
  // who is now nobody.
  if (chown(dir.path().c_str(), kNobody, kNobody) != 0) return "cannot give the fixture directory to nobody";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (chown(entry.path().c_str(), kNobody, kNobody) != 0) return "cannot give " + entry.path().string() + " to nobody";
  }
  int ends[2];
  if (pipe(ends) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    std::string said;
    // The order matters: groups and group id go first, because once the user id is given up the
    // process no longer has the right to change them.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 || geteuid() != kNobody) {
      said = "cannot become nobody";
    } else if (!std::ifstream(log).good()) {
      said = "nobody cannot read the log";
    } else {
      said = attempt();
    }
    // The pipe is the only way back, as the child's copy of the string is lost when it exits. A
    // short or failed write becomes exit code 1, which the parent turns into a message.
    const bool written = write(ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    _exit(written ? 0 : 1);
  }
  // The parent must close its own writing end before it reads; while that end stayed open, the
  // read loop would never see the end of the data and would hang.
  close(ends[1]);
  std::string said;
  char buffer[512];
  // Reads to the end before waiting for the child: a child blocked on a full pipe could not exit.
  // If fork failed, no writer is left, so the loop ends at once and the check below reports it.
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child as nobody did not report: " + said;
  }
  return said;
}

// Recording and sealing both lock the log, which needs it open for writing:
// the refusal says so, not only "Permission denied".
TEST_F(RecorderTest, AReadOnlyLogIsRefusedSayingTheLockNeedsWriteAccess) {
  ASSERT_TRUE(start_session(log).ok());
  dir.write("asset", "x");
  // Replaces the whole mode, so the owner may read and nobody may write. It has to come after
  // start_session, which creates the log.
  std::filesystem::permissions(log, std::filesystem::perms::owner_read);
  const std::function<std::string()> attempts[] = {
      [&] {
        auto recorder = Recorder::open(log);
        return recorder.ok() ? "opened" : "refused: " + recorder.error().message;
      },
      [&] {
        auto sealed = seal_session({.log = log, .asset = dir.path_of("asset"), .manifest = dir.path_of("m.json"),
                                    .tool_name = "t", .tool_version = "1", .ai_in_creation_path = false});
        return sealed.ok() ? "sealed" : "refused: " + sealed.error().message;
      },
  };
  for (const auto& attempt : attempts) {
    const std::string outcome = on_read_only_log(dir, log, attempt);
    // The prefix tells a refusal by the library from a success ("opened", "sealed") and from the
    // helper's own troubles, such as "pipe failed", which would otherwise look like an outcome.
    ASSERT_TRUE(outcome.starts_with("refused: ")) << outcome;
    EXPECT_NE(outcome.find("Permission denied"), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("needs write access"), std::string::npos) << outcome;
  }
}

}  // namespace
}  // namespace talvane

namespace talvane {
namespace {

// The example of talvane/record.hpp, with its two callbacks as parameters, run
// in a fixture directory.
std::string record_example(const testing::FixtureDirectory& dir, std::vector<std::string>& acknowledged) {
  const std::string log = dir.path_of("actions.jsonl");
  auto acknowledge = [&](const std::string& id, const std::string& link) { acknowledged.push_back(id + ' ' + link); };
  // Hands the error text back as the function's result, so an empty string means that the whole
  // example ran.
  auto fail = [](const std::string& message) { return message; };
  auto root = talvane::start_session(log);  // the empty log and its random chain root
  if (!root) return fail(root.error().message);
  {
    auto recorder = talvane::Recorder::open(log, {}, [&](std::span<const talvane::RecordedEntry> durable) {
      for (const talvane::RecordedEntry& entry : durable) acknowledge(entry.id, entry.link);
    });
    if (!recorder) return fail(recorder.error().message);
    auto entry = recorder->append(R"({"station":"ink","action_type":"stroke","params":{"w":2.5}})");
    if (!entry) return fail(entry.error().message);                   // nothing was written for it
    if (auto failed = recorder->sync()) return fail(failed->message);  // durable and acknowledged
  }  // closed: the log's lock is released
  // Has to come after the block above: with the recorder still open its lock would make the seal
  // fail. The asset must exist by now; the test writes it before calling.
  auto sealed = talvane::seal_session({.log = log, .asset = dir.path_of("sprite.png"),
      .manifest = dir.path_of("provenance.json"), .tool_name = "Talvane Studio", .tool_version = "2.4.1",
      .ai_in_creation_path = false});
  return sealed ? std::string() : fail(sealed.error().message);
}

TEST(HeaderExamples, RecordingASession) {
  testing::FixtureDirectory dir;
  dir.write("sprite.png", "pixels");
  std::vector<std::string> acknowledged;
  EXPECT_EQ(record_example(dir, acknowledged), "");
  ASSERT_EQ(acknowledged.size(), 1U);
  // The space ends the id within the stored "id link" text, so a longer id that merely starts the
  // same way would not match.
  EXPECT_TRUE(acknowledged[0].starts_with("act-00000000 "));
  auto verified = verify_evidence_files({dir.path_of("provenance.json"), dir.path_of("actions.jsonl"),
                                         dir.path_of("sprite.png")});
  ASSERT_TRUE(verified.ok());
  // A result alone is not enough: ok() above says that the files could be checked, and this says
  // that the manifest, log and asset passed.
  EXPECT_TRUE(verified->checks.verified());
}

}  // namespace
}  // namespace talvane
