/*
 * Draws a work profile as one inline SVG picture, appending text piece by piece to the caller's
 * string. The entry function takes the timeline and stations from the profile, builds a Plot that
 * holds the horizontal scale, and passes it to the helpers that draw idle stretches, lanes, axis
 * and break. SVG paints later elements over earlier ones, so the order of those calls is also the
 * stacking order. Horizontal positions come from Plot, while vertical ones are counted down from
 * kTop, one lane height per station.
 */
#include "report/timeline_svg.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "report/page_figures.hpp"
#include "report/station_label.hpp"
#include "report/svg_parts.hpp"

namespace talvane::report {

namespace {

// The space left of the plot holds the station labels, which end 8 units before it. With a picture
// 1180 wide the plot runs from 200 to 1160, so 960 units are shared out among the bins.
constexpr double kPlotLeft = 200;
constexpr double kPlotRight = kPictureWidth - 20;
constexpr double kPlotWidth = kPlotRight - kPlotLeft;
constexpr double kTop = 24;          // room for the break's label
constexpr double kLaneHeight = 26;
// Six units less than a lane, so that even the highest bar leaves a gap below the lane above it.
constexpr double kBarHeight = 20;
// The number of intervals, not of marks: up to five marks are drawn, 240 units apart when the bins
// divide evenly.
constexpr int kTicks = 4;  // a UTC label is about 130 units wide
// A stretch without actions is labelled once it is this wide.
constexpr double kIdleLabelWidth = 70;

// The scale shared by the drawing helpers. It refers to the timeline without owning it, so the
// timeline must outlive it, and both bins and bin_width must be set before a helper uses it.
struct Plot {
  const Timeline& timeline;
  std::size_t bins = 0;
  // Not the same as timeline.bin_width, which counts seconds or entries: 96 bins give 10 units
  // here, whatever stretch of time a bin covers.
  double bin_width = 0;  // on the page

  // Gives the bin's left edge. Passing the number of bins is valid and gives the plot's right
  // edge, which the last axis mark relies on.
  [[nodiscard]] double x_of_bin(std::size_t bin) const { return kPlotLeft + static_cast<double>(bin) * bin_width; }
  // The page position of an axis position (seconds or entries, with a fraction).
  [[nodiscard]] double x_of(double position) const {
    // The full extent of the axis in seconds or entries. It is a divisor below, so there must be
    // at least one bin of nonzero width.
    const double span = static_cast<double>(bins) * static_cast<double>(timeline.bin_width);
    const double offset = position - static_cast<double>(timeline.first_bin_start);
    // Clamping keeps a position outside the bins on the plot's edge. With 10 bins of 60 starting
    // at 1000, position 1300 is halfway and lands at 680, and position 1700 lands at 1160.
    return kPlotLeft + std::clamp(offset / span, 0.0, 1.0) * kPlotWidth;
  }
  [[nodiscard]] std::string axis_label(std::size_t bin) const {
    const std::int64_t position =
        timeline.first_bin_start + static_cast<std::int64_t>(bin * timeline.bin_width);
    return timeline.axis == TimelineAxis::Time ? utc_text(position) : "entry " + count_text(static_cast<std::uint64_t>(position));
  }
};

// Shades the stretches of time in which no station acted for longer than one
// action's active time counts: the pauses a reviewer looks for.
void append_idle_stretches(const Plot& plot, double lanes_bottom, std::string& out) {
  // On an axis of entry numbers an empty bin would say nothing about elapsed time, so nothing is
  // shaded.
  if (plot.timeline.axis != TimelineAxis::Time) return;
  // A bin is empty when it is zero in every lane; one station's action is enough to end a stretch.
  // Indexing the lanes with the same bin needs them to be equally long.
  const auto empty = [&](std::size_t bin) {
    return std::all_of(plot.timeline.lanes.begin(), plot.timeline.lanes.end(),
                       [&](const std::vector<std::uint64_t>& lane) { return lane[bin] == 0; });
  };
  for (std::size_t bin = 0; bin < plot.bins;) {
    if (!empty(bin)) {
      ++bin;
      continue;
    }
    // Finds the bin just past the stretch, so end - bin is its length. Continuing from end
    // afterwards visits no stretch twice and moves the loop forward.
    std::size_t end = bin;
    while (end < plot.bins && empty(end)) ++end;
    // Measures in whole bins: three empty bins of 60 seconds count as 180. A stretch exactly as
    // long as the cap is still shaded.
    if ((end - bin) * plot.timeline.bin_width < static_cast<std::uint64_t>(WorkProfile::kActiveCapSeconds)) {
      bin = end;
      continue;
    }
    const double x = plot.x_of_bin(bin);
    const double width = static_cast<double>(end - bin) * plot.bin_width;
    out += "<rect class=\"idle\" x=\"" + svg_number(x) + "\" y=\"" + svg_number(kTop) + "\" width=\"" +
           svg_number(width) + "\" height=\"" + svg_number(lanes_bottom - kTop) + "\"/>";
    // In a narrower stretch the text would spill over its neighbours. At 10 units a bin, seven
    // empty bins get the label and six are shaded without it.
    if (width >= kIdleLabelWidth) {
      out += "<text class=\"idle-label\" x=\"" + svg_number(x + width / 2) + "\" y=\"" + svg_number(kTop + 12) +
             "\" text-anchor=\"middle\">no actions</text>";
    }
    bin = end;
  }
}

// Draws one row per lane, with its label, base line and bars. Lanes and stations are matched by
// index, so both must be in the same order and there must be a station for each lane.
void append_lanes(const Plot& plot, const std::vector<StationFigures>& stations, std::string& out) {
  // The highest count across all lanes, so that bar heights can be compared between stations.
  // Starting at 1 keeps the division below valid when the lanes hold nothing but zeros.
  std::uint64_t most = 1;
  for (const auto& lane : plot.timeline.lanes) {
    for (const std::uint64_t count : lane) most = std::max(most, count);
  }
  for (std::size_t row = 0; row < plot.timeline.lanes.size(); ++row) {
    const double bottom = kTop + static_cast<double>(row + 1) * kLaneHeight;
    append_station_label(stations[row], " (" + count_text(stations[row].actions) + ")", kPlotLeft - 8, bottom - 8,
                         out);
    out += "<line class=\"lane-line\" x1=\"" + svg_number(kPlotLeft) + "\" x2=\"" + svg_number(kPlotRight) +
           "\" y1=\"" + svg_number(bottom) + "\" y2=\"" + svg_number(bottom) + "\"/>";
    std::string path;
    const std::string width = svg_number(plot.bin_width);
    for (std::size_t bin = 0; bin < plot.bins; ++bin) {
      const std::uint64_t count = plot.timeline.lanes[row][bin];
      if (count == 0) continue;
      // Heights are proportional but at least 2 units, so that a lone action stays visible. With a
      // maximum of 100, a count of 50 gives 10 units, and a count of 1 would give 0.2 and is
      // raised to 2.
      const double height =
          std::max(2.0, kBarHeight * static_cast<double>(count) / static_cast<double>(most));
      // Each bar is a closed subpath: start at the bottom left, go up, across and down again.
      // Gathering them in one path needs one element per lane rather than one per bar.
      path += "M" + svg_number(plot.x_of_bin(bin)) + " " + svg_number(bottom) + "v-" + svg_number(height) + "h" +
              width + "v" + svg_number(height) + "z";
    }
    if (!path.empty()) out += "<path class=\"bars\" d=\"" + path + "\"/>";
  }
}

void append_axis(const Plot& plot, double y, std::string& out) {
  out += "<line class=\"axis\" x1=\"" + svg_number(kPlotLeft) + "\" x2=\"" + svg_number(kPlotRight) + "\" y1=\"" +
         svg_number(y) + "\" y2=\"" + svg_number(y) + "\"/>";
  // A value no mark can have, since marks run from 0 to bins, so the first is not taken for a
  // repeat.
  std::size_t previous = plot.bins + 1;
  for (int tick = 0; tick <= kTicks; ++tick) {
    // Integer division puts marks on bin edges. With 10 bins they fall at 0, 2, 5, 7 and 10; with
    // 2 bins they would be 0, 0, 1, 1 and 2, and the repeats are skipped.
    const std::size_t bin = plot.bins * static_cast<std::size_t>(tick) / kTicks;
    if (bin == previous) continue;
    previous = bin;
    const double x = plot.x_of_bin(bin);
    // The outer labels grow inwards from their marks, so that they do not run past the ends of the
    // plot.
    const char* anchor = tick == 0 ? "start" : tick == kTicks ? "end" : "middle";
    out += "<line class=\"axis\" x1=\"" + svg_number(x) + "\" x2=\"" + svg_number(x) + "\" y1=\"" + svg_number(y) +
           "\" y2=\"" + svg_number(y + 5) + "\"/>";
    out += "<text class=\"tick\" x=\"" + svg_number(x) + "\" y=\"" + svg_number(y + 18) + "\" text-anchor=\"" +
           anchor + "\">" + plot.axis_label(bin) + "</text>";
  }
}

// Marks the break with a line through all lanes and a label above them. On a time axis it draws
// nothing unless the profile knows the time of this very entry.
void append_break(const Plot& plot, const WorkProfile& profile, std::uint64_t entry, double lanes_bottom,
                  std::string& out) {
  double x = 0;
  if (plot.timeline.axis == TimelineAxis::Entry) {
    // Half an entry further puts the line in the middle of the entry's own place: with one entry
    // per bin, it crosses that bin's centre rather than its left edge.
    x = plot.x_of(static_cast<double>(entry) + 0.5);
  } else if (profile.break_entry() == entry && profile.break_time()) {
    const Instant time = *profile.break_time();
    x = plot.x_of(static_cast<double>(time.seconds) + time.nanoseconds / 1e9);
  } else {
    return;  // its time is not known; the page says so in words
  }
  // In the right half the label ends 4 units before the line, otherwise it starts 4 units after
  // it, so the text extends towards the roomier side.
  const char* anchor = x > kPlotLeft + kPlotWidth / 2 ? "end" : "start";
  const double label_x = x + (x > kPlotLeft + kPlotWidth / 2 ? -4 : 4);
  out += "<line class=\"break\" x1=\"" + svg_number(x) + "\" x2=\"" + svg_number(x) + "\" y1=\"" +
         svg_number(kTop - 18) + "\" y2=\"" + svg_number(lanes_bottom) + "\"/>";
  out += "<text class=\"break-label\" x=\"" + svg_number(label_x) + "\" y=\"" + svg_number(kTop - 8) +
         "\" text-anchor=\"" + anchor + "\">chain breaks at entry " + count_text(entry) + "</text>";
}

}  // namespace

void append_timeline_svg(const WorkProfile& profile, std::optional<std::uint64_t> break_entry, std::string& out) {
  const Timeline timeline = profile.timeline();
  const std::vector<StationFigures> stations = profile.stations();
  Plot plot{timeline};
  // The first lane's length stands for all of them. Having no lanes and having empty lanes both
  // lead to the sentence below, before anything is divided by the number of bins.
  plot.bins = timeline.lanes.empty() ? 0 : timeline.lanes.front().size();
  if (plot.bins == 0) {
    out += "<p>The log holds no entries, so there is no timeline.</p>";
    return;
  }
  plot.bin_width = kPlotWidth / static_cast<double>(plot.bins);
  const double lanes_bottom = kTop + static_cast<double>(timeline.lanes.size()) * kLaneHeight;
  // The extra 30 units hold the axis marks and their labels, whose baseline is 18 below the lanes.
  // Two lanes end at 76 and make a picture 106 high.
  const double height = lanes_bottom + 30;
  out += "<svg class=\"picture\" role=\"img\" aria-labelledby=\"timeline-title\" viewBox=\"0 0 " +
         std::to_string(kPictureWidth) + " " + svg_number(height) + "\" width=\"" + std::to_string(kPictureWidth) +
         "\" height=\"" + svg_number(height) + "\"><title id=\"timeline-title\">Actions per station over " +
         (timeline.axis == TimelineAxis::Time ? "time (UTC)" : "entry numbers") + "</title>";
  // Shading goes first so that lane lines lie over it, and the break goes last so that bars cannot
  // cover it.
  append_idle_stretches(plot, lanes_bottom, out);
  append_lanes(plot, stations, out);
  append_axis(plot, lanes_bottom, out);
  if (break_entry) append_break(plot, profile, *break_entry, lanes_bottom, out);
  out += "</svg>";
}

}  // namespace talvane::report
