// Sets for the store's tests: small records whose every field is distinct, so
// that a field read back from the wrong column shows.
#pragma once

#include <string>
#include <vector>

#include "store/store.hpp"

namespace talvane::testing {

/// A 64-hex digest made of `c`.
inline std::string digest_hex(char c) { return std::string(64, c); }

/// A verification with `verdict` and `signers`, its texts naming `tag`.
inline store::VerificationRecord verification(const std::string& verdict, std::vector<std::string> signers,
                                              const std::string& tag = "first") {
  store::VerificationRecord record;
  record.at = "2026-12-18T09:30:01Z";
  record.verdict = verdict;
  record.findings_json = R"({"verdict":")" + verdict + R"(","tag":")" + tag + "\"}";
  record.page_html = "<!doctype html><title>" + tag + "</title>";
  record.signers = std::move(signers);
  record.entries = 7;
  record.stations = "lathe, kiln";
  return record;
}

/// A new set `id` of `token`, received at `received`.
inline store::NewSet new_set(const std::string& id, const std::string& token = "alice",
                             const std::string& verdict = "verified", const std::string& received = "2026-12-18T09:30:00Z",
                             std::vector<std::string> signers = {}) {
  store::NewSet set;
  set.set.id = id;
  set.set.received = received;
  set.set.submitted_by = token;
  set.set.files.manifest = {digest_hex('1'), 10, "manifest.json"};
  set.set.files.log = {digest_hex('2'), 20, "actions.log"};
  set.set.files.asset = {digest_hex('3'), 30, "bowl.png"};
  set.set.identity = "identity of " + id;
  set.set.first = verification(verdict, std::move(signers));
  return set;
}

}  // namespace talvane::testing
