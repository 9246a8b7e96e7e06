// The recorder: one entry line per action, written in whole lines and
// acknowledged only once synced.
//
// Pending entry lines gather in one buffer and go to the log with one write
// call, then fdatasync; only then are they reported. A crash before the sync
// leaves whole lines and at most one torn line, none of them acknowledged; the
// next open cuts the torn line off.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "record/durable_file.hpp"
#include "record/entry_line.hpp"
#include "record/log_tail.hpp"
#include "record/record_error.hpp"
#include "record/session_file.hpp"
#include "talvane/record.hpp"
#include "talvane/utf8.hpp"

namespace talvane {

using Clock = std::chrono::steady_clock;
using Durable = Result<std::span<const RecordedEntry>, RecordError>;

struct Recorder::State {
  detail::FileDescriptor log;
  std::string path;
  RecorderOptions options;
  std::string last_link;                   // of the last entry, pending or durable
  std::uint64_t durable_size = 0;          // bytes of the log that are synced
  std::uint64_t torn_bytes_removed = 0;
  std::optional<std::uint64_t> durable_entries;  // counted only when a default id needs it
  std::string pending_text;                // entry lines not yet written
  std::vector<RecordedEntry> pending;
  std::vector<RecordedEntry> durable;      // what the last call made durable
  Clock::time_point first_pending_at;
  std::optional<RecordError> broken;       // a failed write or sync ends the recorder
  detail::EntryLineBuilder builder;
  JsonReader action_reader;

  [[nodiscard]] Durable flush() {
    durable.clear();
    if (pending.empty()) return std::span<const RecordedEntry>(durable);
    const std::string count = std::to_string(pending.size());
    if (const int code = detail::write_all(log.get(), pending_text)) {
      // Take back whatever part of the lines reached the file: none of it was acknowledged.
      if (::ftruncate(log.get(), static_cast<off_t>(durable_size)) == 0) (void)::fsync(log.get());
      return fail(detail::os_error("cannot write to the log " + detail::shown(path), code), count);
    }
    while (::fdatasync(log.get()) != 0) {
      if (errno == EINTR) continue;
      return fail(detail::os_error("cannot sync the log " + detail::shown(path), errno), count);
    }
    durable_size += pending_text.size();
    if (durable_entries) *durable_entries += pending.size();
    pending_text.clear();
    durable.swap(pending);
    pending.clear();
    return std::span<const RecordedEntry>(durable);
  }

  [[nodiscard]] Durable fail(RecordError error, const std::string& count) {
    error.message += " (" + count + " pending action(s) not acknowledged; everything acknowledged before is recorded)";
    broken = error;
    return error;
  }

  [[nodiscard]] bool sync_due(Clock::time_point now) const {
    if (pending.empty()) return false;
    return options.sync == SyncMode::Each || pending.size() >= options.batch_entries ||
           now - first_pending_at >= options.batch_delay;
  }
};

Recorder::Recorder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&&) noexcept = default;

Recorder::~Recorder() {
  // Lines still pending are valid entries; writing them loses nothing, though
  // no one learns of them.
  if (state_ && !state_->broken) (void)state_->flush();
}

Result<Recorder, RecordError> Recorder::open(const std::string& log_path, RecorderOptions options) {
  Result<detail::FileDescriptor, RecordError> log = detail::open_locked_log(log_path, "record into");
  if (!log) return std::move(log.error());
  Result<std::string, RecordError> root = detail::read_session_root(log_path);
  if (!root) return std::move(root.error());
  Result<detail::LogTail, RecordError> tail = detail::settle_log_tail(log->get(), log_path, *root);
  if (!tail) return std::move(tail.error());

  auto state = std::make_unique<State>();
  state->log = std::move(*log);
  state->path = log_path;
  state->options = options;
  if (state->options.batch_entries == 0) state->options.batch_entries = 1;
  state->last_link = std::move(tail->last_link);
  state->durable_size = tail->size;
  state->torn_bytes_removed = tail->torn_bytes_removed;
  return Recorder(std::move(state));
}

std::uint64_t Recorder::torn_bytes_removed() const noexcept { return state_->torn_bytes_removed; }

std::string_view Recorder::last_link() const noexcept { return state_->last_link; }

Durable Recorder::append(std::string_view action_text) {
  if (state_->broken) return *state_->broken;
  if (!is_valid_utf8(action_text)) {
    return RecordError{RecordErrorKind::InvalidAction, "the action is not UTF-8 text"};
  }
  Result<const JsonValue*, JsonError> action = state_->action_reader.read(action_text);
  if (!action) {
    return RecordError{RecordErrorKind::InvalidAction, "the action is not JSON: " + error_description(action.error())};
  }
  return append(**action);
}

Durable Recorder::append(const JsonValue& action) {
  State& state = *state_;
  if (state.broken) return *state.broken;
  state.durable.clear();

  std::uint64_t index = 0;
  if (action.is_object() && action.find("id") == nullptr) {
    if (!state.durable_entries) {
      Result<std::uint64_t, RecordError> counted =
          detail::count_log_lines(state.log.get(), state.path, state.durable_size);
      if (!counted) return std::move(counted.error());
      state.durable_entries = *counted;
    }
    index = *state.durable_entries + state.pending.size();
  }
  Result<EntryLine, RecordError> line =
      state.builder.build(state.last_link, action, index, [] { return utc_timestamp_now(); });
  if (!line) return std::move(line.error());

  const Clock::time_point now = Clock::now();
  if (state.pending.empty()) state.first_pending_at = now;
  state.pending_text += line->text;
  state.last_link = line->link;
  state.pending.push_back(RecordedEntry{std::move(line->id), std::move(line->link)});
  if (state.sync_due(now)) return state.flush();
  return std::span<const RecordedEntry>(state.durable);
}

Durable Recorder::sync() {
  if (state_->broken) return *state_->broken;
  return state_->flush();
}

std::optional<std::chrono::milliseconds> Recorder::time_until_sync_due() const {
  const State& state = *state_;
  if (state.pending.empty()) return std::nullopt;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state.first_pending_at);
  return waited >= state.options.batch_delay ? std::chrono::milliseconds(0) : state.options.batch_delay - waited;
}

}  // namespace talvane
