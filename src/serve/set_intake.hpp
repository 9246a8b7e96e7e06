// Taking in one set, from the first byte of its form to the committed row:
//
//   admitted by the gate (or 503 before a byte is read)
//   -> the form's files stream into incoming/
//   -> checked by the caller's rule (the web view's CSRF token)
//   -> the files take their object names
//   -> verified, with the signers in force
//   -> the files made durable, by one sync shared with the uploads in hand
//   -> the row commits (with the idempotency key, in one transaction)
//
// Only then does the caller answer 201: what was acknowledged is durable. A
// failure at any step before the commit leaves no file in incoming/; objects
// that took their names for a row that never committed are removed by the
// next start's sweep.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "serve/caller.hpp"
#include "serve/problem.hpp"
#include "serve/service_state.hpp"
#include "serve/upload_form.hpp"
#include "store/store.hpp"
#include "talvane/result.hpp"

namespace httplib {
struct Request;
class ContentReader;
}  // namespace httplib

namespace talvane::serve {

/// A rule an arrived upload must keep before anything of it is kept; the problem when it does not.
using UploadCheck = std::function<std::optional<Problem>(const ReceivedUpload&)>;

/// Takes in the set `request` uploads for `caller`. The kept set, and whether
/// it is new (false: an earlier set under the same idempotency key).
[[nodiscard]] Result<std::pair<store::SetRecord, bool>, Problem> take_in_set(
    ServiceState& state, const Caller& caller, const httplib::Request& request, const httplib::ContentReader& reader,
    TextParts text_parts, const std::optional<std::string>& idempotency_key, const UploadCheck& check);

}  // namespace talvane::serve
