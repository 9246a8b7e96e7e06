// The current time as the store writes it: RFC 3339 UTC to the second.
#pragma once

#include <string>

namespace talvane::store {

/// Now, e.g. "2026-12-18T09:30:00Z".
[[nodiscard]] std::string utc_now();

}  // namespace talvane::store
