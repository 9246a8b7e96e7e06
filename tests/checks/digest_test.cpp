/*
 * Holds the SHA-256 code to published digests and then to itself. A table of known answers is run
 * through the one-call text digest, the call that fills a hex buffer, and the streaming object.
 * Later tests mostly take the one-call digest as their yardstick, so a failure in the table test
 * should be looked at first. The streaming tests cover splitting, reuse after a finish, and moves;
 * the last ones cover libcrypto's setup, in child processes where needed, and two threads
 * digesting at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "checks/digest_hex.hpp"
#include "checks/digest_provider.hpp"
#include "crypto/sha256.hpp"
#include "support/fixture_directory.hpp"
#include "talvane/digest.hpp"

namespace talvane {
namespace {

using namespace std::string_literals;

std::string repeated_a(std::size_t count) { return std::string(count, 'a'); }

// The length is passed explicitly, so the conversion does not depend on a terminating NUL in the
// buffer.
std::string hex_of(const DigestHex& hex) { return std::string(hex.data(), hex.size()); }

struct KnownAnswer {
  const char* description;
  // A std::string carries its own length. The entry "a\0b"s has three bytes, where a plain C
  // string would end after the first.
  std::string message;
  const char* digest;
};

// Expected values from the published SHA-256 examples and a reference tool.
// The lengths 55 to 120 sit around the points where the final padding and the
// 64-bit length no longer fit in the last block and a further block is needed.
const std::vector<KnownAnswer>& known_answers() {
  // Built once, on the first call, and handed out by reference, so the million-byte message is not
  // built again for later callers.
  static const std::vector<KnownAnswer> answers = {
      {"empty message", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448-bit two-block example", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"55 bytes: padding fits one block", repeated_a(55),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 bytes: length spills into a second block", repeated_a(56),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 bytes", repeated_a(63), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 bytes: one whole block", repeated_a(64),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"65 bytes", repeated_a(65), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {"119 bytes", repeated_a(119), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {"120 bytes", repeated_a(120), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {"one million a", repeated_a(1'000'000),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"a NUL byte is part of the message", "a\0b"s,
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      // Nothing is normalised: each line-end convention is its own message.
      {"no line end", "line", "38a9c1e721584da284b90ceea4ed7eb8db15ac4ea86c2c75ec925d5f8799fcf0"},
      {"line feed", "line\n", "c73b73af8851e9e91bc6b4dc12e7dace0a2bfb931c1d0b8b36ef367319f58cd1"},
      {"carriage return and line feed", "line\r\n",
       "893e89e669b5a4f9e5136d565f51e341a0c5e5531816c9c1a806d90df66a45f4"},
  };
  return answers;
}

TEST(DigestText, KnownAnswersFromEveryEntryPoint) {
  for (const KnownAnswer& answer : known_answers()) {
    SCOPED_TRACE(answer.description);
    EXPECT_EQ(digest_text(answer.message), answer.digest);

    DigestHex hex;
    detail::digest_hex(answer.message, hex);
    EXPECT_EQ(hex_of(hex), answer.digest);

    Sha256 whole;
    whole.update(answer.message);
    EXPECT_EQ(whole.finish_text(), answer.digest);
  }
}

TEST(DigestText, IsSixtyFourLowerCaseHexCharacters) {
  // The fixed seed gives the same messages on every run, so a failure can be reproduced.
  std::mt19937_64 random(20240611);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 299 bytes, which with padding takes one to five blocks of 64 bytes.
    std::string message(random() % 300, '\0');
    for (char& byte : message) byte = static_cast<char>(random());
    const std::string text = digest_text(message);
    SCOPED_TRACE(text);
    ASSERT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  // The characters repeat every 90 bytes, not every 64, so the three full blocks of these 200
  // bytes all differ. A block that was skipped, repeated or swapped would change the digest.
  for (int i = 0; i < 200; ++i) message.push_back(static_cast<char>('!' + i % 90));
  const std::string expected = digest_text(message);
  const std::string_view all = message;

  // Every pair of cut points around and across block boundaries, empty pieces included.
  Sha256 digest;
  for (std::size_t first = 0; first <= all.size(); first += 7) {
    // Starting at the first cut makes the middle piece empty on each first round. With the first
    // cut at 161, the second takes 161, 174, 187 and 200, and the last of these leaves the third
    // piece empty.
    for (std::size_t second = first; second <= all.size(); second += 13) {
      SCOPED_TRACE("cuts at " + std::to_string(first) + " and " + std::to_string(second));
      digest.update(all.substr(0, first));
      digest.update(all.substr(first, second - first));
      digest.update(all.substr(second));
      // The same object serves every pair of cuts, so this finish must also leave it ready for a
      // new message; leftover bytes would fail the next pair.
      ASSERT_EQ(digest.finish_text(), expected);
    }
  }
}

TEST(Sha256, FinishStartsANewEmptyMessage) {
  Sha256 digest;
  digest.update("something before");
  DigestHex first;
  digest.finish_hex(first);
  EXPECT_EQ(hex_of(first), digest_text("something before"));

  // Nothing of the finished message carries over.
  EXPECT_EQ(digest.finish_text(), digest_text(""));
  // The expected value below is written out, so this check of reuse does not lean on another
  // digest call.
  digest.update("ab");
  digest.update("c");
  EXPECT_EQ(digest.finish_text(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, MovingKeepsTheMessageSoFar) {
  Sha256 original;
  original.update("a");
  // The one byte given so far does not fill a block, so the move has to carry the partly filled
  // block along.
  Sha256 moved(std::move(original));
  moved.update("b");
  Sha256 assigned;
  // Gives the target a message in progress, which the assignment must replace: the result is the
  // digest of "abc" with none of these bytes in it.
  assigned.update("discarded");
  assigned = std::move(moved);
  assigned.update("c");
  EXPECT_EQ(assigned.finish_text(), digest_text("abc"));
}

TEST(Sha256, MovedFromObjectStartsANewEmptyMessage) {
  Sha256 original;
  original.update("given away");
  Sha256 taker(std::move(original));
  original.update("ab");  // NOLINT(bugprone-use-after-move): the case under test
  original.update("c");
  EXPECT_EQ(original.finish_text(), digest_text("abc"));

  Sha256 assigned_from;
  assigned_from.update("given away");
  Sha256 assigned_to;
  assigned_to = std::move(assigned_from);
  DigestHex hex;
  // Here finish comes straight after the move with no update between, while the case above starts
  // with an update. A moved-from object must accept either call first.
  assigned_from.finish_hex(hex);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(hex_of(hex), digest_text(""));
  // The receiving objects are finished only after their sources were used again, so state still
  // shared between the two would show here.
  EXPECT_EQ(taker.finish_text(), digest_text("given away"));
  EXPECT_EQ(assigned_to.finish_text(), digest_text("given away"));
}

// ---- libcrypto's configuration -------------------------------------------------

constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(DigestSetup, SettlesWithoutAReasonAndTheProviderWayAgrees) {
  EXPECT_EQ(prepare_digests(), std::nullopt);
  DigestHex hex;
  detail::digest_hex_by_provider("abc", hex);
  EXPECT_EQ(hex_of(hex), kAbc);
}

TEST(DigestSetup, ProviderThatCannotGiveSha256IsAReasonNotAnAbort) {
  // The digest's own library context holds only the default provider, so a
  // query for a FIPS implementation cannot be met there on any machine.
  const std::optional<std::string> failure = crypto::provider_sha256_failure("fips=yes");
  // Must stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("SHA-256"), std::string::npos) << *failure;
  EXPECT_EQ(crypto::provider_sha256_failure(""), std::nullopt);
}

TEST(DigestSetup, ConfigurationNamedByTheEnvironmentChangesNothing) {
  // libcrypto reads its configuration once per process, when it is first
  // used, so each configuration is tried in a process of its own that starts
  // this test afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::FixtureDirectory directory;
  // Asks for fips=yes by default but activates no provider that could meet it.
  const std::string missing_provider =
      directory.write("fips.cnf",
                      "openssl_conf = openssl_init\n[openssl_init]\nalg_section = algorithms\n"
                      "[algorithms]\ndefault_properties = fips=yes\n")
          .string();
  // The section header is never closed, and the next line has no name before its equals sign.
  const std::string malformed = directory.write("malformed.cnf", "[openssl_init\n= = =\n").string();
  // A directory cannot be read as a file whichever user runs the test, unlike a file with its
  // permissions removed.
  const std::string unreadable = directory.make_directory("a directory").string();
  for (const std::string& configuration : {missing_provider, malformed, unreadable}) {
    SCOPED_TRACE(configuration);
    // The block runs only in the child, so setenv leaves this process's environment alone. An
    // abort ends the child by a signal, not with exit code 0, and so fails the test just as a
    // wrong digest does.
    EXPECT_EXIT(
        {
          setenv("OPENSSL_CONF", configuration.c_str(), 1);
          DigestHex by_context;
          DigestHex by_provider;
          detail::digest_hex("abc", by_context);
          detail::digest_hex_by_provider("abc", by_provider);
          Sha256 streamed;
          streamed.update("abc");
          const bool same = !prepare_digests() && hex_of(by_context) == kAbc && hex_of(by_provider) == kAbc &&
                            streamed.finish_text() == kAbc;
          // This process made a directory of its own; exit runs no destructor.
          std::filesystem::remove_all(directory.path());
          std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(DigestHex, ThreadsDoNotShareState) {
  // Each thread reuses its own context; interleaved calls must not mix messages.
  const std::vector<std::string> messages = {"", "abc", repeated_a(65), repeated_a(1000)};
  // Filled before the threads start and only read by them, so it needs no lock.
  std::vector<std::string> expected;
  for (const std::string& message : messages) expected.push_back(digest_text(message));

  auto run = [&](std::size_t offset, bool& all_equal) {
    all_equal = true;
    DigestHex hex;
    for (int round = 0; round < 2000; ++round) {
      // The offset keeps the threads on different messages in the same round: with four messages,
      // round 3 gives index 3 to the first thread and 0 to the second.
      const std::size_t which = (offset + static_cast<std::size_t>(round)) % messages.size();
      detail::digest_hex(messages[which], hex);
      // Once false it stays false, so a single mixed-up digest in 2000 rounds is enough to fail.
      all_equal = all_equal && hex_of(hex) == expected[which];
    }
  };
  bool first_ok = false;
  bool second_ok = false;
  // std::thread copies its arguments, so std::ref is needed for the result to reach the local
  // flag. Each thread writes its own flag, which is read only after the joins.
  std::thread first(run, 0, std::ref(first_ok));
  std::thread second(run, 1, std::ref(second_ok));
  first.join();
  second.join();
  EXPECT_TRUE(first_ok);
  EXPECT_TRUE(second_ok);
}

}  // namespace
}  // namespace talvane
