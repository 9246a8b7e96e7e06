// talvane: the verifier's companion program, with one subcommand per task.
//
//   talvane inspect ...   why evidence failed, as sentences or JSON Lines;
//                         many evidence sets in one run
//   talvane record ...    producing evidence that always verifies
//   talvane serve ...     a review service: sets received over HTTP, verified
//                         once, kept in a database, looked at in a browser
//
// Exit statuses: 0 success, 1 the evidence (or an action) failed, 2 usage;
// 130 for a batch stopped by Ctrl-C.
// Each subcommand lives in its own file and registers itself here.
#include <cstdio>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "bin/report_output.hpp"
#include "bin/talvane/exit_status.hpp"
#include "bin/talvane/explain_sets.hpp"
#include "bin/talvane/record_command.hpp"
#include "bin/talvane/serve_command.hpp"
#include "talvane/digest.hpp"

int main(int argc, char** argv) {
  // Before any file is opened: a standard stream the process was started
  // without would otherwise be the number an evidence file is opened on, and
  // acknowledgements or messages would be written into the evidence.
  talvane::cli::prepare_standard_streams();

  CLI::App app{"Inspect and record Talvane provenance evidence.", "talvane"};
  app.set_version_flag("--version", "talvane " TALVANE_VERSION);
  app.require_subcommand(1);
  app.footer("Run 'talvane COMMAND --help' for a command's options.");

  int status = talvane::cli::kSuccessStatus;
  talvane::cli::add_inspect_command(app, status);
  talvane::cli::add_record_command(app, status);
  talvane::cli::add_serve_command(app, status);

  // Settled before any subcommand runs, so a libcrypto that cannot give
  // SHA-256 is a clear message instead of an abort mid-run (--help still works).
  app.parse_complete_callback([] {
    if (std::optional<std::string> why = talvane::prepare_digests()) {
      std::fprintf(stderr, "talvane: SHA-256 digests cannot be computed: %s\n", why->c_str());
      // Nothing can be verified or recorded without SHA-256.
      throw CLI::RuntimeError(talvane::cli::kFailedStatus);
    }
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& error) {
    return error.get_exit_code();
  } catch (const CLI::ParseError& error) {
    // --help and --version end here too, with status 0; for a command line
    // that cannot be used, CLI11 has said why on standard error.
    const int shown = app.exit(error);
    return shown == 0 ? talvane::cli::kSuccessStatus : talvane::cli::kUsageStatus;
  }
  return status;
}
