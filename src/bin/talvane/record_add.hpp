// `talvane record add`: actions from standard input, acknowledgements on standard output.
#pragma once

#include <cstdint>
#include <string_view>

#include <CLI/CLI.hpp>

namespace talvane::cli {

/// Registers `record add` under `record`; when it runs, its exit status goes to `status`.
void add_add_command(CLI::App& record, int& status);

/// Says on standard error that an unfinished last line was cut off the log.
void report_torn_line(std::string_view log, std::uint64_t bytes);

}  // namespace talvane::cli
