#include "report/html_page.hpp"

#include <string>
#include <string_view>

#include "report/html_escape.hpp"
#include "report/page_figures.hpp"
#include "report/page_style.hpp"
#include "report/stations_svg.hpp"
#include "report/timeline_svg.hpp"

namespace talvane::report {

namespace {

// A page under construction: a few shorthands for its recurring parts.
class Page {
 public:
  std::string& text() { return out_; }
  Page& raw(std::string_view markup) {
    out_ += markup;
    return *this;
  }
  Page& evidence(std::string_view text) {
    append_evidence_text(text, out_);
    return *this;
  }
  Page& code(std::string_view evidence_text) {
    out_ += "<code>";
    append_evidence_text(evidence_text, out_);
    out_ += "</code>";
    return *this;
  }
  // A row of a two-column table: a heading and a value written by `value`.
  template <class Value>
  Page& pair(std::string_view heading, Value value) {
    out_ += "<tr><th scope=\"row\">";
    out_ += heading;
    out_ += "</th><td>";
    value(*this);
    out_ += "</td></tr>\n";
    return *this;
  }

 private:
  std::string out_;
};

void write_head(Page& page, std::string_view verdict, const EvidencePaths& paths) {
  page.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")
      .raw("<meta http-equiv=\"Content-Security-Policy\" content=\"")
      .raw(kPagePolicy)
      .raw("\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>")
      .raw(verdict)
      .raw(": ")
      .evidence(paths.manifest)
      .raw("</title>\n<style>")
      .raw(kPageStyle)
      .raw("</style>\n</head>\n<body>\n");
}

void write_verdict(Page& page, const Result<Verification, LoadFailure>& verification) {
  page.raw("<h1>Provenance evidence</h1>\n");
  if (!verification) {
    page.raw("<p class=\"verdict unreadable\" id=\"verdict\">UNREADABLE</p>\n")
        .raw("<p>The evidence could not be read, so none of the six checks could be made:</p>\n<p><code>");
    const LoadFailure& failure = verification.error();
    page.evidence(std::string(context_message(failure.stage)) + ": " + failure.detail()).raw("</code></p>\n");
    return;
  }
  if (verification->checks.verified()) {
    page.raw("<p class=\"verdict verified\" id=\"verdict\">VERIFIED</p>\n")
        .raw("<p>The manifest, the action log and the asset agree with each other: all six checks pass. "
             "<strong>That is all VERIFIED means.</strong> It does not say who made the evidence, when, or "
             "that its claims are true: anyone able to write the three files can make a consistent set, with "
             "any stations, times and tool. Only a signature by a key you trust binds the files to its holder, "
             "and even then what they claim is that person's word.</p>\n");
  } else {
    page.raw("<p class=\"verdict failed\" id=\"verdict\">FAILED</p>\n")
        .raw("<p>The files do not agree with each other: the checks below say where.</p>\n");
  }
}

void write_paths(Page& page, const EvidencePaths& paths, const Result<Verification, LoadFailure>& verification,
                 const std::optional<SignatureSummary>& signature) {
  page.raw("<table class=\"pairs\" id=\"paths\">\n");
  page.pair("Manifest", [&](Page& p) { p.code(paths.manifest); });
  page.pair("Log", [&](Page& p) {
    p.code(paths.log);
    if (verification) p.raw(" (" + count_text(verification->log.entry_count) + " entries)");
  });
  page.pair("Asset", [&](Page& p) { p.code(paths.asset); });
  if (signature) {
    page.pair("Signature", [&](Page& p) {
      p.raw("<strong>").evidence(signature->status).raw("</strong>");
      if (!signature->principals.empty()) p.raw(", signed by ").evidence(signature->principals);
      if (!signature->key_type.empty()) p.raw(", key ").evidence(signature->key_type);
      if (!signature->fingerprint.empty()) p.raw(" ").code(signature->fingerprint);
      if (!signature->message.empty()) p.raw("<br>").evidence(signature->message);
    });
  }
  page.raw("</table>\n");
}

// One row of the checks: its name, whether it passed, and the two sides.
template <class Declared, class Computed>
void check_row(Page& page, std::string_view name, bool passed, Declared declared, Computed computed) {
  page.raw("<tr id=\"check-").raw(name).raw("\"><td><code>").raw(name).raw("</code></td><td class=\"")
      .raw(passed ? "result-pass\">PASS" : "result-fail\">FAIL")
      .raw("</td><td>");
  declared(page);
  page.raw("</td><td>");
  computed(page);
  page.raw("</td></tr>\n");
}

void write_checks(Page& page, const Verification& found) {
  const ManifestClaims& claims = found.claims;
  const LogFindings& log = found.log;
  const CheckResults& checks = found.checks;
  const auto code = [](std::string_view text) { return [text](Page& p) { p.code(text); }; };
  page.raw("<h2>The six checks</h2>\n<table class=\"checks\" id=\"checks\">\n")
      .raw("<tr><th>Check</th><th>Result</th><th>Declared by the manifest</th><th>Computed from the files</th></tr>\n");
  check_row(page, "log_hash_match", checks.log_hash_match, code(claims.action_log_hash), code(log.log_hash));
  check_row(page, "chain_intact", checks.chain_intact,
            [&](Page& p) { p.raw("links from the chain root ").code(claims.chain_root); },
            [&](Page& p) {
              if (log.chain_intact) {
                p.raw("every entry's link follows from the one before");
                return;
              }
              p.raw("<span id=\"break\">the chain breaks at line " + count_text(log.break_line) + ", entry " +
                    count_text(log.break_entry) + ", id ")
                  .code(log.break_id)
                  .raw("</span>: it records ")
                  .code(log.break_recorded)
                  .raw("; the link computed there is ")
                  .code(log.last_link);
            });
  check_row(page, "chain_head_match", checks.chain_head_match, code(claims.chain_head), code(log.last_link));
  check_row(page, "asset_hash_match", checks.asset_hash_match, code(claims.asset_hash), code(found.asset_hash));
  check_row(page, "no_ai", checks.no_ai,
            [&](Page& p) {
              p.raw("AI in the creation path: ");
              if (claims.ai_in_creation_path.empty()) {
                p.raw("(absent)");
              } else {
                p.code(claims.ai_in_creation_path);
              }
            },
            [](Page& p) { p.raw("passes only for the boolean <code>false</code>"); });
  check_row(page, "action_count_match", checks.action_count_match,
            [&](Page& p) { p.raw(count_text(claims.total_actions) + " actions"); },
            [&](Page& p) { p.raw(count_text(log.entry_count) + " entries in the log"); });
  page.raw("</table>\n");
}

void write_summary(Page& page, const Verification& found) {
  const ManifestClaims& claims = found.claims;
  page.raw("<h2>Summary</h2>\n<table class=\"pairs\" id=\"summary\">\n");
  page.pair("Actions", [&](Page& p) { p.raw(count_text(found.log.entry_count)); });
  page.pair("Stations (declared)", [&](Page& p) {
    for (std::size_t i = 0; i < claims.stations.size(); ++i) {
      if (i != 0) p.raw(", ");
      p.code(claims.stations[i]);
    }
    if (claims.stations.empty()) p.raw("(none)");
  });
  page.pair("Duration (declared)", [&](Page& p) {
    p.raw(duration_text(claims.duration_seconds * 1'000'000'000) + " (" + count_text(claims.duration_seconds) +
          " s)");
  });
  page.pair("Tool", [&](Page& p) { p.evidence(claims.tool_name).raw(" ").evidence(claims.tool_version); });
  page.pair("AI in the creation path (declared)", [&](Page& p) {
    if (claims.ai_in_creation_path.empty()) {
      p.raw("(absent)");
    } else {
      p.code(claims.ai_in_creation_path);
    }
  });
  page.raw("</table>\n");
}

void write_figures(Page& page, const WorkProfile& profile, const Verification* found) {
  page.raw("<table class=\"pairs\" id=\"figures\">\n");
  const std::optional<Instant> earliest = profile.earliest();
  const std::optional<Instant> latest = profile.latest();
  const auto time = [](std::optional<Instant> instant) {
    return [instant](Page& p) { p.raw(instant ? utc_text(*instant) : "(no readable timestamp)"); };
  };
  page.pair("First timestamp", time(earliest));
  page.pair("Last timestamp", time(latest));
  page.pair("Span", [&](Page& p) {
    p.raw(earliest ? duration_text(nanoseconds_between(*earliest, *latest)) : "(none)");
    if (found) {
      p.raw(" from first to last; the manifest declares " +
            duration_text(found->claims.duration_seconds * 1'000'000'000));
    }
  });
  page.pair("Sittings", [&](Page& p) {
    p.raw(count_text(profile.sittings()) + " (a pause of more than " +
          std::to_string(WorkProfile::kSittingGapSeconds / 60) + " minutes starts a new one)");
  });
  page.pair("Busiest minute", [&](Page& p) {
    p.raw(count_text(profile.busiest_minute_actions()) + " actions in one clock minute");
  });
  page.pair("Out of time order", [&](Page& p) {
    p.raw(count_text(profile.out_of_order()) + " entries earlier than the entry before them");
  });
  page.pair("Unreadable timestamps", [&](Page& p) {
    p.raw(count_text(profile.unreadable_timestamps()) + " of " + count_text(profile.entries()) + " entries");
  });
  page.raw("</table>\n");
  if (profile.out_of_order() != 0) {
    page.raw("<p class=\"note\">The log is not in time order, so the sittings and the busiest minute are "
             "counted over the timestamps as the log orders them; the first and last timestamps, the span "
             "and the timeline are exact.</p>\n");
  }
}

void write_timeline(Page& page, const WorkProfile& profile, std::optional<std::uint64_t> break_entry) {
  const Timeline timeline = profile.timeline();
  page.raw("<h3>Timeline</h3>\n");
  append_timeline_svg(profile, break_entry, page.text());
  std::string caption = "One lane per station, in order of first use; a bar's height is the number of actions "
                        "that fell in its stretch of ";
  if (timeline.axis == TimelineAxis::Time) {
    caption += duration_text(timeline.bin_width * 1'000'000'000) + " (times in UTC). Shaded stretches had no action.";
  } else {
    caption += count_text(timeline.bin_width) +
               " entries. No timestamp could be read, so the axis counts entries instead of time.";
  }
  page.raw("<p class=\"note\">").raw(caption);
  if (timeline.axis == TimelineAxis::Time && profile.unreadable_timestamps() != 0) {
    page.raw(" " + count_text(profile.unreadable_timestamps()) +
             " entries have no readable timestamp and are not on this timeline.");
  }
  if (break_entry && timeline.axis == TimelineAxis::Time &&
      !(profile.break_entry() == break_entry && profile.break_time())) {
    page.raw(" The chain breaks at entry " + count_text(*break_entry) +
             ", whose time is not known, so it is not marked.");
  }
  page.raw("</p>\n");
}

void write_profile(Page& page, const WorkProfile& profile, const Verification* found) {
  page.raw("<h2>How the work was made</h2>\n<p class=\"note\">As the log tells it: these times and stations "
           "are what the evidence says, not what was observed.</p>\n");
  write_figures(page, profile, found);
  std::optional<std::uint64_t> break_entry;
  if (found && !found->log.chain_intact) break_entry = found->log.break_entry;
  write_timeline(page, profile, break_entry);
  page.raw("<h3>Stations</h3>\n");
  append_stations_svg(profile.stations(), page.text());
  page.raw("<p class=\"note\">Active time: for each action with a readable timestamp, the time until the next "
           "such action in the log, at any station, counted up to " +
           std::to_string(WorkProfile::kActiveCapSeconds / 60) +
           " minutes. Stations beyond the first " + std::to_string(WorkProfile::kNamedStations) +
           " are counted together as other stations.</p>\n");
}

}  // namespace

std::string html_page(const EvidencePaths& paths, const Result<Verification, LoadFailure>& verification,
                      const WorkProfile& profile, const std::optional<SignatureSummary>& signature) {
  Page page;
  const std::string_view verdict =
      !verification ? "UNREADABLE" : verification->checks.verified() ? "VERIFIED" : "FAILED";
  write_head(page, verdict, paths);
  write_verdict(page, verification);
  write_paths(page, paths, verification, signature);
  const Verification* found = verification ? &verification.value() : nullptr;
  if (found) {
    write_checks(page, *found);
    write_summary(page, *found);
  }
  // Unreadable evidence has no profile to show: the log was not read, or read only in part.
  if (found != nullptr && profile.entries() != 0) write_profile(page, profile, found);
  page.raw("</body>\n</html>\n");
  return std::move(page.text());
}

}  // namespace talvane::report
