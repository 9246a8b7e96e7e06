#include "bin/talvane/record_command.hpp"

namespace talvane::cli {

void add_record_command(CLI::App& app, int& status) {
  CLI::App* record = app.add_subcommand("record", "Record evidence that the verifier accepts.");
  record->callback([&status] { status = 2; });
}

}  // namespace talvane::cli
