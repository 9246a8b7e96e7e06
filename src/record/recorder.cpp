// The recorder: one entry line per action, written in whole lines and reported
// only once synced.
//
// The caller's thread builds entry lines into the open batch. A closed batch
// goes to the syncing thread, which writes everything closed so far with one
// write call, runs fdatasync and only then reports those entries. While the
// disk syncs, the caller's thread goes on building the next batch, so the
// sync's wait and the building overlap. A crash before a sync leaves whole
// lines and at most one torn line, none of them reported; the next open cuts
// the torn line off.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "io/durable_file.hpp"
#include "record/locked_log.hpp"
#include "record/entry_line.hpp"
#include "record/log_tail.hpp"
#include "record/record_error.hpp"
#include "record/session_file.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/record.hpp"
#include "talvane/utf8.hpp"
#include "threads/mutex.hpp"
#include "threads/thread_annotations.hpp"

namespace talvane {
namespace {

using Clock = std::chrono::steady_clock;

// Closed batches waiting for the disk, beyond which the caller waits (a bound on memory).
constexpr std::size_t kMostWaitingBatches = 8;

// What the caller's thread and the syncing thread share, under its mutex.
// Everything else is one thread's alone: the open batch and the builder are
// the caller's, the batch being written and the line checker the syncer's.
struct Shared {
  detail::Mutex mutex;
  std::condition_variable changed;
  std::string closed_text TALVANE_GUARDED_BY(mutex);            // closed entry lines not yet written
  std::vector<RecordedEntry> closed TALVANE_GUARDED_BY(mutex);  // their ids and links
  std::uint64_t closed_count TALVANE_GUARDED_BY(mutex) = 0;     // entries ever closed
  std::uint64_t durable_count TALVANE_GUARDED_BY(mutex) = 0;    // entries ever synced and reported
  std::uint64_t durable_bytes TALVANE_GUARDED_BY(mutex) = 0;    // the log's size once they are
  std::optional<RecordError> failure TALVANE_GUARDED_BY(mutex);  // a failed write or sync ends recording
  bool closing TALVANE_GUARDED_BY(mutex) = false;
};

// Reads every closed line back before it is written: each must carry its own
// link, following the one before it. Done here, beside the disk's wait, so the
// caller's thread only builds lines.
[[nodiscard]] std::optional<RecordError> check_lines(detail::EntryLineChecker& checker, std::string& previous_link,
                                                     std::string_view text, std::span<const RecordedEntry> entries) {
  for (const RecordedEntry& entry : entries) {
    const std::size_t line_feed = text.find('\n');  // canonical text holds no raw line feed
    if (!checker.carries_its_link(previous_link, text.substr(0, line_feed), entry.link)) {
      return detail::not_carrying_its_link(entry.id);
    }
    previous_link = entry.link;
    text.remove_prefix(line_feed + 1);
  }
  return std::nullopt;
}

// The syncing thread's loop: check what is closed, write it, fdatasync, report, repeat.
void sync_closed_batches(Shared& shared, int log, const std::string& path, std::uint64_t durable_size,
                         std::string previous_link, const DurableCallback& on_durable) {
  detail::EntryLineChecker checker;
  std::string text;
  std::vector<RecordedEntry> entries;
  for (;;) {
    {
      detail::MutexLock lock(shared.mutex);
      lock.wait(shared.changed, [&]() TALVANE_REQUIRES(shared.mutex) { return !shared.closed.empty() || shared.closing; });
      if (shared.closed.empty()) return;
      text.swap(shared.closed_text);
      entries.swap(shared.closed);
      shared.changed.notify_all();  // room for more closed batches
    }
    std::optional<RecordError> failure = check_lines(checker, previous_link, text, entries);
    if (failure) {
      // Nothing of these lines was written.
    } else if (const std::optional<IoFailure> wrote = write_all(log, text)) {
      // Take back whatever part of the lines reached the file: none of it was reported.
      if (::ftruncate(log, static_cast<off_t>(durable_size)) == 0) (void)::fsync(log);
      failure = detail::write_error("cannot write to the log " + detail::shown(path), *wrote);
    } else if (const int code = detail::sync_data(log)) {
      failure = detail::os_error("cannot sync the log " + detail::shown(path), code);
    }
    if (failure) {
      failure->message += " (" + std::to_string(entries.size()) +
                          " entries not reported as durable; every entry reported before is recorded)";
      detail::MutexLock lock(shared.mutex);
      shared.failure = std::move(failure);
      shared.changed.notify_all();
      return;
    }
    durable_size += text.size();
    if (on_durable) on_durable(entries);
    {
      detail::MutexLock lock(shared.mutex);
      shared.durable_count += entries.size();
      shared.durable_bytes = durable_size;
      shared.changed.notify_all();
    }
    text.clear();
    entries.clear();
  }
}

// The syncing thread's whole life. Nothing may leave it as an exception (a
// thread's exception ends the process): a failure there, such as memory that
// could not be had, ends recording like a failed write, reported to the caller.
void run_syncing_thread(Shared& shared, int log, const std::string& path, std::uint64_t durable_size,
                        std::string previous_link, const DurableCallback& on_durable) noexcept {
  std::string why;
  try {
    sync_closed_batches(shared, log, path, durable_size, std::move(previous_link), on_durable);
    return;
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  } catch (const std::exception& error) {
    why = error.what();
  } catch (...) {
    why = "an unknown exception";
  }
  try {
    RecordError failure{RecordErrorKind::Io, "the recorder's syncing thread stopped (" + why +
                                                 "); entries it had not reported as durable may be missing"};
    detail::MutexLock lock(shared.mutex);
    shared.failure = std::move(failure);
    shared.changed.notify_all();
  } catch (...) {
    detail::MutexLock lock(shared.mutex);
    shared.failure = RecordError{};  // even without room for a message, recording stops
    shared.changed.notify_all();
  }
}

// How many closed entries may wait for the disk before the caller waits: a
// few batches, and never a product that wraps around to nothing.
[[nodiscard]] std::size_t most_waiting_entries(std::size_t batch_entries) noexcept {
  return batch_entries > SIZE_MAX / kMostWaitingBatches ? SIZE_MAX : batch_entries * kMostWaitingBatches;
}

}  // namespace

struct Recorder::State {
  detail::FileDescriptor log;
  std::string path;
  RecorderOptions options;
  std::size_t most_waiting = 0;                  // closed entries that may wait for the disk
  std::string last_link;                         // of the last entry appended
  std::uint64_t durable_size = 0;                // bytes of the log when it was opened
  std::uint64_t torn_bytes_removed = 0;
  std::string chain_root;
  detail::SessionCheckpoint checkpoint_at_open;
  bool reopened_sealed = false;                  // the session was sealed when opened
  bool sealed_mark = false;                      // the session file still says sealed
  std::uint64_t entries_at_open = 0;
  std::uint64_t appended = 0;                    // entries appended since the log was opened
  std::string open_text;                         // the open batch: entry lines not yet closed
  std::vector<RecordedEntry> open_entries;
  Clock::time_point first_open_at;
  detail::EntryLineBuilder builder;
  JsonReader action_reader;
  DurableCallback on_durable;
  Shared shared;
  std::thread syncer;

  ~State() {
    (void)close_batch();
    {
      detail::MutexLock lock(shared.mutex);
      shared.closing = true;
      shared.changed.notify_all();
    }
    if (syncer.joinable()) syncer.join();
    // A clean close notes where the log ends, so that the next recorder counts
    // only the entries after it. Failing to note it loses nothing.
    bool clean = false;
    std::uint64_t durable_bytes = 0;
    {
      detail::MutexLock lock(shared.mutex);
      clean = !shared.failure;
      durable_bytes = shared.durable_bytes;
    }
    if (appended != 0 && clean && log.get() >= 0) {
      const detail::Session session{chain_root, {entries_at_open + appended, durable_bytes}};
      (void)detail::write_session(path, session);
    }
  }

  [[nodiscard]] std::optional<RecordError> failure() {
    detail::MutexLock lock(shared.mutex);
    return shared.failure;
  }

  // Hands the open batch to the syncing thread.
  [[nodiscard]] std::optional<RecordError> close_batch() {
    if (open_entries.empty()) return std::nullopt;
    detail::MutexLock lock(shared.mutex);
    lock.wait(shared.changed, [&]() TALVANE_REQUIRES(shared.mutex) {
      return shared.failure || shared.closed.size() < most_waiting;
    });
    if (shared.failure) return shared.failure;
    if (shared.closed_text.empty()) {
      shared.closed_text.swap(open_text);
    } else {
      shared.closed_text += open_text;
    }
    for (RecordedEntry& entry : open_entries) shared.closed.push_back(std::move(entry));
    shared.closed_count += open_entries.size();
    shared.changed.notify_all();
    lock.unlock();
    open_text.clear();
    open_entries.clear();
    return std::nullopt;
  }

  // Waits until every closed entry is durable and reported.
  [[nodiscard]] std::optional<RecordError> wait_durable() {
    detail::MutexLock lock(shared.mutex);
    lock.wait(shared.changed,
              [&]() TALVANE_REQUIRES(shared.mutex) { return shared.failure || shared.durable_count == shared.closed_count; });
    return shared.failure;
  }
};

Recorder::Recorder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&&) noexcept = default;
Recorder::~Recorder() = default;

Result<Recorder, RecordError> Recorder::open(const std::string& log_path, RecorderOptions options,
                                             DurableCallback on_durable) {
  Result<detail::FileDescriptor, RecordError> log = detail::open_locked_log(log_path, "record into");
  if (!log) return std::move(log.error());
  Result<detail::Session, RecordError> session = detail::read_session(log_path);
  if (!session) return std::move(session.error());
  if (session->sealed && !options.reopen_sealed) {
    return RecordError{RecordErrorKind::Sealed,
                       "the session of the log " + detail::shown(log_path) +
                           " is sealed: an action added now would make its manifest stop declaring the log; reopen "
                           "the session explicitly ('talvane record add --reopen') and seal it again afterwards"};
  }
  Result<detail::LogTail, RecordError> tail =
      detail::settle_log_tail(log->get(), log_path, session->chain_root, session->checkpoint.log_bytes);
  if (!tail) return std::move(tail.error());
  // Default ids need the number of entries: counted after the checkpoint when
  // it still fits the log, else from the start.
  const detail::SessionCheckpoint checkpoint = detail::ends_a_line_at(log->get(), tail->size, session->checkpoint.log_bytes)
                                                   ? session->checkpoint
                                                   : detail::SessionCheckpoint{};
  Result<std::uint64_t, RecordError> counted =
      detail::count_log_lines(log->get(), log_path, checkpoint.log_bytes, tail->size);
  if (!counted) return std::move(counted.error());

  auto state = std::make_unique<State>();
  state->log = std::move(*log);
  state->path = log_path;
  state->options = options;
  if (state->options.batch_entries == 0) state->options.batch_entries = 1;
  state->most_waiting = most_waiting_entries(state->options.batch_entries);
  state->last_link = std::move(tail->last_link);
  state->durable_size = tail->size;
  state->torn_bytes_removed = tail->torn_bytes_removed;
  state->chain_root = std::move(session->chain_root);
  state->reopened_sealed = session->sealed;
  state->sealed_mark = session->sealed;
  state->checkpoint_at_open = session->checkpoint;
  state->entries_at_open = checkpoint.entries + *counted;
  {
    detail::MutexLock lock(state->shared.mutex);  // no other thread yet: said for the analysis
    state->shared.durable_bytes = tail->size;
  }
  state->on_durable = std::move(on_durable);
  State& shared_state = *state;
  std::string first_previous = state->last_link;
  // The syncing thread takes no signals: they go to the caller's threads,
  // whose waits they are meant to interrupt.
  // The caller's mask is put back whether or not the thread could start.
  sigset_t all_signals;
  sigset_t caller_mask;
  sigfillset(&all_signals);
  pthread_sigmask(SIG_SETMASK, &all_signals, &caller_mask);
  std::optional<RecordError> not_started;
  try {
    state->syncer = std::thread([&shared_state, previous = std::move(first_previous)]() mutable {
      run_syncing_thread(shared_state.shared, shared_state.log.get(), shared_state.path, shared_state.durable_size,
                         std::move(previous), shared_state.on_durable);
    });
  } catch (const std::system_error& error) {
    not_started = detail::os_error("cannot start the recorder's syncing thread", error.code().value());
  } catch (const std::bad_alloc&) {
    not_started = detail::os_error("cannot start the recorder's syncing thread", ENOMEM);
  }
  pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
  if (not_started) return std::move(*not_started);
  return Recorder(std::move(state));
}

bool Recorder::reopened_sealed() const noexcept { return state_->reopened_sealed; }

std::uint64_t Recorder::torn_bytes_removed() const noexcept { return state_->torn_bytes_removed; }

std::string_view Recorder::last_link() const noexcept { return state_->last_link; }

Result<RecordedEntry, RecordError> Recorder::append(std::string_view action_text) {
  if (!is_valid_utf8(action_text)) {
    return RecordError{RecordErrorKind::InvalidAction, "the action is not UTF-8 text"};
  }
  Result<const JsonValue*, JsonError> action = state_->action_reader.read(action_text);
  if (!action) {
    return RecordError{RecordErrorKind::InvalidAction, "the action is not JSON: " + error_description(action.error())};
  }
  // The entry would keep one of the values; a reader that keeps another would see another action.
  if (state_->action_reader.had_duplicate_keys()) {
    return RecordError{RecordErrorKind::InvalidAction,
                       "the action gives a member name twice in one object: readers differ in which value they "
                       "keep, so it would not record one action"};
  }
  return append(**action);
}

Result<RecordedEntry, RecordError> Recorder::append(const JsonValue& action) {
  State& state = *state_;
  if (std::optional<RecordError> failure = state.failure()) return std::move(*failure);
  if (state.sealed_mark) {
    // Cleared durably before the first new entry can reach the log, so a
    // session that says sealed always holds exactly what its seal declared;
    // an invalid action leaves it sealed.
    if (std::optional<RecordError> refused = state.builder.check_action(action)) return std::move(*refused);
    const detail::Session reopened{state.chain_root, state.checkpoint_at_open, false};
    if (std::optional<RecordError> failure = detail::write_session(state.path, reopened)) return std::move(*failure);
    state.sealed_mark = false;
  }

  Result<RecordedEntry, RecordError> entry =
      state.builder.build(state.last_link, action, state.entries_at_open + state.appended, [] { return detail::utc_timestamp_now(); }, state.open_text);
  if (!entry) return std::move(entry.error());

  const Clock::time_point now = Clock::now();
  if (state.open_entries.empty()) state.first_open_at = now;
  state.last_link = entry->link;
  ++state.appended;
  state.open_entries.push_back(*entry);

  if (state.options.sync == SyncMode::Each) {
    if (std::optional<RecordError> failure = sync()) return std::move(*failure);
  } else if (state.open_entries.size() >= state.options.batch_entries ||
             now - state.first_open_at >= state.options.batch_delay) {
    if (std::optional<RecordError> failure = state.close_batch()) return std::move(*failure);
  }
  return std::move(*entry);
}

std::optional<RecordError> Recorder::sync_due() {
  const std::optional<std::chrono::milliseconds> due = time_until_sync_due();
  if (!due || due->count() > 0) return state_->failure();
  return state_->close_batch();
}

std::optional<RecordError> Recorder::sync() {
  if (std::optional<RecordError> failure = state_->close_batch()) return failure;
  return state_->wait_durable();
}

std::optional<std::chrono::milliseconds> Recorder::time_until_sync_due() const {
  const State& state = *state_;
  if (state.open_entries.empty()) return std::nullopt;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state.first_open_at);
  return waited >= state.options.batch_delay ? std::chrono::milliseconds(0) : state.options.batch_delay - waited;
}

}  // namespace talvane
