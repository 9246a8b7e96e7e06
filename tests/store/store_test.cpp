// Every implementation of the store, on SQLite and on PostgreSQL alike: what
// it keeps of tokens, sessions and sets, how it lists them, and what survives
// opening the database again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/set_fixture.hpp"
#include "store/sortable_time.hpp"
#include "store/sqlite_connection.hpp"
#include "store/sqlite_store.hpp"
#include "store/store_backends.hpp"
#include "support/fixture_directory.hpp"

namespace talvane {
namespace {

using store::Role;
using store::StoreError;
using testing::Backend;
using testing::new_set;
using testing::verification;

// A fresh database of the backend the test runs on.
class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Both checks here are fatal: if either fails, GoogleTest skips the test body, so the tests use
  // `store_` without checking it for null.
  void SetUp() override {
    TALVANE_REQUIRE_BACKEND(GetParam());
    database_ = std::make_unique<testing::StoreDatabase>(GetParam());
    store_ = open();
    ASSERT_NE(store_, nullptr);
  }

  // Opens another store on the same `database_`, which lets a test drop `store_`, open again and
  // see what the database itself kept.
  [[nodiscard]] std::unique_ptr<store::Store> open() const { return database_->open(); }

  // The ids of every set the query lists, page after page.
  [[nodiscard]] std::vector<std::string> ids(store::SetQuery query) const {
    // `query` is a copy, so moving its cursor leaves the caller's query alone while the filters
    // and limit stay in force from page to page. A failed page is reported with EXPECT, since
    // ASSERT cannot leave a function that returns a value, and the ids found so far go back.
    std::vector<std::string> found;
    for (;;) {
      auto page = store_->list_sets(query);
      EXPECT_TRUE(page.ok());
      if (!page) return found;
      for (const auto& set : page->sets) found.push_back(set.id);
      if (!page->next) return found;
      query.after = page->next;
    }
  }

  // For sets that must be new: `second` is true when the set was kept now and false when an
  // earlier one answered for its idempotency key. The ASSERT leaves only this helper, so the
  // calling test goes on after a failure.
  void add(const store::NewSet& set) const {
    auto added = store_->add_set(set);
    ASSERT_TRUE(added.ok()) << added.error().message;
    EXPECT_TRUE(added->second);
  }

  // Declared before `store_` because members are destroyed in reverse order: the store closes
  // first, then its database goes.
  std::unique_ptr<testing::StoreDatabase> database_;
  std::unique_ptr<store::Store> store_;
};

// Runs every TEST_P below once per backend, so an expectation written there has to hold for SQLite
// and PostgreSQL both.
INSTANTIATE_TEST_SUITE_P(EachDatabase, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::backend_name);

// The digests are 32 copies of one letter. Nothing here hashes a token; the tests need only values
// that differ from one another.
const store::SecretDigest kAliceDigest(32, 'a');
const store::SecretDigest kBobDigest(32, 'b');

TEST(SqliteErrors, EachDatabaseResultIsTheKindTheServiceAnswers) {
  struct Case {
    int code;
    StoreError::Kind kind;
  };
  // SQLite's extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
  // which is 5 + 2 * 256, and has to map as SQLITE_BUSY (5) does. For constraints the low byte is
  // not enough: unique, primary key and foreign key share 19, yet the first two are a Conflict and
  // the last is Failed.
  const Case cases[] = {
      {SQLITE_BUSY, StoreError::Kind::Unavailable},           {SQLITE_BUSY_SNAPSHOT, StoreError::Kind::Unavailable},
      {SQLITE_LOCKED, StoreError::Kind::Unavailable},         {SQLITE_IOERR_FSYNC, StoreError::Kind::Unavailable},
      {SQLITE_CANTOPEN, StoreError::Kind::Unavailable},       {SQLITE_FULL, StoreError::Kind::Full},
      {SQLITE_CONSTRAINT_UNIQUE, StoreError::Kind::Conflict}, {SQLITE_CONSTRAINT_PRIMARYKEY, StoreError::Kind::Conflict},
      {SQLITE_CONSTRAINT_FOREIGNKEY, StoreError::Kind::Failed}, {SQLITE_CORRUPT, StoreError::Kind::Failed},
  };
  for (const Case& each : cases) {
    const StoreError error = store::sqlite_error(each.code, "keeping a set", nullptr);
    EXPECT_EQ(error.kind, each.kind) << each.code;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with what was being done.
    EXPECT_EQ(error.message.rfind("keeping a set: ", 0), 0U) << error.message;
  }
}

TEST(Roles, NamesGoBothWays) {
  for (const Role role : {Role::Submit, Role::Review}) EXPECT_EQ(store::role_named(store::role_name(role)), role);
  // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(store::role_name(Role::Review), "review");
  // Names match exactly: a capital letter or a trailing space makes the name unknown, and that
  // gives nullopt rather than a default role.
  for (const char* name : {"", "Review", "admin", "submit "}) EXPECT_EQ(store::role_named(name), std::nullopt) << name;
}

TEST_P(StoreTest, TokensAreKeptByDigestListedByNameAndRevoked) {
  auto alice = store_->add_token("alice", Role::Submit, kAliceDigest);
  ASSERT_TRUE(alice.ok());
  EXPECT_TRUE(store::sortable_time(alice->created).has_value()) << alice->created;
  ASSERT_TRUE(store_->add_token("bob", Role::Review, kBobDigest).ok());

  // The digest is new, so the conflict can come only from the name. The count of two further down
  // also shows that the refused token left nothing behind.
  auto taken = store_->add_token("alice", Role::Review, store::SecretDigest(32, 'c'));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().kind, StoreError::Kind::Conflict);
  EXPECT_NE(taken.error().message.find("alice"), std::string::npos) << taken.error().message;

  auto tokens = store_->list_tokens();
  ASSERT_TRUE(tokens.ok());
  ASSERT_EQ(tokens->size(), 2U);
  EXPECT_EQ((*tokens)[0].name, "alice");
  EXPECT_EQ((*tokens)[1].name, "bob");
  EXPECT_EQ((*tokens)[1].role, Role::Review);

  auto found = store_->find_token(kBobDigest);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->name, "bob");
  // An unknown digest is a successful call with an empty answer, not an error; the arrow would
  // otherwise have no value to reach.
  EXPECT_EQ(store_->find_token(store::SecretDigest(32, 'z'))->has_value(), false);

  EXPECT_EQ(store_->revoke_token("bob").value(), true);
  // Revoking reports whether there was a token to revoke, so the second call succeeds with false.
  EXPECT_EQ(store_->revoke_token("bob").value(), false);
  EXPECT_FALSE(store_->find_token(kBobDigest)->has_value());
  EXPECT_EQ(store_->list_tokens()->size(), 1U);
}

TEST_P(StoreTest, ASessionLastsUntilItExpiresEndsOrItsTokenIsRevoked) {
  ASSERT_TRUE(store_->add_token("alice", Role::Review, kAliceDigest).ok());
  const store::SecretDigest session(32, 's');
  // Far in the future, so that the clean-up of expired sessions keeps it.
  const std::int64_t expires = 4'000'000'000;
  // The session is handed in as Submit while alice's token is Review. The two differ on purpose:
  // the lookup below has to give Review, which proves that the role is read from the token and not
  // from the session.
  ASSERT_EQ(store_->add_session(session, {"alice", Role::Submit, "csrf-1", expires}).value(), true);

  // The expiry time itself is already too late: at 3,999,999,999 the session is found, at
  // 4,000,000,000 it is not.
  auto found = store_->find_session(session, expires - 1);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->token_name, "alice");
  EXPECT_EQ((*found)->role, Role::Review) << "the role is the token's";
  EXPECT_EQ((*found)->csrf_token, "csrf-1");
  EXPECT_EQ((*found)->expires, expires);
  EXPECT_FALSE(store_->find_session(session, expires)->has_value()) << "expired at its time";
  EXPECT_FALSE(store_->find_session(store::SecretDigest(32, 't'), 0)->has_value());

  // A session for a name without a token is answered with false, not with an error.
  EXPECT_EQ(store_->add_session(store::SecretDigest(32, 'u'), {"nobody", Role::Review, "x", expires}).value(), false);

  // Revoking ends the session for good: a new token of the same name does not bring it back.
  ASSERT_TRUE(store_->revoke_token("alice").value());
  // Asked at time 0, long before the expiry, so a missing session can only be due to the
  // revocation.
  EXPECT_FALSE(store_->find_session(session, 0)->has_value());
  ASSERT_TRUE(store_->add_token("alice", Role::Review, kBobDigest).ok());
  EXPECT_FALSE(store_->find_session(session, 0)->has_value());

  // A new session under the new token, ended by itself this time: the first call reports true, the
  // repeat false, and the token stays in place.
  const store::SecretDigest second(32, 'v');
  ASSERT_TRUE(store_->add_session(second, {"alice", Role::Review, "csrf-2", expires}).value());
  EXPECT_EQ(store_->end_session(second).value(), true);
  EXPECT_EQ(store_->end_session(second).value(), false);
  EXPECT_FALSE(store_->find_session(second, 0)->has_value());
}

TEST_P(StoreTest, ASetReadsBackAsKeptWithItsFirstAndLatestVerification) {
  store::NewSet signed_set = new_set("set-1", "alice", "verified", "2026-12-18T09:30:00.123Z", {"ann@example", "bo"});
  signed_set.set.files.signature = store::StoredFile{testing::digest_hex('4'), 40, "manifest.json.sig"};
  add(signed_set);
  add(new_set("set-2"));

  auto found = store_->find_set("set-1");
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  const store::SetRecord& set = **found;
  const store::SetRecord& sent = signed_set.set;
  EXPECT_EQ(set.id, "set-1");
  EXPECT_EQ(set.received, "2026-12-18T09:30:00.123Z");
  EXPECT_EQ(set.submitted_by, "alice");
  EXPECT_EQ(set.identity, sent.identity);
  for (const auto& [read, kept] : {std::pair{set.files.manifest, sent.files.manifest},
                                   std::pair{set.files.log, sent.files.log}, std::pair{set.files.asset, sent.files.asset},
                                   std::pair{*set.files.signature, *sent.files.signature}}) {
    EXPECT_EQ(read.sha256, kept.sha256);
    EXPECT_EQ(read.bytes, kept.bytes);
    EXPECT_EQ(read.name, kept.name);
  }
  // The verification sent with the set is `first`; until another is added `latest` stays empty,
  // and `first` is then the current one as well.
  EXPECT_EQ(set.first.findings_json, sent.first.findings_json);
  EXPECT_EQ(set.first.page_html, sent.first.page_html);
  EXPECT_EQ(set.first.signers, (std::vector<std::string>{"ann@example", "bo"}));
  EXPECT_EQ(set.first.entries, 7U);
  EXPECT_EQ(set.first.stations, "lathe, kiln");
  EXPECT_EQ(set.first.at, sent.first.at);
  EXPECT_FALSE(set.latest.has_value());
  EXPECT_FALSE(store_->find_set("set-2")->value().files.signature.has_value());

  // Verified again twice: the first stays, the latest is the newest.
  ASSERT_TRUE(store_->add_verification("set-1", verification("failed", {}, "second")).value());
  ASSERT_TRUE(store_->add_verification("set-1", verification("verified", {"carl"}, "third")).value());
  auto again = store_->find_set("set-1");
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ((*again)->first.findings_json, sent.first.findings_json);
  ASSERT_TRUE((*again)->latest.has_value());
  EXPECT_EQ((*again)->latest->page_html, "<!doctype html><title>third</title>");
  EXPECT_EQ((*again)->latest->signers, std::vector<std::string>{"carl"});

  // A verification for an unknown set is answered with false and creates no set.
  EXPECT_EQ(store_->add_verification("no-such-set", verification("failed", {})).value(), false);
  EXPECT_FALSE(store_->find_set("no-such-set")->has_value());

  // Without an idempotency key a repeated id is a Conflict, unlike a repeated key, which gives
  // back the set already kept.
  auto taken = store_->add_set(new_set("set-2"));
  ASSERT_FALSE(taken.ok()) << "an id is kept once";
  EXPECT_EQ(taken.error().kind, StoreError::Kind::Conflict);
  // The received time has to parse; a refused set must leave no trace, which the lookup after it
  // checks.
  auto malformed = store_->add_set(new_set("set-3", "alice", "verified", "yesterday"));
  ASSERT_FALSE(malformed.ok());
  EXPECT_FALSE(store_->find_set("set-3")->has_value());
}

TEST_P(StoreTest, TextsWithQuotesSeparatorsAndEscapesComeBackAsSent) {
  // Every text travels as a bound value: quotes, separators and escapes of
  // SQL or of an array's literal form are only characters.
  const std::vector<std::string> signers{"", " padded ", "NULL", "a,b", "back\\slash", "quote\"d", "x'); DROP TABLE sets; --",
                                         "{brace}"};
  store::NewSet set = new_set("it's \"odd\"", "alice", "verified", "2026-12-18T09:30:00Z", signers);
  set.set.identity = "line one\nline two\t\\";
  set.set.files.asset.name = "a'b\"c.png";
  add(set);
  auto found = store_->find_set(set.set.id);
  ASSERT_TRUE(found.ok() && found->has_value());
  // Signers come back sorted, not in the order sent. `std::string` compares bytes, so a database
  // that sorted by a language's rules could give another order: in bytes "NULL" comes before
  // "a,b", and "{brace}" comes last.
  std::vector<std::string> sorted = signers;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ((*found)->first.signers, sorted) << "kept in byte order";
  EXPECT_EQ((*found)->identity, set.set.identity);
  EXPECT_EQ((*found)->files.asset.name, set.set.files.asset.name);
  store::SetQuery by_signer;
  // The filter has to match the whole text as one signer, and the set must still be there
  // afterwards.
  by_signer.signer = "x'); DROP TABLE sets; --";
  ASSERT_TRUE(store_->list_sets(by_signer).ok());
  EXPECT_EQ(store_->list_sets(by_signer)->sets.size(), 1U);

  // Asks which of the given texts name a file of some set. Unknown texts are dropped and the rest
  // keep the order asked, here '3' before '1'.
  const auto named = store_->named_among({testing::digest_hex('3'), "'", "\"}", testing::digest_hex('1')});
  ASSERT_TRUE(named.ok()) << named.error().message;
  EXPECT_EQ(*named, (std::vector<std::string>{testing::digest_hex('3'), testing::digest_hex('1')}));
}

TEST_P(StoreTest, AnIdempotencyKeyKeepsOneSetPerTokenAndKey) {
  store::NewSet first = new_set("first", "alice");
  first.idempotency_key = "key-1";
  add(first);
  // The retry carries an id of its own, so getting "first" back proves that the answer is the kept
  // set and not an echo of what was sent.
  store::NewSet retry = new_set("retry", "alice");
  retry.idempotency_key = "key-1";
  auto again = store_->add_set(retry);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->second);
  EXPECT_EQ(again->first.id, "first");
  EXPECT_EQ(again->first.first.page_html, first.set.first.page_html);

  // The same key under another token is a separate key, so this set is kept as new.
  store::NewSet other_token = new_set("bobs", "bob");
  other_token.idempotency_key = "key-1";
  add(other_token);

  EXPECT_EQ(store_->find_idempotent("alice", "key-1")->value().id, "first");
  EXPECT_EQ(store_->find_idempotent("bob", "key-1")->value().id, "bobs");
  EXPECT_FALSE(store_->find_idempotent("alice", "key-2")->has_value());
  // The retry's own id is absent: answering from the key must not also store the set.
  EXPECT_EQ(ids({}), (std::vector<std::string>{"bobs", "first"}));
}

TEST_P(StoreTest, ListingFiltersOnTheCurrentVerdictSignerTimeAndSubmitter) {
  add(new_set("a", "alice", "verified", "2026-12-18T09:00:00Z", {"ann"}));
  add(new_set("b", "bob", "failed", "2026-12-18T09:30:00.500Z"));
  // "c" was received half a second before "b" but is added after it, and the listing below puts
  // "c" first: newest first follows the order of adding, not the received time.
  add(new_set("c", "alice", "unreadable", "2026-12-18T09:30:00Z"));
  add(new_set("d", "bob", "verified", "2026-12-18T10:00:00Z", {"bo", "ann"}));
  // Verified again: "a" now fails and has no signer; "c" is now signed by bo.
  ASSERT_TRUE(store_->add_verification("a", verification("failed", {})).value());
  ASSERT_TRUE(store_->add_verification("c", verification("verified", {"bo"})).value());

  struct Case {
    const char* description;
    store::SetQuery query;
    std::vector<std::string> expected;
  };
  // Starts from a default query and sets only the fields a case is about, so the other filters
  // stay off.
  const auto query = [](auto&& fill) {
    store::SetQuery made;
    fill(made);
    return made;
  };
  // A set counts by its latest verification if it has one, otherwise by its first: "a" and "b" are
  // now failed, "c" and "d" verified. The times cannot be compared as plain text: '.' sorts before
  // 'Z', so "09:30:00.500Z" would fall before "09:30:00Z" and "b" would be lost from the first
  // `since` case.
  const std::vector<Case> cases{
      {"everything, newest first", {}, {"d", "c", "b", "a"}},
      {"the current verdict", query([](auto& q) { q.verdict = "failed"; }), {"b", "a"}},
      {"verdict verified", query([](auto& q) { q.verdict = "verified"; }), {"d", "c"}},
      {"a signer of the current verification", query([](auto& q) { q.signer = "ann"; }), {"d"}},
      {"signer bo", query([](auto& q) { q.signer = "bo"; }), {"d", "c"}},
      {"since, a fraction after the whole second",
       query([](auto& q) { q.since = "2026-12-18T09:30:00Z"; }),
       {"d", "c", "b"}},
      {"since, between a whole second and its fraction",
       query([](auto& q) { q.since = "2026-12-18T09:30:00.1Z"; }),
       {"d", "b"}},
      {"submitted by", query([](auto& q) { q.submitted_by = "alice"; }), {"c", "a"}},
      {"filters together",
       query([](auto& q) {
         q.submitted_by = "bob";
         q.verdict = "verified";
         q.signer = "ann";
       }),
       {"d"}},
      {"nothing matches", query([](auto& q) { q.verdict = "verified"; q.submitted_by = "carl"; }), {}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.description);
    EXPECT_EQ(ids(each.query), each.expected);
    // The same query with one set to a page follows a cursor after nearly every set, so a filter
    // forgotten on later pages or a cursor off by one shows up here.
    store::SetQuery one_by_one = each.query;
    one_by_one.limit = 1;
    EXPECT_EQ(ids(one_by_one), each.expected) << "paged one by one";
  }

  auto listed = store_->list_sets({});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->sets[0].first.page_html, "") << "a listing carries no pages";
  EXPECT_EQ(listed->sets[0].first.findings_json, verification("verified", {}).findings_json);
  // Index 1 is "c", whose second verification is the one signed by bo.
  EXPECT_EQ(listed->sets[1].latest->signers, std::vector<std::string>{"bo"});
  EXPECT_FALSE(listed->next.has_value());

  const auto counts = store_->count_by_verdict();
  ASSERT_TRUE(counts.ok());
  // Counts use the current verdict too: "c" began as unreadable and is now verified, and the
  // verdict left with no sets is still listed, with 0.
  EXPECT_EQ(*counts, (std::vector<std::pair<std::string, std::uint64_t>>{
                         {"verified", 2}, {"failed", 2}, {"unreadable", 0}}));
}

TEST_P(StoreTest, PagesNeitherRepeatNorSkipASetWhileSetsArrive) {
  // Seven sets at three to a page make pages of 3, 3 and 1. Paging by offset would fail here: with
  // "new-0" added after the first page, skipping three sets would give "old-4" a second time.
  for (int i = 0; i < 7; ++i) add(new_set("old-" + std::to_string(i)));
  store::SetQuery query;
  query.limit = 3;
  std::vector<std::string> seen;
  for (int page_number = 0;; ++page_number) {
    auto page = store_->list_sets(query);
    ASSERT_TRUE(page.ok());
    for (const auto& set : page->sets) seen.push_back(set.id);
    // New sets arrive between pages; they are newer than the first page and
    // so never shift what the cursor continues with.
    add(new_set("new-" + std::to_string(page_number)));
    if (!page->next) break;
    query.after = page->next;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"old-6", "old-5", "old-4", "old-3", "old-2", "old-1", "old-0"}));
}

TEST_P(StoreTest, AMalformedCursorOrTimeIsTheCallersMistake) {
  add(new_set("a"));
  // The whole text has to be a plain positive number: "1 OR 1=1" begins with a valid one, "01" has
  // a leading zero, and the run of nines does not fit in 64 bits. A bad cursor must be an error,
  // not a listing from the start.
  for (const char* cursor : {"", "abc", "0", "-1", "01", "1e3", "99999999999999999999", "1 OR 1=1"}) {
    store::SetQuery query;
    query.after = cursor;
    auto page = store_->list_sets(query);
    ASSERT_FALSE(page.ok()) << cursor;
    EXPECT_EQ(page.error().kind, StoreError::Kind::BadQuery) << cursor;
  }
  // Only a full UTC time passes. Refused are a date alone, a missing zone, an offset in place of
  // Z, a space in place of T, month 13 and a point without digits.
  for (const char* since : {"", "2026-12-18", "2026-12-18T09:30:00", "2026-12-18T09:30:00+01:00",
                            "2026-12-18 09:30:00Z", "2026-13-18T09:30:00Z", "2026-12-18T09:30:00.Z"}) {
    store::SetQuery query;
    query.since = since;
    auto page = store_->list_sets(query);
    ASSERT_FALSE(page.ok()) << since;
    EXPECT_EQ(page.error().kind, StoreError::Kind::BadQuery) << since;
  }
}

TEST_P(StoreTest, NamedObjectsAreEveryFileOfEverySetOnce) {
  store::NewSet signed_set = new_set("a");
  signed_set.set.files.signature = store::StoredFile{testing::digest_hex('4'), 40, "sig"};
  add(signed_set);
  store::NewSet shares_files = new_set("b");
  // Only the asset differs from that of "a"; the manifest and log are shared. The two sets name
  // seven files but five distinct digests.
  shares_files.set.files.asset.sha256 = testing::digest_hex('5');
  add(shares_files);
  auto named = store_->named_objects();
  ASSERT_TRUE(named.ok());
  // The order of the answer is left open, so it is sorted before comparing. Sorting keeps
  // duplicates, so a digest listed twice would still fail.
  std::sort(named->begin(), named->end());
  EXPECT_EQ(*named, (std::vector<std::string>{testing::digest_hex('1'), testing::digest_hex('2'),
                                              testing::digest_hex('3'), testing::digest_hex('4'),
                                              testing::digest_hex('5')}));
  EXPECT_TRUE(store_->reachable());
}

TEST_P(StoreTest, ReopeningKeepsEverythingAndANewerSchemaIsRefused) {
  ASSERT_TRUE(store_->add_token("alice", Role::Submit, kAliceDigest).ok());
  add(new_set("kept"));
  // The old store is closed before the new one opens, so what is found next comes from the
  // database and not from memory.
  store_.reset();
  store_ = open();
  ASSERT_NE(store_, nullptr);
  EXPECT_EQ(store_->find_token(kAliceDigest)->value().name, "alice");
  EXPECT_EQ(ids({}), std::vector<std::string>{"kept"});
  store_.reset();

  // A newer program migrated the database further.
  database_->execute("INSERT INTO schema_migrations(version, applied) VALUES (97, 'later')");
  // `try_open` hands back the error, which `open` cannot do with its bare pointer.
  auto refused = database_->try_open();
  ASSERT_FALSE(refused.ok());
  const std::string& message = refused.error().message;
  EXPECT_NE(message.find("version 97"), std::string::npos) << message;
  // The comma is part of the search, so that "version 1" is not found inside a longer number such
  // as 12.
  EXPECT_NE(message.find("version 1,"), std::string::npos) << message;
}

TEST(SqliteStore, AFolderThatCannotHoldTheDatabaseIsReported) {
  testing::FixtureDirectory dir;
  // SQLite creates a missing database file but not a missing folder, so opening fails. The message
  // has to name the path, so that the reader knows which one to correct.
  auto opened = store::open_sqlite_store(dir.path_of("missing/talvane.db"));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, StoreError::Kind::Unavailable);
  EXPECT_NE(opened.error().message.find("missing/talvane.db"), std::string::npos) << opened.error().message;
}

}  // namespace
}  // namespace talvane
