// A kept set as the API writes it: who sent it and when, its files, then the
// findings of its latest verification exactly as `talvane inspect --json`
// writes them for the same files, without inspect's three paths.
#pragma once

#include <string>

#include "store/store.hpp"

namespace talvane::serve {

/// The set's JSON object (no line feed).
[[nodiscard]] std::string set_json(const store::SetRecord& set);

/// `{"sets": [...], "next": cursor or null}`.
[[nodiscard]] std::string set_page_json(const store::SetPage& page);

}  // namespace talvane::serve
