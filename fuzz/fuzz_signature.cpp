// Fuzzes the two readers of hostile signing input: the armored signature and
// the allowed-signers file. The input is split at its first 0xFF byte (never
// in UTF-8 text) into an allowed-signers text and a signature text, checked
// over a fixed manifest; without 0xFF the whole input is tried as each.
//
// Properties held for every input:
// - reading ends in a value or an error, never a crash; an allowed-signers
//   error names a line of the text;
// - a check is never `missing` (that is for absent files); `valid`,
//   `invalid` and `untrusted` come with the key's type and fingerprint, and
//   only `valid` with principals (a line whose list begins with an empty
//   pattern vouches with none to print);
// - the principal and namespace pattern matcher agrees with a plain recursive
//   definition of `*` and `?`.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "talvane/signature.hpp"
#include "trust/pattern_list.hpp"

namespace {

// The manifest the seeds' signatures are made over.
constexpr std::string_view kManifest = "{\"talvane\":1}\n";

void require(bool holds) {
  if (!holds) std::abort();
}

bool plain_match(std::string_view name, std::string_view pattern) {
  if (pattern.empty()) return name.empty();
  if (pattern.front() == '*') {
    return plain_match(name, pattern.substr(1)) || (!name.empty() && plain_match(name.substr(1), pattern));
  }
  return !name.empty() && (pattern.front() == '?' || pattern.front() == name.front()) &&
         plain_match(name.substr(1), pattern.substr(1));
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    const std::size_t end = text.find('\n', at);
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  return lines;
}

void check(std::string_view signers_text, std::string_view signature) {
  talvane::Result<talvane::AllowedSigners, talvane::AllowedSignersError> signers =
      talvane::AllowedSigners::parse(signers_text);
  if (!signers) {
    require(signers.error().line >= 1 && signers.error().line <= line_count(signers_text));
    signers = talvane::AllowedSigners::parse("");
  }
  talvane::SignatureOptions options;
  options.verify_time = 1893456000;  // fixed, so a run does not depend on the clock
  for (const bool with_identity : {false, true}) {
    if (with_identity) options.identity = "author@example.org";
    const talvane::SignatureCheck result = talvane::check_signature(kManifest, signature, *signers, options);
    require(result.status != talvane::SignatureStatus::Missing);
    require(!result.reason.empty());
    if (result.status == talvane::SignatureStatus::Unreadable) continue;
    require(!result.key_type.empty() && result.fingerprint.starts_with("SHA256:"));
    require(result.status == talvane::SignatureStatus::Valid || result.principals.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = bytes.find('\xFF');
  if (split == std::string_view::npos) {
    check(bytes, bytes);
  } else {
    check(bytes.substr(0, split), bytes.substr(split + 1));
  }
  // The matcher, on short pieces so that the recursive definition stays quick.
  const std::string_view name = bytes.substr(0, std::min<std::size_t>(12, bytes.size() / 2));
  const std::string_view pattern = bytes.substr(name.size(), 12);
  require(talvane::detail::matches_pattern(name, pattern) == plain_match(name, pattern));
  return 0;
}
