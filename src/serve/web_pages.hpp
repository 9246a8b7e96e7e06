// The review service's own pages for people: signing in, the list of sets
// with its filters and the upload form, and the page shown for a refused
// request. A set's own page is the report's page writer (report/html_page.hpp).
//
// Every page is server-rendered HTML in the look of a set's page, with no
// script at all; the service sends them under a policy that forbids scripts
// and every load. Every text that came from a request or from evidence
// (names, signers, stations, identities) is escaped for where it lands, so it
// shows as the text it is, whatever it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace talvane::serve {

/// The filters of the list, as the GET form sends them; empty for none.
struct ListFilter {
  std::string verdict;  ///< "", "verified", "failed" or "unreadable"
  std::string signer;
};

/// Everything the list page shows.
struct ListView {
  std::string signed_in_as;  ///< the token's name
  store::Role role = store::Role::Submit;
  std::string csrf_token;  ///< placed in the upload and sign-out forms
  ListFilter filter;
  std::vector<store::SetRecord> sets;  ///< newest first, at most a page
  /// The cursor of the next page, or nothing on the last page.
  std::optional<std::string> next;
};

/// The sign-in form (one field, `token`, posted to /login); `problem` is
/// shown above it when not empty (e.g. after a token that is not valid).
[[nodiscard]] std::string sign_in_page(std::string_view problem);

/// The list of sets with its filter form, its pages, the upload form
/// (posting to /sets) and the sign-out form (posting to /logout).
[[nodiscard]] std::string sets_page(const ListView& view);

/// A page that says why a request of the web view was refused or failed.
[[nodiscard]] std::string problem_page(int status, std::string_view title, std::string_view detail);

}  // namespace talvane::serve
