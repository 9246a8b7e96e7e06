/*
 * Runs Chromium as a child process, once for each call, to serialize a page's DOM or draw the page
 * to a PNG. Both calls build the same base arguments around a new profile directory, add the
 * switches for their own output and put the page's file URL last. No state is kept between calls,
 * and a failed run comes back as an empty string or false.
 */
#include "page/headless_chromium.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/fixture_directory.hpp"

namespace talvane::testing {

namespace {

std::vector<std::string> chromium_arguments(const FixtureDirectory& profile) {
  return {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--user-data-dir=" + profile.path_of("profile")};
}

std::string file_url(const std::filesystem::path& page) {
  // Percent-encodes every byte outside the unreserved set and '/', so any path makes a URL.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : std::filesystem::absolute(page).string()) {
    // As unsigned char, a byte of 0x80 or more stays positive, so the shift below gives a kHex
    // index from 0 to 15. The byte 0xC3 becomes %C3 and a space becomes %20.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url.push_back(c);
    } else {
      url += '%';
      url.push_back(kHex[byte >> 4]);
      url.push_back(kHex[byte & 0xF]);
    }
  }
  return url;
}

}  // namespace

std::optional<std::filesystem::path> find_chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(path)) return std::filesystem::path(path);
  }
  return std::nullopt;
}

std::string dump_dom(const std::filesystem::path& chromium, const std::filesystem::path& page) {
  // Lives until the function returns, because the arguments name a path inside it that Chromium
  // uses during the run.
  const FixtureDirectory profile;
  std::vector<std::string> arguments = chromium_arguments(profile);
  arguments.push_back("--dump-dom");
  arguments.push_back(file_url(page));
  const RunResult run = run_child(chromium, arguments);
  return run.status == 0 ? run.out : std::string();
}

bool screenshot(const std::filesystem::path& chromium, const std::filesystem::path& page,
                const std::filesystem::path& png, int width, int height) {
  const FixtureDirectory profile;
  std::vector<std::string> arguments = chromium_arguments(profile);
  arguments.push_back("--hide-scrollbars");
  arguments.push_back("--screenshot=" + png.string());
  arguments.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
  arguments.push_back(file_url(page));
  const RunResult run = run_child(chromium, arguments);
  // A zero status is not taken as proof of a picture: the file must be there too.
  return run.status == 0 && std::filesystem::exists(png);
}

}  // namespace talvane::testing
