// libcrypto's configuration does not reach the verifier: whatever OPENSSL_CONF
// names, the report, standard error and the exit status are those of a run
// without it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_verifier.hpp"
#include "tools/evidence_builder.hpp"

namespace {

using talvane::testing::FixtureDirectory;
using talvane::testing::RunOptions;
using talvane::testing::RunResult;
using talvane::testing::run_verifier;

// Runs the verifier once without the variable to get a baseline, then once for each configuration
// path, and expects the same output each time. The evidence stays the same throughout, so
// OPENSSL_CONF is the only difference between the runs. The baseline must come first, because
// every later report is compared with it.
TEST(CryptoConfiguration, NamedConfigurationLeavesTheReportAsItIs) {
  FixtureDirectory directory;
  const talvane::tools::EvidenceSet set = talvane::tools::example_evidence();
  directory.write("provenance.json", set.manifest);
  directory.write("actions.jsonl", set.log);
  directory.write("sprite.png", set.asset);
  const std::vector<std::string> arguments = {"--manifest", "provenance.json", "--log", "actions.jsonl",
                                              "--asset", "sprite.png"};
  const RunResult plain = run_verifier(arguments, directory.path());
  // Stops here if the baseline is not a verified run; otherwise two equally broken reports could
  // match and hide the failure.
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;

  struct Case {
    const char* what;
    std::string path;
  };
  // The configuration files are created while this array is built, as the calls return the paths
  // to use. The first would make digest lookups ask for fips=yes, which fails without such a
  // provider, so loading it would show up in the results.
  const Case cases[] = {
      {"a provider that is not installed, asked for by default",
       directory
           .write("fips.cnf",
                  "openssl_conf = openssl_init\n[openssl_init]\nalg_section = algorithms\n"
                  "[algorithms]\ndefault_properties = fips=yes\n")
           .string()},
      {"a provider module that does not exist",
       directory
           .write("module.cnf",
                  "openssl_conf = openssl_init\n[openssl_init]\nproviders = providers\n"
                  "[providers]\nmissing = missing\n[missing]\nmodule = /nonexistent/missing.so\nactivate = 1\n")
           .string()},
      {"a file that does not parse", directory.write("malformed.cnf", "[openssl_init\n= = =\n").string()},
      {"a directory, which cannot be read as a file", directory.make_directory("conf.d").string()},
      {"a file that does not exist", directory.path_of("missing.cnf")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.arguments = arguments;
    options.directory = directory.path();
    options.environment = {{"OPENSSL_CONF", c.path}};
    const RunResult run = run_verifier(options);
    EXPECT_EQ(run.out, plain.out);
    // Also rules out a warning about an unreadable or malformed configuration file, even when the
    // report itself is right.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.signal, 0);
  }
}

}  // namespace
