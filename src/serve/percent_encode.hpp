// Writing a value into a URL's path segment or query: every byte but the
// unreserved ones (A-Z a-z 0-9 - . _ ~) becomes %XX, so no value can end its
// parameter, start another, or leave the path it was put in.
#pragma once

#include <string>
#include <string_view>

namespace talvane::serve {

/// `value` with every byte but A-Z a-z 0-9 - . _ ~ written as %XX (upper-case hex).
[[nodiscard]] std::string percent_encoded(std::string_view value);

}  // namespace talvane::serve
