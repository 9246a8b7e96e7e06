// The add loop: read actions line by line, hand them to the recorder, and write
// each acknowledgement the moment its entry is durable.
//
// Standard input is polled with the recorder's batch deadline, so entries that
// wait for more input are still synced and acknowledged within the batch delay.
// An acknowledgement is `ID<TAB>LINK<LF>`, written with one write call after the
// sync; the id is written with JSON's string escapes (without the quotes), so
// no id can break the line or forge another acknowledgement.
#include "bin/talvane/record_add.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bin/report_output.hpp"
#include "bin/talvane/exit_status.hpp"
#include "io/io_failure_text.hpp"
#include "talvane/display_text.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/json.hpp"
#include "talvane/record.hpp"

namespace talvane::cli {
namespace {

constexpr int kIdleWakeMilliseconds = 1000;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void note_interruption(int /*signal*/) { interrupted = 1; }

// Ctrl-C and SIGTERM end the run cleanly: what is pending is synced and acknowledged first.
void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = note_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting poll or read returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader that went away shows as EPIPE on write, not as the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
}

// Acknowledgements, written on the recorder's syncing thread right after each sync.
class Acknowledger {
 public:
  void operator()(std::span<const RecordedEntry> durable) {
    if (failed_.load()) return;
    text_.clear();
    for (const RecordedEntry& entry : durable) {
      const std::size_t at = text_.size();
      append_canonical_text(JsonValue::borrowed_string(entry.id), text_);
      text_.erase(at, 1);   // the opening quote
      text_.back() = '\t';  // the closing quote
      text_ += entry.link;
      text_ += '\n';
    }
    if (const std::optional<IoFailure> failure = write_all(STDOUT_FILENO, text_)) {
      failure_ = "cannot write acknowledgements to standard output: " + io_failure_plain_text(*failure) + " (" +
                 std::to_string(durable.size()) + " recorded entries were not acknowledged)";
      failed_.store(true);
    }
  }

  /// Why acknowledging stopped; read only once `failed()` is true.
  [[nodiscard]] bool failed() const noexcept { return failed_.load(); }
  [[nodiscard]] const std::string& failure() const noexcept { return failure_; }

 private:
  std::string text_;
  std::string failure_;
  std::atomic<bool> failed_{false};
};

class AddRun {
 public:
  AddRun(Recorder recorder, Acknowledger& acknowledger)
      : acknowledger_(acknowledger), recorder_(std::move(recorder)) {}

  int run() {
    std::vector<char> block(1 << 20);
    for (;;) {
      if (interrupted != 0) return stop_interrupted();
      if (acknowledger_.failed()) return fail(acknowledger_.failure());
      const std::optional<std::chrono::milliseconds> due = recorder_.time_until_sync_due();
      pollfd input{STDIN_FILENO, POLLIN, 0};
      // With nothing due, still wake now and then: a failed acknowledgement
      // must end the run even while the input is quiet.
      const int ready = ::poll(&input, 1, due ? static_cast<int>(due->count()) : kIdleWakeMilliseconds);
      if (ready < 0 && errno != EINTR) return fail("cannot wait for standard input: " + os_error_text(errno));
      if (ready <= 0) {
        if (std::optional<RecordError> failed = recorder_.sync_due()) return fail(failed->message);
        continue;
      }
      const ssize_t got = ::read(STDIN_FILENO, block.data(), block.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        return finish("cannot read standard input: " + os_error_text(code));
      }
      if (got == 0) break;
      if (std::optional<std::string> stopped = take(std::string_view(block.data(), static_cast<std::size_t>(got)))) {
        return finish(*stopped);
      }
    }
    if (!carried_.empty()) {
      std::string last = std::move(carried_);
      if (std::optional<std::string> stopped = action_line(last)) return finish(*stopped);
    }
    if (interrupted != 0) return stop_interrupted();
    return finish({});
  }

 private:
  // The complete lines of a block of input; the start of a cut line waits for
  // the next block. Gives why recording stopped, if it did.
  [[nodiscard]] std::optional<std::string> take(std::string_view input) {
    for (std::size_t line_feed = input.find('\n'); line_feed != std::string_view::npos;
         line_feed = input.find('\n')) {
      std::optional<std::string> stopped;
      if (carried_.empty()) {
        stopped = action_line(input.substr(0, line_feed));
      } else {
        carried_.append(input.substr(0, line_feed));
        stopped = action_line(carried_);
        carried_.clear();
      }
      if (stopped) return stopped;
      input.remove_prefix(line_feed + 1);
    }
    carried_.append(input);
    return std::nullopt;
  }

  [[nodiscard]] std::optional<std::string> action_line(std::string_view line) {
    ++line_number_;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;  // blank: no action
    Result<RecordedEntry, RecordError> appended = recorder_.append(line);
    if (appended) return std::nullopt;
    if (appended.error().kind == RecordErrorKind::InvalidAction) {
      return "input line " + std::to_string(line_number_) + ": " + appended.error().message + "; stopped there";
    }
    return appended.error().message;
  }

  // Makes everything appended durable and acknowledged, then ends with `stopped` (a failure) or success.
  int finish(const std::string& stopped) {
    if (std::optional<RecordError> failed = recorder_.sync()) return fail(failed->message);
    if (acknowledger_.failed()) return fail(acknowledger_.failure());
    return stopped.empty() ? kSuccessStatus : fail(stopped);
  }

  int stop_interrupted() {
    return finish("interrupted after input line " + std::to_string(line_number_) +
                  "; every action read so far is recorded and acknowledged");
  }

  int fail(const std::string& message) {
    std::cerr << "talvane record add: " << message << '\n';
    return kFailedStatus;
  }

  Acknowledger& acknowledger_;
  Recorder recorder_;
  std::string carried_;
  std::uint64_t line_number_ = 0;
};

}  // namespace

void report_torn_line(std::string_view log, std::uint64_t bytes) {
  std::cerr << "talvane record: cut off an unfinished last line (" << bytes << " bytes, never acknowledged) from "
            << display_text(log) << '\n';
}

void add_add_command(CLI::App& record, int& status) {
  CLI::App* add = record.add_subcommand(
      "add", "Append actions read from standard input (one JSON object per line); acknowledge each durable one.");
  auto log = std::make_shared<std::string>();
  auto sync = std::make_shared<std::string>("batch");
  auto reopen = std::make_shared<bool>(false);
  add->add_option("--log", *log, "A log created by 'talvane record start'")->required();
  add->add_option("--sync", *sync,
                  "each: fdatasync after every entry; batch: after at most 1000 entries or 50 ms (default)")
      ->check(CLI::IsMember({"each", "batch"}));
  add->add_flag("--reopen", *reopen,
                "Add to a sealed session: its manifest stops declaring the log, and the session must be sealed again");
  add->footer(
      "Each action needs \"station\" and \"action_type\" texts; \"params\" (default {}), \"id\" (default\n"
      "act-NNNNNNNN) and \"timestamp\" (default: now, UTC) are optional; other members are kept.\n"
      "Standard output gets ID<TAB>LINK for each action once it is durable.\n"
      "A sealed session takes more actions only with --reopen; seal it again afterwards.\n"
      "\n"
      "Example:\n"
      "  echo '{\"station\":\"ink\",\"action_type\":\"stroke\",\"params\":{\"width\":2.5}}' |\n"
      "      talvane record add --log actions.jsonl");
  add->callback([&status, log, sync, reopen] {
    catch_interruptions();
    RecorderOptions options;
    options.sync = *sync == "each" ? SyncMode::Each : SyncMode::Batch;
    options.reopen_sealed = *reopen;
    Acknowledger acknowledger;
    Result<Recorder, RecordError> recorder =
        Recorder::open(*log, options, [&acknowledger](std::span<const RecordedEntry> durable) { acknowledger(durable); });
    if (!recorder) {
      std::cerr << "talvane record add: " << recorder.error().message << '\n';
      status = kFailedStatus;
      return;
    }
    if (recorder->torn_bytes_removed() != 0) report_torn_line(*log, recorder->torn_bytes_removed());
    if (recorder->reopened_sealed()) {
      std::cerr << "talvane record add: reopened the sealed session of " << display_text(*log)
                << ": once an action is added its manifest no longer declares the log; seal it again\n";
    }
    AddRun run(std::move(*recorder), acknowledger);
    status = run.run();
  });
}

}  // namespace talvane::cli
