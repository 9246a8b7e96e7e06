// The page of an evidence set on disk, as the built `talvane inspect --html` writes it.
#pragma once

#include <filesystem>
#include <string>

#include "talvane/verify.hpp"

namespace talvane::testing {

/// Runs `talvane inspect` on the set at `paths` with `--html` naming a file in
/// `directory`, and gives the page it wrote. The test fails when the program
/// ends with another status than its verdict's (0 verified, 1 otherwise), says
/// anything on standard error or writes no page.
[[nodiscard]] std::string page_of_set(const EvidencePaths& paths, const std::filesystem::path& directory);

}  // namespace talvane::testing
