// The work profile: how the actions of an action log spread over time and
// over the stations they were taken at.
//
// A reviewer deciding how a piece of work was made looks at the story the log
// tells: when each action happened, at which station, in how many sittings,
// with which pauses. A WorkProfile gathers that story from each entry's
// timestamp and station texts while the log is verified, in one pass and in
// memory that does not grow with the number of entries: counts per time bin
// and per station (bins that double their width as the time range grows),
// per-station totals, and a few figures over the timestamps in log order.
//
// Blocks of a log may be profiled apart, on any thread, each into its own
// WorkProfile, and then appended in log order; the result is the one a single
// profile fed every entry in order gives (see append() for the two places
// where it can only be close).
//
// Example:
//   talvane::WorkProfile profile;
//   profile.add_entry("2024-03-14T09:00:00.075Z", "inking");
//   profile.add_entry("2024-03-14T09:00:03.558Z", "colouring");
//   profile.sittings();              // 1
//   profile.stations()[0].actions;   // 1, for "inking"
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane {

/// A moment in UTC: whole seconds since 1970-01-01T00:00:00Z (negative
/// before it) and the nanoseconds into that second.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

/// Reads an RFC 3339 date-time such as "2024-03-14T09:00:00.075Z" or
/// "2024-03-14T10:00:00+01:00", or nothing when `text` is not exactly one.
/// Every field is checked for its range (the day against its month, leap
/// years included; offsets up to 23:59). A fraction of any length is read to
/// the nanosecond, further digits dropped. A leap second, 23:59:60 in UTC,
/// reads as the last nanosecond of its minute.
[[nodiscard]] std::optional<Instant> read_timestamp(std::string_view text) noexcept;

/// The nanoseconds from `from` to `to`, 0 when `to` is not later, at most
/// the largest std::uint64_t.
[[nodiscard]] std::uint64_t nanoseconds_between(Instant from, Instant to) noexcept;

/// The totals of one station, or of the stations beyond the named ones together.
struct StationFigures {
  std::string name;        ///< the station text as the log has it; empty for the others together
  bool others = false;     ///< the stations beyond the first WorkProfile::kNamedStations, together
  std::uint64_t actions = 0;
  /// For each action with a readable timestamp, the time until the next such
  /// action in the log (at any station), counted up to kActiveCapSeconds.
  std::uint64_t active_nanoseconds = 0;
};

/// What the timeline's bins are measured in.
enum class TimelineAxis : std::uint8_t {
  Time,   ///< seconds since 1970-01-01T00:00:00Z
  Entry,  ///< 0-based entry index (when no timestamp could be read)
};

/// Counts of actions per bin and per station lane.
struct Timeline {
  /// What the bins are measured in.
  TimelineAxis axis = TimelineAxis::Time;
  std::int64_t first_bin_start = 0;  ///< where the first bin starts, on the axis
  std::uint64_t bin_width = 1;       ///< a power of two, on the axis
  /// One row per station of WorkProfile::stations(), in that order, each as
  /// many bins as the others (none when there are no entries).
  std::vector<std::vector<std::uint64_t>> lanes;
};

namespace detail {
struct ProfileState;
}  // namespace detail

/// The work profile of one log, gathered entry by entry in log order (see above).
class WorkProfile {
 public:
  /// Stations named on their own, in order of first use; later ones are grouped.
  static constexpr std::size_t kNamedStations = 24;
  /// The bins a timeline holds at most.
  static constexpr std::size_t kBins = 128;
  /// A pause longer than this ends a sitting.
  static constexpr std::int64_t kSittingGapSeconds = 30 * 60;
  /// The most one action's active time counts.
  static constexpr std::int64_t kActiveCapSeconds = 5 * 60;

  WorkProfile();
  WorkProfile(WorkProfile&&) noexcept;
  WorkProfile& operator=(WorkProfile&&) noexcept;
  ~WorkProfile();

  /// Adds the next entry in log order: its timestamp and station texts as the
  /// entry holds them (the empty text when it has none). Its entry index is
  /// the number of entries added before it.
  void add_entry(std::string_view timestamp, std::string_view station);

  /// Adds the entries of `later`, which follow this profile's in the log.
  /// Exact, except in two places: on the entry axis a bin of `later` lands in
  /// the bin where its first entry lies (exact while `later` holds fewer than
  /// kBins entries); and a station that `later` grouped with others (past its
  /// 64th distinct station) stays grouped here.
  void append(const WorkProfile& later);

  /// Notes where the chain broke: the entry's index in the log and its
  /// timestamp text, so the timeline can mark it.
  void note_break(std::uint64_t entry, std::string_view timestamp);

  /// Empties it for the next block, keeping its storage.
  void clear() noexcept;

  [[nodiscard]] std::uint64_t entries() const noexcept;
  /// Entries whose timestamp is not an RFC 3339 date-time.
  [[nodiscard]] std::uint64_t unreadable_timestamps() const noexcept;
  /// The earliest and the latest readable timestamps, whatever their order in the log.
  [[nodiscard]] std::optional<Instant> earliest() const noexcept;
  /// The latest readable timestamp.
  [[nodiscard]] std::optional<Instant> latest() const noexcept;
  /// Stretches of readable timestamps, in log order, separated by pauses of
  /// more than kSittingGapSeconds (0 when none is readable).
  [[nodiscard]] std::uint64_t sittings() const noexcept;
  /// The most actions whose timestamps fall in one clock minute (UTC) in a
  /// row of the log: the busiest minute's count when the log is in time order.
  [[nodiscard]] std::uint64_t busiest_minute_actions() const noexcept;
  /// Entries whose timestamp is earlier than the readable one before them.
  [[nodiscard]] std::uint64_t out_of_order() const noexcept;
  /// The entry noted by note_break, and its time when its timestamp was readable.
  [[nodiscard]] std::optional<std::uint64_t> break_entry() const noexcept;
  /// The time of the noted entry, when its timestamp was readable.
  [[nodiscard]] std::optional<Instant> break_time() const noexcept;

  /// The first kNamedStations stations in order of first use, then the others
  /// together when there are any.
  [[nodiscard]] std::vector<StationFigures> stations() const;
  /// The counts per bin, one lane per station of stations(): over time when
  /// some timestamp was readable, over entry indexes otherwise.
  [[nodiscard]] Timeline timeline() const;

 private:
  std::unique_ptr<detail::ProfileState> state_;
};

}  // namespace talvane
