// Running the verifier as a child process, without standard input.

#include "support/run_verifier.hpp"

namespace talvane::testing {

RunResult run_verifier(const RunOptions& options) {
  ChildOptions child_options;
  child_options.directory = options.directory;
  child_options.stdout_to = options.stdout_to;
  child_options.stderr_to = options.stderr_to;
  child_options.no_input = true;
  child_options.environment = options.environment;
  // A value inherited from the developer's shell would change the output that tests compare.
  child_options.unset = {"TALVANE_BACKTRACE"};
  child_options.address_space_limit = options.address_space_limit;
  ChildProcess child(TALVANE_VERIFY_BINARY, options.arguments, child_options);
  // Calling an empty std::function throws, so it is tested first. The call comes before finish(),
  // which waits for the end, so a test can act on the pid while the child may still run.
  if (options.on_start) options.on_start(child.pid());
  return child.finish();
}

RunResult run_verifier(std::vector<std::string> arguments, const std::filesystem::path& directory) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.directory = directory;
  return run_verifier(options);
}

}  // namespace talvane::testing
