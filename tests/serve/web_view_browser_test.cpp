// The web view in a real browser: the real `talvane serve` on a free loopback
// port with a fresh data folder and a review token, and the browser script
// (browser/web_view_test.mjs: Debian's Chromium driven by playwright-core,
// under Node's test runner) run against it. The script signs in, uploads,
// lists, filters, opens, downloads and signs out, posts the upload form from
// another origin and shows a hostile set's texts as text; this program gives
// it the service and stops the service afterwards, however the script ended.
//
// Without node, playwright-core (`npm ci` in tests/serve/browser) or Chromium
// the test skips; under TALVANE_REQUIRE_TEST_PREREQUISITES it fails instead.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "page/headless_chromium.hpp"
#include "serve/serve_process.hpp"
#include "support/child_process.hpp"
#include "support/fixture_directory.hpp"

namespace {

using talvane::testing::add_token;
using talvane::testing::ChildOptions;
using talvane::testing::ChildProcess;
using talvane::testing::FixtureDirectory;
using talvane::testing::RunResult;
using talvane::testing::ServeProcess;

const std::filesystem::path kScriptFolder = TALVANE_SOURCE_DIR "/tests/serve/browser";

// What the browser script needs and this machine lacks, or nothing.
std::string missing_prerequisite(const std::filesystem::path& node) {
  if (node.empty() || !std::filesystem::exists(node)) return "node is not installed (package nodejs)";
  if (!std::filesystem::exists(kScriptFolder / "node_modules" / "playwright-core" / "package.json")) {
    return "playwright-core is not installed (run npm ci in tests/serve/browser)";
  }
  if (!talvane::testing::find_chromium()) return "Chromium is not installed (package chromium)";
  return {};
}

TEST(ServeBrowser, ChromiumUsesTheWebViewOfARunningService) {
  const std::filesystem::path node = TALVANE_NODE;
  if (const std::string missing = missing_prerequisite(node); !missing.empty()) {
    if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << missing;
    GTEST_SKIP() << missing;
  }

  const FixtureDirectory folder;
  const std::filesystem::path data = folder.path() / "data";
  const std::string token = add_token(data, "browser", "review");
  // Destroyed (the service killed) on every way out of this test; stopped with SIGTERM on the good one.
  ServeProcess server(data);

  ChildOptions options;
  options.directory = kScriptFolder;
  options.no_input = true;
  // A browser that hangs fails the test instead of stalling the suite.
  options.time_limit_seconds = 300;
  options.environment = {
      {"TALVANE_SERVE_URL", "http://127.0.0.1:" + std::to_string(server.port())},
      {"TALVANE_SERVE_TOKEN", token},
      {"TALVANE_SERVE_DATA", data.string()},
      {"TALVANE_EXAMPLES", TALVANE_SOURCE_DIR "/examples"},
      {"CHROMIUM", talvane::testing::find_chromium()->string()},
      // Everything was found above: a skip inside the script would be a fault here.
      {"TALVANE_REQUIRE_TEST_PREREQUISITES", "1"},
      {"NO_COLOR", "1"},
  };
  ChildProcess browser(node, {"--test", "--test-reporter=tap", "web_view_test.mjs"}, options);
  // The service's log is read while the browser runs, so that a long run
  // cannot fill its pipe and stall it.
  while (browser.outputs_open()) {
    browser.collect(200);
    (void)server.log();
  }
  const RunResult run = browser.finish();
  EXPECT_EQ(run.status, 0) << "the browser script failed:\n" << run.out << run.err << "\nthe service's log:\n"
                           << server.log();

  const RunResult stopped = server.stop();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(stopped.err.find(token), std::string::npos) << "the token is in the service's log";
}

}  // namespace
