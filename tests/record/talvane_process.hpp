// Running the built `talvane` and `talvane-verify` programs as a user would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvane::testing {

struct ProcessOutcome {
  std::string out;
  std::string err;
  int status = -1;  ///< exit status, or -1 when ended by a signal
  int signal = 0;
};

/// Runs `talvane` with `arguments` in `directory`, `input` on its standard input, and waits.
[[nodiscard]] ProcessOutcome run_talvane(const std::vector<std::string>& arguments, const std::string& directory,
                                         std::string_view input = {});

/// Runs `talvane` as run_talvane does, with files limited to `blocks` of 512
/// bytes (writes beyond fail with EFBIG, as on a full disk).
[[nodiscard]] ProcessOutcome run_talvane_with_file_limit(const std::vector<std::string>& arguments,
                                                         const std::string& directory, std::string_view input,
                                                         int blocks);

/// Runs `talvane-verify` on three files in `directory` and waits.
[[nodiscard]] ProcessOutcome run_talvane_verify(const std::string& manifest, const std::string& log,
                                                const std::string& asset, const std::string& directory);

/// A `talvane` child whose standard input and output stay open pipes, for
/// feeding it while it runs and killing it at any moment.
class TalvaneChild {
 public:
  TalvaneChild(const std::vector<std::string>& arguments, const std::string& directory);
  TalvaneChild(const TalvaneChild&) = delete;
  TalvaneChild& operator=(const TalvaneChild&) = delete;
  ~TalvaneChild();

  /// Writes as much of `input` as the pipe takes now; gives the bytes written (0 once the child is gone).
  std::size_t offer(std::string_view input);
  /// Reads what the child has written to standard output so far, waiting at most `milliseconds`.
  void collect(int milliseconds);
  /// Closes the child's standard input.
  void close_input();
  /// Stops reading the child's standard output: its writes there fail from now on.
  void close_output();
  /// Sends `signal`, then waits for the end and collects the rest of the output.
  void end_with(int signal);
  /// Waits for the child to end by itself and collects all of its output.
  void wait();

  [[nodiscard]] const std::string& out() const noexcept { return out_; }
  [[nodiscard]] const std::string& err() const noexcept { return err_; }
  [[nodiscard]] int status() const noexcept { return status_; }
  [[nodiscard]] int ending_signal() const noexcept { return signal_; }

 private:
  void drain(int milliseconds);
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string out_, err_;
  int status_ = -1;
  int signal_ = 0;
};

}  // namespace talvane::testing
