#include "bin/talvane/batch_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "bin/report_output.hpp"
#include "bin/talvane/exit_status.hpp"
#include "bin/talvane/batch_list.hpp"
#include "bin/talvane/interrupt_watch.hpp"
#include "bin/talvane/progress_line.hpp"
#include "io/io_failure_text.hpp"
#include "talvane/display_text.hpp"
#include "threads/in_order.hpp"
#include "threads/mutex.hpp"
#include "threads/start_threads.hpp"
#include "threads/thread_annotations.hpp"

namespace talvane::cli {
namespace {

using report::SetOutcome;
using report::Verdict;

// Sets read ahead of the oldest unwritten result, per job: enough that a slow
// set does not idle the other workers for long, small enough to stay bounded.
constexpr std::uint64_t kWindowPerJob = 16;

// One line's set, inspected: its signature checked when the run checks
// signatures, against the identity the line names, if any.
[[nodiscard]] SetOutcome inspect_entry(BatchEntry entry, const VerifyOptions& options, bool strict_names,
                                       const std::optional<report::SignatureRequest>& signature) {
  if (entry.identity && !signature && !entry.unusable) {
    // An identity that nothing checks would read as if it had been.
    entry.unusable = report::UnusableLine{"the line names an identity, but signatures are checked only with --allowed-signers"};
  }
  if (entry.unusable) return SetOutcome{std::move(entry.paths), entry.line, std::move(*entry.unusable)};
  if (!signature) return report::inspect_set(std::move(entry.paths), entry.line, options, strict_names);
  if (!entry.identity) return report::inspect_set(std::move(entry.paths), entry.line, options, strict_names, &*signature);
  report::SignatureRequest for_line = *signature;
  for_line.options.identity = std::move(entry.identity);
  return report::inspect_set(std::move(entry.paths), entry.line, options, strict_names, &for_line);
}

struct Tally {
  std::uint64_t verified = 0;
  std::uint64_t failed = 0;
  std::uint64_t unreadable = 0;

  void add(Verdict verdict) noexcept {
    switch (verdict) {
      case Verdict::Verified: verified += 1; break;
      case Verdict::Failed: failed += 1; break;
      case Verdict::Unreadable: unreadable += 1; break;
    }
  }
  [[nodiscard]] std::uint64_t total() const noexcept { return verified + failed + unreadable; }
};

// The window of sets between the batch reader and standard output. Sets are
// numbered in input order; workers claim them in that order, and whichever
// worker finishes the oldest unwritten set writes every finished result from
// there on, outside the lock, while the others go on working.
class OrderedWindow {
 public:
  OrderedWindow(std::uint64_t size, const report::OutcomeWriter& format, Progress& progress,
                VerifyOptions set_options, bool strict_names,
                const std::optional<report::SignatureRequest>& signature)
      : slots_(size), format_(format), progress_(progress), set_options_(std::move(set_options)),
        strict_names_(strict_names), signature_(signature) {}

  /// Hands the next set in; waits while the window is full. False once stopped.
  [[nodiscard]] bool add(BatchEntry entry) TALVANE_EXCLUDES(mutex_) {
    detail::MutexLock lock(mutex_);
    lock.wait(space_, [this]() TALVANE_REQUIRES(mutex_) { return stopping_ || filled_ - written_ < slots_.size(); });
    if (stopping_) return false;
    Slot& slot = slots_[filled_ % slots_.size()];
    slot.entry = std::move(entry);
    filled_ += 1;
    work_.notify_one();
    return true;
  }

  /// No more sets will come; the workers end once the sets in hand are done.
  void finish_input() TALVANE_EXCLUDES(mutex_) {
    const detail::MutexLock lock(mutex_);
    input_done_ = true;
    work_.notify_all();
  }

  /// Starts no further set; the sets in hand still finish and are written.
  void stop() TALVANE_EXCLUDES(mutex_) {
    const detail::MutexLock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    space_.notify_all();
  }

  /// Whether some set has been handed in and its result not yet written.
  [[nodiscard]] bool sets_in_hand() TALVANE_EXCLUDES(mutex_) {
    const detail::MutexLock lock(mutex_);
    return written_ < filled_;
  }

  /// A worker thread's life: claim the oldest waiting set, inspect it, hand the result back.
  void work() TALVANE_EXCLUDES(mutex_) {
    detail::MutexLock lock(mutex_);
    for (;;) {
      lock.wait(work_, [this]() TALVANE_REQUIRES(mutex_) {
        return stopping_ || input_done_ || dismissed_ || claimed_ < filled_;
      });
      if (dismissed_ || stopping_ || claimed_ == filled_) return;
      inspect_next();
    }
  }

  /// Ends every worker waiting for a first set (true) or lets workers wait again (false).
  void dismiss_workers(bool dismissed) TALVANE_EXCLUDES(mutex_) {
    const detail::MutexLock lock(mutex_);
    dismissed_ = dismissed;
    work_.notify_all();
  }

  /// Without workers: inspects, on the caller's thread, every set handed in.
  void work_here() TALVANE_EXCLUDES(mutex_) {
    detail::MutexLock lock(mutex_);
    while (!stopping_ && claimed_ < filled_) inspect_next();
  }

  /// What was written so far.
  [[nodiscard]] Tally tally() TALVANE_EXCLUDES(mutex_) {
    const detail::MutexLock lock(mutex_);
    return tally_;
  }
  /// Why results could not be written, if they could not.
  [[nodiscard]] const std::optional<IoFailure>& output_failure() const noexcept { return output_failure_; }

 private:
  struct Slot {
    BatchEntry entry;
    std::string text;
    Verdict verdict = Verdict::Unreadable;
    bool done = false;
  };

  // The finished results next in order, written as one piece.
  struct FinishedResults {
    using Piece = std::string;
    OrderedWindow& window;
    bool next_in_order(Piece& text) TALVANE_REQUIRES(window.mutex_) { return window.gather_finished(text); }
    void take(Piece& text) TALVANE_EXCLUDES(window.mutex_) { window.write_results(text); }
    void taken(Piece&) TALVANE_REQUIRES(window.mutex_) { window.stop_after_failed_write(); }
  };

  // Claims the oldest waiting set and inspects it with the lock released.
  // The caller's lock is let go through the mutex itself, so the analysis
  // sees it released and taken again here.
  void inspect_next() TALVANE_REQUIRES(mutex_) {
    const std::uint64_t number = claimed_++;
    BatchEntry entry = std::move(slots_[number % slots_.size()].entry);
    mutex_.unlock();

    const SetOutcome outcome = inspect_entry(std::move(entry), set_options_, strict_names_, signature_);
    std::string text = format_(outcome);
    const Verdict verdict = report::verdict_of(outcome);

    mutex_.lock();
    Slot& slot = slots_[number % slots_.size()];
    slot.text = std::move(text);
    slot.verdict = verdict;
    slot.done = true;
    FinishedResults results{*this};
    detail::take_in_order(results, mutex_, writing_);
  }

  // Under the lock: every finished result next in order, counted and freed.
  [[nodiscard]] bool gather_finished(std::string& text) TALVANE_REQUIRES(mutex_) {
    while (written_ < filled_ && slots_[written_ % slots_.size()].done) {
      Slot& slot = slots_[written_ % slots_.size()];
      text += slot.text;
      tally_.add(slot.verdict);
      slot = Slot{};
      written_ += 1;
    }
    if (text.empty()) return false;
    written_when_taken_ = written_;
    space_.notify_one();
    return true;
  }

  // Without the lock, by the one thread whose turn it is to write.
  void write_results(const std::string& text) TALVANE_EXCLUDES(mutex_) {
    if (output_failure_) return;
    progress_.before_output();
    output_failure_ = write_all(STDOUT_FILENO, text);
    progress_.after_output(written_when_taken_);
  }

  void stop_after_failed_write() TALVANE_REQUIRES(mutex_) {
    if (output_failure_ && !stopping_) {
      stopping_ = true;
      work_.notify_all();
      space_.notify_all();
    }
  }

  detail::Mutex mutex_;
  std::condition_variable work_;   // a set was added, input ended, or the batch stops
  std::condition_variable space_;  // a slot was freed, or the batch stops
  std::vector<Slot> slots_ TALVANE_GUARDED_BY(mutex_);
  const report::OutcomeWriter& format_;
  Progress& progress_;
  const VerifyOptions set_options_;
  const bool strict_names_;
  const std::optional<report::SignatureRequest>& signature_;  // read only, by every worker
  std::uint64_t filled_ TALVANE_GUARDED_BY(mutex_) = 0;   // sets handed in
  std::uint64_t claimed_ TALVANE_GUARDED_BY(mutex_) = 0;  // sets a worker has taken
  std::uint64_t written_ TALVANE_GUARDED_BY(mutex_) = 0;  // results written (or dropped after a failed write)
  bool input_done_ TALVANE_GUARDED_BY(mutex_) = false;
  bool stopping_ TALVANE_GUARDED_BY(mutex_) = false;
  bool dismissed_ TALVANE_GUARDED_BY(mutex_) = false;
  bool writing_ TALVANE_GUARDED_BY(mutex_) = false;  // some thread holds the writing turn
  // Touched only by the thread that holds the writing turn (set under the lock
  // as the turn is taken), and read after the workers end: the turn, not the
  // lock, keeps them apart, so the analysis cannot check them.
  std::uint64_t written_when_taken_ = 0;
  std::optional<IoFailure> output_failure_;
  Tally tally_ TALVANE_GUARDED_BY(mutex_);
};

// A pipe whose only use is to wake the batch reader when Ctrl-C stops the batch.
class WakePipe {
 public:
  WakePipe() {
    if (pipe2(ends_.data(), O_CLOEXEC | O_NONBLOCK) != 0) ends_ = {-1, -1};
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  ~WakePipe() {
    for (const int end : ends_) {
      if (end >= 0) close(end);
    }
  }
  [[nodiscard]] int read_end() const noexcept { return ends_[0]; }
  void wake() const noexcept {
    if (ends_[1] >= 0) (void)!write(ends_[1], "!", 1);
  }

 private:
  std::array<int, 2> ends_{};
};

// Starts the batch's workers before any set is handed in. When the system
// refuses one, the limit it reached (address space, threads) is the sets'
// too: running on every thread that started would leave no room to read a
// set. Those are let go and half as many started, so that the sets have room.
[[nodiscard]] std::vector<std::thread> start_workers(OrderedWindow& window, unsigned jobs) {
  const auto work = [&window] { window.work(); };
  std::vector<std::thread> workers = detail::start_threads(jobs, work);
  if (workers.size() == jobs || workers.empty()) return workers;
  const auto started = static_cast<unsigned>(workers.size());
  window.dismiss_workers(true);
  for (std::thread& worker : workers) worker.join();
  window.dismiss_workers(false);
  return detail::start_threads(std::max(started / 2, 1U), work);
}

void print_note(const std::string& text) { (void)write_all(STDERR_FILENO, "talvane inspect: " + text + '\n'); }

std::string summary_text(const Tally& tally, double seconds, bool interrupted) {
  std::array<char, 256> line{};
  const int length =
      std::snprintf(line.data(), line.size(), "%s%llu %s in %.2f s: %llu verified, %llu failed, %llu unreadable",
                    interrupted ? "interrupted after " : "", static_cast<unsigned long long>(tally.total()),
                    tally.total() == 1 ? "set" : "sets", seconds,
                    static_cast<unsigned long long>(tally.verified), static_cast<unsigned long long>(tally.failed),
                    static_cast<unsigned long long>(tally.unreadable));
  return std::string(line.data(), static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(line.size()) - 1)));
}

}  // namespace

int run_batch(const BatchOptions& options) {
  Result<BatchList, IoFailure> list = BatchList::open(options.file);
  if (!list) {
    print_note("cannot read the batch file " + display_text(options.file) + ": " + io_failure_plain_text(list.error()));
    return kUsageStatus;
  }
  const bool progress_shown = isatty(STDERR_FILENO) == 1;
  Progress progress(progress_shown, progress_shown ? count_batch_sets(options.file) : std::nullopt,
                    progress_shown && isatty(STDOUT_FILENO) == 1);
  const auto started = std::chrono::steady_clock::now();

  // The jobs are the batch's parallelism: with more than one, each set stays
  // on its worker's thread instead of starting digest threads of its own.
  VerifyOptions set_options = options.set_options;
  if (options.jobs > 1) set_options.threads = 1;
  // A batch lists files taken from submissions: a FIFO, a device or a socket
  // among them must make its set unreadable at once, never hold the batch.
  set_options.files.regular_only = true;
  OrderedWindow window(kWindowPerJob * options.jobs, options.format, progress, set_options, options.strict_names,
                       options.signature);
  WakePipe wake;
  BatchList::Read read = BatchList::Read::End;
  bool interrupted = false;
  {
    // Before the workers start, so that they never take SIGINT themselves.
    InterruptWatch watch([&window, &wake, &progress] {
      window.stop();
      wake.wake();
      progress.note("stopping after the sets in hand");
    });
    const ProgressTicker ticker(progress, [&window] { return window.sets_in_hand(); });
    // The workers that start do the sets; without any, the reading thread does
    // each as it is read.
    std::vector<std::thread> workers = start_workers(window, options.jobs);

    BatchEntry entry;
    while ((read = list->next(entry, wake.read_end())) == BatchList::Read::Entry) {
      if (!window.add(std::move(entry))) break;
      if (workers.empty()) window.work_here();
    }
    window.finish_input();
    for (std::thread& worker : workers) worker.join();
    interrupted = watch.stop_watching();
  }
  progress.finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const Tally tally = window.tally();
  int status = tally.total() == tally.verified ? kSuccessStatus : kFailedStatus;
  if (read == BatchList::Read::Failed && !interrupted) {
    print_note("cannot read the batch file " + display_text(options.file) + ": " +
               io_failure_plain_text(*list->failure()));
    status = kUsageStatus;
  }
  if (const std::optional<IoFailure>& failure = window.output_failure()) {
    print_note("cannot write the results: " + io_failure_plain_text(*failure));
    status = kUsageStatus;
  }
  print_note(summary_text(tally, seconds, interrupted));
  return interrupted ? kInterruptedStatus : status;
}

}  // namespace talvane::cli
