/*
 * Builds one HTML string for a set's outcome by appending its sections, in page order, to a single
 * buffer. html_page works out the verdict once and hands it to the head and the verdict section.
 * The sections on checks, duplicate names, summary and profile need a Verification, so an outcome
 * that holds a load failure or an unusable batch line ends after the table of paths. Markup and
 * the program's own words go in through Page::raw unescaped, while evidence goes in through
 * evidence, code or the append functions that escape it.
 */
#include "report/html_page.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "checks/check_table.hpp"
#include "report/html_escape.hpp"
#include "report/page_figures.hpp"
#include "report/page_style.hpp"
#include "report/stations_svg.hpp"
#include "report/timeline_svg.hpp"
#include "report/verdict_words.hpp"

namespace talvane::report {

namespace {

// A declared station or a duplicated name is shown to this many bytes: a list
// of them stays small however long each one is.
constexpr std::size_t kListedTextBytes = 200;
// Names the manifest gives twice, listed at most.
constexpr std::size_t kListedDuplicates = 10;

// A page under construction: a few shorthands for its recurring parts.
class Page {
 public:
  // Hands out the buffer itself, for functions that append to a std::string. They must be called
  // at the point where their output belongs, since nothing is reordered later.
  std::string& text() { return out_; }
  // Adds the bytes as they are, so a caller may pass only literals, numbers and fixed words. Text
  // from the evidence given here could end the element it stands in.
  Page& raw(std::string_view markup) {
    out_ += markup;
    return *this;
  }
  // The default limit of append_evidence_text applies. Lists that need a shorter limit per item
  // call that function directly with kListedTextBytes.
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
    // The callback runs at once, between the cell's opening and closing tags, so everything it
    // writes to the page lands in that cell. This is also why callers may capture local variables
    // by reference. The heading is written unescaped and must be fixed text.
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
  // The order matters: a browser looks for the charset near the start of the file, and a policy in
  // a meta element governs only what comes after it, so it has to precede the style. The
  // manifest's path can be escaped as usual, because character references are decoded inside a
  // title.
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

[[nodiscard]] bool any_check_failed(const Verification& found) noexcept {
  // Each row holds a pointer to its member of the checks, so a row added to the table counts here
  // without a change to this loop.
  for (const CheckRow& row : kCheckTable) {
    if (!(found.checks.*row.result)) return true;
  }
  return false;
}

// "a, b" of the principals a valid signature's key is listed for.
void principals(Page& page, const SignatureCheck& check) {
  for (std::size_t i = 0; i < check.principals.size(); ++i) {
    if (i != 0) page.raw(", ");
    page.code(check.principals[i]);
  }
}

// What VERIFIED means, or every reason the set failed: the same reasons that
// make verdict_of answer as it does, each said once.
void write_verdict(Page& page, const SetOutcome& outcome, Verdict verdict) {
  const VerdictWords& words = verdict_words(verdict);
  // The name becomes a CSS class and is written unescaped, while the word is what the reader sees.
  page.raw("<h1>Provenance evidence</h1>\n<p class=\"verdict ")
      .raw(words.name)
      .raw("\" id=\"verdict\">")
      .raw(words.word)
      .raw("</p>\n");
  // Null means that the outcome carries no signature result, which is not a failure: it only
  // selects the longer explanation of what VERIFIED leaves open.
  const SetSignature* signature = outcome.signature ? &*outcome.signature : nullptr;
  if (const auto* failure = std::get_if<LoadFailure>(&outcome.found)) {
    page.raw("<p>The evidence could not be read, so none of the six checks could be made:</p>\n<p id=\"why\"><code>")
        .evidence(failure_message(*failure))
        .raw("</code></p>\n");
    return;
  }
  if (const auto* unusable = std::get_if<UnusableLine>(&outcome.found)) {
    page.raw("<p>The batch line names no evidence set:</p>\n<p id=\"why\"><code>")
        .evidence(unusable->message)
        .raw("</code></p>\n");
    return;
  }
  // Both other alternatives have returned above, so this std::get finds the one that is left. A
  // new alternative would need its own branch before this line, or std::get would throw.
  const Verification& found = std::get<Verification>(outcome.found);
  if (verdict == Verdict::Verified) {
    page.raw("<p>The manifest, the action log and the asset agree with each other: all six checks pass");
    if (signature != nullptr) {
      page.raw(", and the manifest carries a valid signature by a key the allowed signers list for ");
      principals(page, signature->check);
      page.raw(". <strong>That is all VERIFIED means.</strong> The files agree, and the key's holder vouches for "
               "them; what they claim is still that person's word.</p>\n");
      return;
    }
    page.raw(". <strong>That is all VERIFIED means.</strong> It does not say who made the evidence, when, or "
             "that its claims are true: anyone able to write the three files can make a consistent set, with "
             "any stations, times and tool. Only a signature by a key you trust binds the files to its holder, "
             "and even then what they claim is that person's word.</p>\n");
    return;
  }
  // Only a set that is not verified gets here. The tests below are independent of each other, so a
  // set with a failed check and an invalid signature lists two reasons. They have to cover every
  // ground on which verdict_of withholds Verified, or the list would come out empty.
  page.raw("<ul id=\"why\">\n");
  if (any_check_failed(found)) {
    page.raw("<li>The files do not agree with each other: the checks below say where.</li>\n");
  }
  if (signature != nullptr && signature->check.status != SignatureStatus::Valid) {
    page.raw("<li>The manifest's signature is not valid (<strong>")
        .raw(status_name(signature->check.status))
        .raw("</strong>): ")
        .evidence(signature->check.reason)
        .raw("</li>\n");
  }
  // Duplicate names are a reason for failure only in a strict run. Otherwise they leave the
  // verdict alone and appear just in the note that write_duplicate_names adds after the checks.
  if (outcome.strict_names && gives_names_twice(found)) {
    page.raw("<li>The evidence gives a member name twice in one object, and the run was asked to fail such a "
             "set (<code>--strict</code>): what was verified is not certainly what every reader reads.</li>\n");
  }
  page.raw("</ul>\n");
}

// The set's files, for download: where the page is served beside them.
void write_links(Page& page, const std::vector<PageLink>& links) {
  if (links.empty()) return;
  page.raw("<h2>Files</h2>\n<ul id=\"files\">\n");
  for (const PageLink& link : links) {
    page.raw("<li><a href=\"");
    // The address is escaped but neither clipped nor passed through display_text, because either
    // could change where the link leads. The label is only shown, so it takes the usual path for
    // evidence.
    append_html_escaped(link.href, page.text());
    page.raw("\">").evidence(link.label).raw("</a></li>\n");
  }
  page.raw("</ul>\n");
}

void write_signature(Page& page, const SetSignature& signature) {
  const SignatureCheck& check = signature.check;
  // Adds a row and no table of its own, so it must be called while the table of write_paths is
  // still open.
  page.pair("Signature", [&](Page& p) {
    p.raw("<strong id=\"signature\">").raw(status_name(check.status)).raw("</strong>: ").evidence(check.reason);
    if (check.status == SignatureStatus::Valid) {
      p.raw("; the allowed signers list the key for ");
      principals(p, check);
    }
    // An empty fingerprint means there is no key to show, so the key type is left out with it.
    if (!check.fingerprint.empty()) p.raw("<br>Key: ").evidence(check.key_type).raw(" ").code(check.fingerprint);
    p.raw("<br>Namespace: ").code(signature.namespace_name);
  });
}

void write_paths(Page& page, const SetOutcome& outcome) {
  // Null when the evidence could not be read or the batch line was unusable. The paths are still
  // shown then, but without an entry count.
  const Verification* found = std::get_if<Verification>(&outcome.found);
  page.raw("<table class=\"pairs\" id=\"paths\">\n");
  page.pair("Manifest", [&](Page& p) { p.code(outcome.paths.manifest); });
  page.pair("Log", [&](Page& p) {
    p.code(outcome.paths.log);
    if (found != nullptr) p.raw(" (" + count_text(found->log.entry_count) + " entries)");
  });
  page.pair("Asset", [&](Page& p) { p.code(outcome.paths.asset); });
  if (outcome.signature) write_signature(page, *outcome.signature);
  page.raw("</table>\n");
}

// The two sides of a check, as its row explains a failure.
void write_declared(Page& page, const CheckRow& row, const CheckInputs& in) {
  // Every case returns and there is no default, so a compiler that checks switches over enums can
  // point out a new Explanation that lacks a case. write_computed has the same shape and needs the
  // same addition.
  switch (row.explanation) {
    case Explanation::DeclaredText:
    case Explanation::ChainHead: page.code(row.declared(in)); return;
    case Explanation::ChainBreak: page.raw("links from the chain root ").code(in.claims.chain_root); return;
    case Explanation::AiFlag:
      page.raw("AI in the creation path: ");
      // The claim is held as JSON text, so empty can stand for a missing member without being
      // confused with a value: the boolean appears as false, while a string of the same letters
      // keeps its quotes.
      if (in.claims.ai_in_creation_path.empty()) {
        page.raw("(absent)");
      } else {
        page.code(in.claims.ai_in_creation_path);
      }
      return;
    case Explanation::EntryCount: page.raw(count_text(in.claims.total_actions) + " actions"); return;
  }
}

void write_chain_break(Page& page, const LogFindings& log) {
  page.raw("<span id=\"break\">the chain breaks at ");
  // Zero stands for no known line number, so the text then starts with the entry alone.
  if (log.break_line != 0) page.raw("line " + count_text(log.break_line) + ", ");
  page.raw("entry " + count_text(log.break_entry) + ", ");
  if (log.break_id.empty()) {
    page.raw("an entry without a text id");
  } else {
    page.raw("id ").code(log.break_id);
  }
  page.raw("</span>: it records ");
  if (log.break_recorded.empty()) {
    page.raw("no link");
  } else {
    page.code(log.break_recorded);
  }
  // last_link is read here as the link computed at the entry that breaks the chain. That reading
  // holds only for a broken chain, which is why write_computed tests chain_intact first.
  page.raw("; the link computed there is ").code(log.last_link);
}

void write_computed(Page& page, const CheckRow& row, const CheckInputs& in) {
  switch (row.explanation) {
    case Explanation::DeclaredText:
    case Explanation::ChainHead: page.code(row.computed(in)); return;
    case Explanation::ChainBreak:
      if (in.log.chain_intact) {
        page.raw("every entry's link follows from the one before");
      } else {
        write_chain_break(page, in.log);
      }
      return;
    case Explanation::AiFlag: page.raw("passes only for the boolean <code>false</code>"); return;
    case Explanation::EntryCount: page.raw(count_text(in.log.entry_count) + " entries in the log"); return;
  }
}

void write_checks(Page& page, const Verification& found) {
  // One set of inputs serves both columns, so the declared and the computed side of a row come
  // from the same verification.
  const CheckInputs inputs{found.claims, found.log, found.asset_hash};
  page.raw("<h2>The six checks</h2>\n<table class=\"checks\" id=\"checks\">\n")
      .raw("<tr><th>Check</th><th>Result</th><th>Declared by the manifest</th><th>Computed from the files</th></tr>\n");
  for (const CheckRow& row : kCheckTable) {
    const bool passed = found.checks.*row.result;
    // The class attribute opened at the end of this line is closed by the text chosen on the next
    // one, which carries the quote, the bracket and the word together. The row's name is written
    // unescaped into the id, so it must stay a plain word.
    page.raw("<tr id=\"check-").raw(row.name).raw("\"><td><code>").raw(row.name).raw("</code></td><td class=\"")
        .raw(passed ? "result-pass\">PASS" : "result-fail\">FAIL")
        .raw("</td><td>");
    write_declared(page, row, inputs);
    page.raw("</td><td>");
    write_computed(page, row, inputs);
    page.raw("</td></tr>\n");
  }
  page.raw("</table>\n");
}

// Names given twice: the verification kept the last of each, as every check
// does; a reader that keeps the first reads other evidence than was verified.
void write_duplicate_names(Page& page, const SetOutcome& outcome, const Verification& found) {
  // The manifest and the log are reported separately below, since either may be free of duplicates
  // while the other has some.
  if (!gives_names_twice(found)) return;
  page.raw("<p class=\"note\" id=\"duplicate-names\"><strong>Names given twice.</strong> ");
  const std::vector<std::string>& names = found.manifest_duplicate_names;
  if (!names.empty()) {
    page.raw("The manifest gives ");
    // With 13 names, the first ten are listed and the text goes on with "and 3 more". Each is also
    // cut to kListedTextBytes, so neither many names nor long ones can swell the note.
    for (std::size_t i = 0; i < names.size() && i < kListedDuplicates; ++i) {
      if (i != 0) page.raw(", ");
      page.raw("<code>");
      append_evidence_text(names[i], page.text(), kListedTextBytes);
      page.raw("</code>");
    }
    if (names.size() > kListedDuplicates) page.raw(" and " + count_text(names.size() - kListedDuplicates) + " more");
    page.raw(" twice. ");
  }
  const DuplicateNameLines& lines = found.log.duplicate_names;
  if (lines.count != 0) {
    page.raw(count_text(lines.count) + (lines.count == 1 ? " log line gives" : " log lines give") +
             " a member name twice (" + (lines.first.size() == 1 ? "line" : "lines"));
    for (std::size_t i = 0; i < lines.first.size(); ++i) page.raw((i == 0 ? " " : ", ") + count_text(lines.first[i]));
    page.raw(lines.count > lines.first.size() ? ", ...). " : "). ");
  }
  page.raw("The last of each was verified; a reader that keeps the first reads other evidence.");
  if (outcome.strict_names) page.raw(" The run was asked to fail such a set (<code>--strict</code>).");
  page.raw("</p>\n");
}

void write_summary(Page& page, const Verification& found) {
  const ManifestClaims& claims = found.claims;
  page.raw("<h2>Summary</h2>\n<table class=\"pairs\" id=\"summary\">\n");
  // This is the number of entries found in the log. The total the manifest declares stands in the
  // checks table, in the row that compares the two.
  page.pair("Actions", [&](Page& p) { p.raw(count_text(found.log.entry_count)); });
  page.pair("Stations (declared)", [&](Page& p) {
    for (std::size_t i = 0; i < claims.stations.size() && i < kListedStations; ++i) {
      if (i != 0) p.raw(", ");
      p.raw("<code>");
      append_evidence_text(claims.stations[i], p.text(), kListedTextBytes);
      p.raw("</code>");
    }
    // For 60 declared stations, the loop above writes 50 and this adds "and 10 more (60 stations
    // declared)".
    if (claims.stations.size() > kListedStations) {
      p.raw(" and " + count_text(claims.stations.size() - kListedStations) + " more (" +
            count_text(claims.stations.size()) + " stations declared)");
    }
    if (claims.stations.empty()) p.raw("(none)");
  });
  page.pair("Duration (declared)", [&](Page& p) {
    p.raw(duration_text(claims.duration_seconds) + " (" + count_text(claims.duration_seconds) + " s)");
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
  // Both are empty when no timestamp could be read. The span below tests only earliest before it
  // reads both, so the profile must set the two together.
  const std::optional<Instant> earliest = profile.earliest();
  const std::optional<Instant> latest = profile.latest();
  const auto time = [](std::optional<Instant> instant) {
    // The inner lambda is returned and runs later, inside pair, so it has to capture the instant
    // by value: a reference to the parameter would dangle by then.
    return [instant](Page& p) { p.raw(instant ? utc_text(*instant) : "(no readable timestamp)"); };
  };
  page.pair("First timestamp", time(earliest));
  page.pair("Last timestamp", time(latest));
  page.pair("Span", [&](Page& p) {
    p.raw(earliest ? span_text(*earliest, *latest) : "(none)");
    if (found) p.raw(" from first to last; the manifest declares " + duration_text(found->claims.duration_seconds));
  });
  page.pair("Sittings", [&](Page& p) {
    // Whole-number division: the text is exact only while the gap constant is a multiple of 60
    // seconds.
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
  // The caption takes its axis and bin width from this timeline, while the drawing is made from
  // the profile itself. Both describe the same bars as long as the profile does not change in
  // between.
  const Timeline timeline = profile.timeline();
  page.raw("<h3>Timeline</h3>\n");
  append_timeline_svg(profile, break_entry, page.text());
  std::string caption = "One lane per station, in order of first use; a bar's height is the number of actions "
                        "that fell in its stretch of ";
  // The unit of bin_width depends on the axis: a duration in seconds on the time axis, a number of
  // entries on the other. Formatting it before testing the axis would give a wrong caption.
  if (timeline.axis == TimelineAxis::Time) {
    caption += duration_text(timeline.bin_width) + " (times in UTC). Shaded stretches had no action.";
  } else {
    caption += count_text(timeline.bin_width) +
               " entries. No timestamp could be read, so the axis counts entries instead of time.";
  }
  page.raw("<p class=\"note\">").raw(caption);
  // Entries without a readable timestamp are missing only from a time axis. When the axis counts
  // entries, each has a place by its position, so the sentence is not needed.
  if (timeline.axis == TimelineAxis::Time && profile.unreadable_timestamps() != 0) {
    page.raw(" " + count_text(profile.unreadable_timestamps()) +
             " entries have no readable timestamp and are not on this timeline.");
  }
  // On a time axis a break can be placed only if the profile recorded a time for that very entry.
  // The sentence appears when the profile's break entry is a different one or has no time, so that
  // a missing mark is not taken for an intact chain.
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
  // Stays empty for an intact chain, so that the log's break_entry is never read as a break when
  // there was none.
  std::optional<std::uint64_t> break_entry;
  if (found && !found->log.chain_intact) break_entry = found->log.break_entry;
  write_timeline(page, profile, break_entry);
  page.raw("<h3>Stations</h3>\n");
  append_stations_svg(profile.stations(), page.text());
  // Both figures come from the constants of WorkProfile, so the explanation follows when they
  // change. The minutes are a whole-number division, as for the sittings above.
  page.raw("<p class=\"note\">Active time: for each action with a readable timestamp, the time until the next "
           "such action in the log, at any station, counted up to " +
           std::to_string(WorkProfile::kActiveCapSeconds / 60) +
           " minutes. Stations beyond the first " + std::to_string(WorkProfile::kNamedStations) +
           " are counted together as other stations.</p>\n");
}

}  // namespace

std::string html_page(const SetOutcome& outcome, const WorkProfile& profile, const std::vector<PageLink>& links) {
  Page page;
  // Worked out once from the outcome, so the title and the verdict section cannot disagree.
  const Verdict verdict = verdict_of(outcome);
  write_head(page, verdict_words(verdict).word, outcome.paths);
  write_verdict(page, outcome, verdict);
  write_links(page, links);
  write_paths(page, outcome);
  const Verification* found = std::get_if<Verification>(&outcome.found);
  // write_checks and the two calls after it take a reference to the Verification, so this test
  // must come before the pointer is dereferenced.
  if (found != nullptr) {
    write_checks(page, *found);
    write_duplicate_names(page, outcome, *found);
    write_summary(page, *found);
  }
  // Unreadable evidence has no profile to show: the log was not read, or read only in part.
  if (found != nullptr && profile.entries() != 0) write_profile(page, profile, found);
  page.raw("</body>\n</html>\n");
  // text() returns a reference to the page's member, so a plain return would copy the whole page.
  // The move leaves the buffer unspecified, which does no harm because the page ends here.
  return std::move(page.text());
}

}  // namespace talvane::report
