// Opening a page in headless Chromium, the browser the page is tested in:
// its DOM as Chromium parsed it, and a screenshot of it 1280 pixels wide.
// Every run has its own new, empty profile directory and no network use of
// its own (no component updates, no background networking).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace talvane::testing {

/// Chromium's path, when it is installed.
[[nodiscard]] std::optional<std::filesystem::path> find_chromium();

/// The DOM of the page at `page` after Chromium parsed it, serialized; empty when Chromium failed.
[[nodiscard]] std::string dump_dom(const std::filesystem::path& chromium, const std::filesystem::path& page);

/// Writes a PNG screenshot of `page`, `width` by `height` pixels, to `png`; false when Chromium failed.
[[nodiscard]] bool screenshot(const std::filesystem::path& chromium, const std::filesystem::path& page,
                              const std::filesystem::path& png, int width, int height);

}  // namespace talvane::testing
