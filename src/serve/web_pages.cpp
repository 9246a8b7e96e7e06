/*
 * Builds the web view's pages as strings: each page function starts with write_head, appends its
 * body through small writers and closes with write_tail. Texts from requests and records are
 * escaped as they are appended, while fixed wording, styles and verdict words go in as they are.
 * The list page is drawn wholly from the ListView it is given, and no state is kept between calls.
 * The forms written here must use the field names that the request handling reads.
 */
#include "serve/web_pages.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/html_escape.hpp"
#include "report/page_figures.hpp"
#include "report/page_style.hpp"
#include "report/verdict_words.hpp"
#include "serve/percent_encode.hpp"
#include "serve/web_style.hpp"

namespace talvane::serve {

namespace {

using report::append_evidence_text;
using report::append_html_escaped;

// A text in a cell of the list is shown to this many bytes: a page of a
// hundred rows stays small however long each name or station list is.
constexpr std::size_t kCellTextBytes = 200;
// A filter value echoed into its input, to this many bytes.
constexpr std::size_t kEchoedTextBytes = 1024;
// The three UTF-8 bytes of U+2014, which read correctly because write_head declares that charset.
constexpr std::string_view kEmDash = "\xE2\x80\x94";

// Said wherever the list's verdicts are read, as on every surface of the product.
constexpr std::string_view kVerifiedMeans =
    "VERIFIED means the three files agree with each other: not who made them, nor that what they claim is "
    "true. Only a signature by a key the service trusts binds the files to its holder, and even then what "
    "they claim is that person's word.";

// `title_html` is already escaped.
void write_head(std::string& out, std::string_view title_html) {
  // Browsers look for the charset in the first 1024 bytes, so it stands ahead of the policy, the
  // title and the styles.
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // A policy given in a meta element does not apply to what precedes it, so it is written before
  // the styles and the body.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  out += kWebPagePolicy;
  out += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  out += title_html;
  out += "</title>\n<style>";
  out += report::kPageStyle;
  out += kWebStyle;
  out += "</style>\n</head>\n<body>\n";
}

void write_tail(std::string& out) { out += "</body>\n</html>\n"; }

// The hidden field every form that changes anything carries.
void write_csrf_field(std::string& out, std::string_view csrf_token) {
  out += "<input type=\"hidden\" name=\"csrf\" value=\"";
  append_html_escaped(csrf_token, out);
  out += "\">\n";
}

// The verification a set's verdict is taken from: the latest asked for, else the one at upload.
[[nodiscard]] const store::VerificationRecord& current(const store::SetRecord& set) noexcept {
  return set.latest ? *set.latest : set.first;
}

// The words of a stored verdict name, or nothing for a name the table does not have.
[[nodiscard]] const report::VerdictWords* words_named(std::string_view name) noexcept {
  for (const report::VerdictWords& words : report::kVerdictWords) {
    if (words.name == name) return &words;
  }
  // Null sends write_verdict_cell to its fallback, which shows the stored name itself.
  return nullptr;
}

// A cell of record text, or an em dash when it is empty.
void write_text_cell(std::string& out, std::string_view text) {
  out += "<td>";
  if (text.empty()) {
    out += kEmDash;
  } else {
    append_evidence_text(text, out, kCellTextBytes);
  }
  out += "</td>";
}

void write_verdict_cell(std::string& out, std::string_view verdict) {
  // A name found in the table is written from the table's own entry, so it can serve unescaped as
  // a class beside its display word. A name not found is record text and takes the escaped,
  // shortened path below.
  if (const report::VerdictWords* words = words_named(verdict)) {
    out += "<td class=\"verdict ";
    out += words->name;
    out += "\">";
    out += words->word;
    out += "</td>";
    return;
  }
  write_text_cell(out, verdict);
}

void write_signers_cell(std::string& out, const std::vector<std::string>& signers) {
  out += "<td>";
  if (signers.empty()) out += kEmDash;
  for (std::size_t i = 0; i < signers.size(); ++i) {
    if (i != 0) out += ", ";
    // Each signer gets its own code element, so a comma inside a name is not mistaken for the
    // separator. An empty list skips the loop and leaves just the dash.
    out += "<code>";
    append_evidence_text(signers[i], out, kCellTextBytes);
    out += "</code>";
  }
  out += "</td>";
}

void write_set_row(std::string& out, const store::SetRecord& set) {
  // Picked once for the whole row, so the verdict, signers, stations and entry count all come from
  // the same verification and a later one is not mixed with the first. The received time and the
  // asset name belong to the set.
  const store::VerificationRecord& verification = current(set);
  out += "<tr><td><a href=\"/sets/";
  // Percent-encoding fits the id into one segment of the path; the escaping after it is for the
  // attribute that holds the link.
  append_html_escaped(percent_encoded(set.id), out);
  out += "\">";
  append_evidence_text(set.received, out, kCellTextBytes);
  out += "</a></td>";
  write_verdict_cell(out, verification.verdict);
  write_signers_cell(out, verification.signers);
  write_text_cell(out, verification.stations);
  // An unreadable set's log was not read through: it has no count to show.
  if (verification.verdict == report::verdict_words(report::Verdict::Unreadable).name) {
    write_text_cell(out, {});
  } else {
    out += "<td>" + report::count_text(verification.entries) + "</td>";
  }
  write_text_cell(out, set.files.asset.name);
  out += "</tr>\n";
}

void write_signed_in_bar(std::string& out, const ListView& view) {
  out += "<div class=\"bar\">\n<p>Signed in as <strong id=\"signed-in-as\">";
  append_evidence_text(view.signed_in_as, out, kCellTextBytes);
  out += "</strong>: ";
  // The role chooses the sentence and nothing else: the rows are whatever the caller put in
  // view.sets, so the two must agree.
  out += view.role == store::Role::Review ? "every set received is listed."
                                          : "the sets this token uploaded are listed.";
  // Signing out changes state, so it is a posted form carrying the token; a plain link would send
  // a GET without it.
  out += "</p>\n<form method=\"post\" action=\"/logout\" id=\"sign-out\">\n";
  write_csrf_field(out, view.csrf_token);
  out += "<button type=\"submit\">Sign out</button>\n</form>\n</div>\n";
}

void write_filter_form(std::string& out, const ListFilter& filter) {
  // Sent with GET, so the filter becomes part of the address and can be reloaded or bookmarked; it
  // changes nothing and carries no token. The option with an empty value stands for no verdict
  // filter.
  out += "<form class=\"fields\" method=\"get\" action=\"/\" id=\"filter\">\n"
         "<label>Verdict <select name=\"verdict\">\n<option value=\"\">any</option>\n";
  for (const report::VerdictWords& words : report::kVerdictWords) {
    out += "<option value=\"";
    out += words.name;
    // Both strings close the quote opened for the value, and the matching one also marks the
    // option as selected. When no name matches, no option is marked and the browser shows the
    // first, which is any.
    out += filter.verdict == words.name ? "\" selected>" : "\">";
    out += words.word;
    out += "</option>\n";
  }
  out += "</select></label>\n<label>Signer <input type=\"text\" name=\"signer\" value=\"";
  append_evidence_text(filter.signer, out, kEchoedTextBytes);
  out += "\"></label>\n<button type=\"submit\">Filter</button>\n</form>\n";
}

void write_sets_table(std::string& out, const ListView& view) {
  if (view.sets.empty()) {
    out += "<p id=\"no-sets\">No set ";
    // An empty result under a filter does not mean that no sets are kept, so the two cases are
    // worded apart.
    out += view.filter.verdict.empty() && view.filter.signer.empty() ? "here yet." : "matches the filter.";
    out += "</p>\n";
    return;
  }
  out += "<table class=\"sets\" id=\"sets\">\n<tr><th>Received</th><th>Verdict</th><th>Signer</th><th>Stations</th>"
         "<th>Entries</th><th>Asset</th></tr>\n";
  // Rows appear in the order of view.sets; nothing is sorted here.
  for (const store::SetRecord& set : view.sets) write_set_row(out, set);
  out += "</table>\n";
}

// The next page keeps the filter: every value percent-encoded, the URL then escaped for its attribute.
void write_next_link(std::string& out, const ListView& view) {
  if (!view.next) return;
  // The names verdict and signer are those of the filter form, so both requests are read alike.
  // Encoding each value keeps it inside its own parameter: a signer a&b is sent as a%26b and does
  // not begin a new one. The separators themselves are then escaped with the rest of the address.
  const std::string href = "/?after=" + percent_encoded(*view.next) + "&verdict=" +
                           percent_encoded(view.filter.verdict) + "&signer=" + percent_encoded(view.filter.signer);
  out += "<p class=\"paging\"><a href=\"";
  append_html_escaped(href, out);
  out += "\" rel=\"next\" id=\"next\">Next page</a></p>\n";
}

void write_upload_form(std::string& out, std::string_view csrf_token) {
  out += "<h2>Upload a set</h2>\n"
         "<form class=\"fields\" method=\"post\" action=\"/sets\" enctype=\"multipart/form-data\" id=\"upload\">\n";
  // First in the form, so that it arrives before any file does.
  write_csrf_field(out, csrf_token);
  // The file inputs carry the names in kFileParts, and identity and csrf are the texts that
  // receive_upload takes with TextParts::IdentityAndCsrf. A field under another name would have
  // the whole upload refused, so a change here needs the same change there.
  out += "<label>Manifest <input type=\"file\" name=\"manifest\" required></label>\n"
         "<label>Action log <input type=\"file\" name=\"log\" required></label>\n"
         "<label>Asset <input type=\"file\" name=\"asset\" required></label>\n"
         "<label>Signature (optional) <input type=\"file\" name=\"signature\"></label>\n"
         "<label>Identity (optional) <input type=\"text\" name=\"identity\"></label>\n"
         "<button type=\"submit\">Upload and verify</button>\n</form>\n"
         "<p class=\"note\">The set is verified as it arrives; its page follows. The identity, when given, is "
         "the signer its signature must be made by.</p>\n";
}

}  // namespace

std::string sign_in_page(std::string_view problem) {
  std::string out;
  write_head(out, "Sign in");
  out += "<h1>Sign in</h1>\n";
  // On a first visit there is no problem to tell, and the paragraph is left out rather than shown
  // empty.
  if (!problem.empty()) {
    out += "<p class=\"problem\" id=\"problem\">";
    append_evidence_text(problem, out);
    out += "</p>\n";
  }
  out += "<form class=\"fields\" method=\"post\" action=\"/login\" id=\"sign-in\">\n"
         "<label>Token <input type=\"password\" name=\"token\" autocomplete=\"off\" required></label>\n"
         "<button type=\"submit\">Sign in</button>\n</form>\n"
         "<p class=\"note\">A token is made on the service's machine with <code>talvane serve token add</code>.</p>\n";
  write_tail(out);
  return out;
}

std::string sets_page(const ListView& view) {
  std::string out;
  write_head(out, "Evidence sets");
  // Each writer appends at the end of the string, so the order of these calls is the order on the
  // page.
  write_signed_in_bar(out, view);
  out += "<h1>Evidence sets</h1>\n<p class=\"note\" id=\"meaning\">";
  out += kVerifiedMeans;
  out += "</p>\n";
  write_filter_form(out, view.filter);
  write_sets_table(out, view);
  write_next_link(out, view);
  write_upload_form(out, view.csrf_token);
  write_tail(out);
  return out;
}

std::string problem_page(int status, std::string_view title, std::string_view detail) {
  // The title is escaped once, here, because the heading is used twice below: write_head takes
  // text that is already escaped, and the h1 repeats it as it is. Escaping it again would show the
  // entities to the reader. Status 404 with the title Not Found gives 404 Not Found in both
  // places.
  std::string heading = std::to_string(status) + " ";
  append_evidence_text(title, heading);
  std::string out;
  write_head(out, heading);
  out += "<h1>";
  out += heading;
  out += "</h1>\n<p class=\"problem\" id=\"problem\">";
  append_evidence_text(detail, out);
  out += "</p>\n<p><a href=\"/\">Back to the list of sets</a></p>\n";
  write_tail(out);
  return out;
}

}  // namespace talvane::serve
