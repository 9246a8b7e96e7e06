// The web view's pages: every text from a record or a request lands as text
// wherever it is placed (element text, an attribute, a link); the forms that
// change anything carry the session's CSRF token; the filter comes back as it
// was sent and the next page keeps it; a set's verdict is its current one.
//
// The checks read the markup without parsing it: a hostile text may add no
// '<', '>', '"' or '\'' to a page (counted against the same page with a
// harmless text in its place), and its raw dangerous bytes never appear.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/web_pages.hpp"

namespace {

using talvane::serve::ListView;
using talvane::store::Role;
using talvane::store::SetRecord;
using talvane::store::VerificationRecord;

// The verdict and signers are the caller's and the rest is fixed. 1234 entries are enough for a
// page to need its thousands separator, and an empty `signers` gives the row that shows a dash.
VerificationRecord verification(std::string verdict, std::vector<std::string> signers = {}) {
  VerificationRecord v;
  v.at = "2026-12-18T09:30:01Z";
  v.verdict = std::move(verdict);
  v.signers = std::move(signers);
  v.entries = 1234;
  v.stations = "easel, desk";
  return v;
}

// `latest` stays unset, so `first` is the set's current verification until a test sets a later
// one. A test that changes `first` can therefore expect to see the change in the row.
SetRecord set_record(std::string id) {
  SetRecord set;
  set.id = std::move(id);
  set.received = "2026-12-18T09:30:00.123Z";
  set.submitted_by = "intake";
  set.files.asset.name = "sprite.png";
  set.identity = "ann@example.org";
  set.first = verification("verified", {"ann@example.org"});
  return set;
}

// The starting point the tests change from. It has two sets, so `sets[0]` can be changed, and a
// `next` cursor, so the page has a next link for the filter and cursor to land in. The CSRF token
// is letters and digits alone, so escaping leaves it as it is and a test can search for it
// literally.
ListView list_view() {
  ListView view;
  view.signed_in_as = "reviewer";
  view.role = Role::Review;
  view.csrf_token = "Zm9vYmFyYmF6cXV4MTIzNA";
  view.sets = {set_record("AAAAAAAAAAAAAAAAAAAAAA"), set_record("BBBBBBBBBBBBBBBBBBBBBB")};
  view.next = "cursor-1";
  return view;
}

std::size_t count(std::string_view page, char c) { return static_cast<std::size_t>(std::ranges::count(page, c)); }

// The part of `page` from the form that opens with `start` to its end.
std::string form_of(const std::string& page, std::string_view start) {
  // The result leaves out the closing tag and is empty when the form is missing or never closed.
  // An empty result fails a check that something is present but passes a check that something is
  // absent, so a caller making the second kind must first assert that it got a form.
  const std::size_t from = page.find(start);
  if (from == std::string::npos) return {};
  const std::size_t to = page.find("</form>", from);
  return to == std::string::npos ? std::string{} : page.substr(from, to - from);
}

// Texts that try to become markup, break out of an attribute, reorder what
// follows them or are not UTF-8.
struct Hostile {
  const char* description;
  // A std::string rather than a C string, because one of the texts holds a NUL in its middle.
  std::string text;
};
// The override is U+202E in UTF-8; its last escape ends at the "g", which is no hex digit. 0xFF
// and 0xFE occur nowhere in UTF-8, and 0xC3 opens a two-byte sequence that never ends. The last
// text gives its length, 5, because a plain literal would stop at the NUL after three bytes.
const std::vector<Hostile> kHostileTexts = {
    {"a script element", "<script>alert(1)</script>"},
    {"an attribute break-out", "\"><img src=x onerror=alert(1)>"},
    {"a single-quoted break-out", "' onmouseover='alert(1)"},
    {"a raw-text element's end", "</textarea></title></style><b>"},
    {"a right-to-left override", "\xE2\x80\xAEgnp.exe"},
    {"bytes that are not UTF-8", "\xFF\xFE\xC3"},
    {"a line break and a NUL", std::string("a\nb\0c", 5)},
};

// A place a text can land: how to put it there and how to write the page.
struct Place {
  const char* description;
  // Gives the whole page, so that two calls with different texts differ by nothing but what the
  // text caused.
  std::function<std::string(const std::string& text)> page;
  // A value the browser must send back exactly (the CSRF token, which the
  // service made itself) is escaped for its attribute only, not shown in
  // display form; every other text is both.
  bool sent_back_exactly = false;
};

// Each call starts from a fresh view, so a text put in one place cannot linger into the page of
// another.
std::string list_page_with(const std::function<void(ListView&)>& change) {
  ListView view = list_view();
  change(view);
  return talvane::serve::sets_page(view);
}

// The texts for a set go into the first row, whose `latest` is unset, so its `first` is what the
// row shows. The hostile signer comes second, after "ann", so the joining of several signers is
// covered too.
const std::vector<Place> kPlaces = {
    {"signed-in name", [](const std::string& t) { return list_page_with([&](ListView& v) { v.signed_in_as = t; }); }},
    {"CSRF token", [](const std::string& t) { return list_page_with([&](ListView& v) { v.csrf_token = t; }); },
     true},
    {"filter's signer", [](const std::string& t) { return list_page_with([&](ListView& v) { v.filter.signer = t; }); }},
    {"filter's verdict", [](const std::string& t) { return list_page_with([&](ListView& v) { v.filter.verdict = t; }); }},
    {"next cursor", [](const std::string& t) { return list_page_with([&](ListView& v) { v.next = t; }); }},
    {"set id", [](const std::string& t) { return list_page_with([&](ListView& v) { v.sets[0].id = t; }); }},
    {"received", [](const std::string& t) { return list_page_with([&](ListView& v) { v.sets[0].received = t; }); }},
    {"asset name", [](const std::string& t) { return list_page_with([&](ListView& v) { v.sets[0].files.asset.name = t; }); }},
    {"signer", [](const std::string& t) { return list_page_with([&](ListView& v) { v.sets[0].first.signers = {"ann", t}; }); }},
    {"stations", [](const std::string& t) { return list_page_with([&](ListView& v) { v.sets[0].first.stations = t; }); }},
    {"a stored verdict of no known name",
     [](const std::string& t) { return list_page_with([&](ListView& v) { v.sets[0].first.verdict = t; }); }},
    {"sign-in problem", [](const std::string& t) { return talvane::serve::sign_in_page(t); }},
    {"problem title", [](const std::string& t) { return talvane::serve::problem_page(400, t, "detail"); }},
    {"problem detail", [](const std::string& t) { return talvane::serve::problem_page(400, "Bad request", t); }},
};

TEST(WebPages, EveryTextLandsAsTextWhereverItIsPlaced) {
  for (const Place& place : kPlaces) {
    // Pages have quotes and angle brackets of their own, so the counts are compared with this page
    // rather than with zero.
    const std::string harmless = place.page("plain");
    for (const Hostile& hostile : kHostileTexts) {
      const std::string page = place.page(hostile.text);
      const std::string where = std::string(place.description) + ", " + hostile.description;
      // Put in raw, "<script>alert(1)</script>" would add two '<' and two '>', and the
      // single-quoted break-out two '\''. Equal counts mean that none of the text's own marks
      // reached the page.
      for (const char c : {'<', '>', '"', '\''}) {
        EXPECT_EQ(count(page, c), count(harmless, c)) << where << ": a '" << c << "' came through";
      }
      if (place.sent_back_exactly) continue;
      // The whole three-byte sequence is searched for, since pages rightly hold other characters
      // that begin with E2 80, such as the dash and the narrow space in the rows.
      EXPECT_EQ(page.find("\xE2\x80\xAE"), std::string::npos) << where << ": the override came through";
      EXPECT_EQ(page.find('\xFF'), std::string::npos) << where << ": a byte that is not UTF-8 came through";
      // A char is searched for here because the literal "\0" would be taken as an empty string,
      // which is found in any page.
      EXPECT_EQ(page.find('\0'), std::string::npos) << where << ": a NUL came through";
    }
  }
}

// Where the text is shown, it is shown escaped; where it is part of a link, percent-encoded.
TEST(WebPages, AScriptElementIsShownEscapedOrPercentEncoded) {
  const std::string script = "<script>x</script>";
  for (const Place& place : kPlaces) {
    const std::string page = place.page(script);
    const std::string_view description = place.description;
    // These three land in a link's address and not in visible text. The filter's signer also goes
    // into the next link, but the form echoes it as well, so its escaped form is there to be
    // found.
    const bool in_link = description == "set id" || description == "next cursor" || description == "filter's verdict";
    if (description == "filter's verdict") {
      // Not echoed into the form: only a known verdict is selected there.
      EXPECT_EQ(page.find(" selected>"), std::string::npos);
    }
    EXPECT_NE(page.find(in_link ? "%3Cscript%3Ex%3C%2Fscript%3E" : "&lt;script&gt;x&lt;/script&gt;"), std::string::npos)
        << description;
  }
}

TEST(WebPages, PagesCarryTheirPolicyAndNoScript) {
  for (const std::string& page : {talvane::serve::sets_page(list_view()), talvane::serve::sign_in_page("no"),
                                  talvane::serve::problem_page(404, "Not found", "none")}) {
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(page.find("form-action 'self'"), std::string::npos);
    // The tag is left open so that a script element with attributes would be found too.
    EXPECT_EQ(page.find("<script"), std::string::npos);
  }
}

TEST(WebPages, FormsThatChangeAnythingCarryTheCsrfToken) {
  const std::string page = talvane::serve::sets_page(list_view());
  // The searches compare exact markup, so a change in the order or spacing of attributes in the
  // page needs the same change here.
  const std::string field = "<input type=\"hidden\" name=\"csrf\" value=\"Zm9vYmFyYmF6cXV4MTIzNA\">";

  const std::string sign_out = form_of(page, "<form method=\"post\" action=\"/logout\"");
  EXPECT_NE(sign_out.find(field), std::string::npos) << sign_out;

  // A browser sends the parts of a multipart form in the order of its fields, so the place of the
  // hidden field decides when the service sees the token.
  const std::string upload = form_of(page, "<form class=\"fields\" method=\"post\" action=\"/sets\" "
                                           "enctype=\"multipart/form-data\"");
  EXPECT_NE(upload.find(field), std::string::npos) << upload;
  // Before the files, so that a refusal comes before any file is received.
  EXPECT_LT(upload.find(field), upload.find("type=\"file\""));
  // Each text ends with the tag's '>', so this also pins which fields are optional: adding
  // `required` to the signature or the identity would fail the test.
  for (const char* input : {"<input type=\"file\" name=\"manifest\" required>", "<input type=\"file\" name=\"log\" required>",
                            "<input type=\"file\" name=\"asset\" required>", "<input type=\"file\" name=\"signature\">",
                            "<input type=\"text\" name=\"identity\">"}) {
    EXPECT_NE(upload.find(input), std::string::npos) << input;
  }

  // The filter changes nothing: a GET form, no token in its URL.
  const std::string filter = form_of(page, "<form class=\"fields\" method=\"get\" action=\"/\"");
  // Without this, a form that was not found would pass the next check, as an empty text holds no
  // "csrf".
  ASSERT_FALSE(filter.empty());
  EXPECT_EQ(filter.find("csrf"), std::string::npos);
}

TEST(WebPages, SignInPostsOnePasswordField) {
  const std::string page = talvane::serve::sign_in_page({});
  const std::string form = form_of(page, "<form class=\"fields\" method=\"post\" action=\"/login\"");
  EXPECT_NE(form.find("<input type=\"password\" name=\"token\" autocomplete=\"off\" required>"), std::string::npos)
      << form;
  // The first and last match being the same means exactly one. Two failed searches would be equal
  // as well, but the check before this one has already found an input.
  EXPECT_EQ(form.find("<input"), form.rfind("<input")) << "one field alone: " << form;
  EXPECT_EQ(page.find("class=\"problem\""), std::string::npos) << "no problem given, none shown";
  EXPECT_NE(talvane::serve::sign_in_page("That token is not valid.").find("That token is not valid."), std::string::npos);
}

TEST(WebPages, TheFilterIsEchoedAndTheNextPageKeepsIt) {
  ListView view = list_view();
  view.filter.verdict = "failed";
  view.filter.signer = "Ann \"the\" Lee & co";
  // Each of these marks has a meaning in a query: a raw '&' would start a new parameter and a raw
  // '+' may be read as a space. Encoded, the cursor becomes c%2F1%2B2%3D3%26x.
  view.next = "c/1+2=3&x";
  const std::string page = talvane::serve::sets_page(view);
  EXPECT_NE(page.find("<option value=\"failed\" selected>FAILED</option>"), std::string::npos);
  EXPECT_EQ(page.find(" selected>"), page.rfind(" selected>")) << "one option selected";
  EXPECT_NE(page.find("name=\"signer\" value=\"Ann &quot;the&quot; Lee &amp; co\""), std::string::npos);
  // Two layers of encoding meet here: the values are percent-encoded, then the '&' between
  // parameters is written as &amp; because the address sits in an attribute.
  EXPECT_NE(page.find("<a href=\"/?after=c%2F1%2B2%3D3%26x&amp;verdict=failed&amp;"
                      "signer=Ann%20%22the%22%20Lee%20%26%20co\" rel=\"next\""),
            std::string::npos);

  view.next.reset();
  EXPECT_EQ(talvane::serve::sets_page(view).find("rel=\"next\""), std::string::npos) << "the last page links no further";
}

TEST(WebPages, EachRowShowsItsCurrentVerification) {
  struct Case {
    const char* description;
    VerificationRecord first;
    // Left empty when the upload's own verification is the current one.
    std::optional<VerificationRecord> latest;
    const char* verdict_cell;
    const char* signer_cell;
    const char* entries_cell;
  };
  // The separator in 1234 is U+202F, a narrow no-break space. Its literal is split before "234"
  // because a hex escape takes in every hex digit that follows. The second case has a first signer
  // and no later one and expects a dash, so signers are not carried over from the first
  // verification. The unreadable record also holds 1234 entries, yet its cell must show a dash.
  const Case cases[] = {
      {"the upload's verification alone", verification("verified", {"ann", "bo"}), std::nullopt,
       "<td class=\"verdict verified\">VERIFIED</td>", "<td><code>ann</code>, <code>bo</code></td>",
       "<td>1\xE2\x80\xAF" "234</td>"},
      {"a later verification replaces it", verification("verified", {"ann"}), verification("failed"),
       "<td class=\"verdict failed\">FAILED</td>", "<td>\xE2\x80\x94</td>", "<td>1\xE2\x80\xAF" "234</td>"},
      {"a later signer is shown, not the first", verification("failed"), verification("verified", {"cy"}),
       "<td class=\"verdict verified\">VERIFIED</td>", "<td><code>cy</code></td>", "<td>1\xE2\x80\xAF" "234</td>"},
      {"an unreadable set counts no entries", verification("unreadable"), std::nullopt,
       "<td class=\"verdict unreadable\">UNREADABLE</td>", "<td>\xE2\x80\x94</td>", "<td>\xE2\x80\x94</td>"},
  };
  for (const Case& c : cases) {
    ListView view = list_view();
    view.sets = {set_record("AAAAAAAAAAAAAAAAAAAAAA")};
    view.sets[0].first = c.first;
    view.sets[0].latest = c.latest;
    const std::string page = talvane::serve::sets_page(view);
    // When the row is missing, find gives npos and substr throws std::out_of_range, which fails
    // the test here.
    const std::string row = page.substr(page.find("<tr><td><a href=\"/sets/AAAAAAAAAAAAAAAAAAAAAA\">"));
    // The cells are joined in column order up to the row's end, so a cell that is added, dropped
    // or moved fails the comparison too.
    const std::string expected = std::string(c.verdict_cell) + c.signer_cell + "<td>easel, desk</td>" + c.entries_cell +
                                 "<td>sprite.png</td></tr>";
    EXPECT_TRUE(row.starts_with("<tr><td><a href=\"/sets/AAAAAAAAAAAAAAAAAAAAAA\">2026-12-18T09:30:00.123Z</a></td>" +
                                expected))
        << c.description << "\n" << row.substr(0, row.find('\n'));
  }
}

TEST(WebPages, TheListSaysWhatVerifiedMeansAndWhatItShows) {
  ListView view = list_view();
  std::string page = talvane::serve::sets_page(view);
  EXPECT_NE(page.find("VERIFIED means the three files agree with each other: not who made them"), std::string::npos);
  EXPECT_NE(page.find("every set received is listed"), std::string::npos);

  // The same view goes on with another role and no sets. `next` is cleared as well, making this a
  // plain empty list.
  view.role = Role::Submit;
  view.sets.clear();
  view.next.reset();
  page = talvane::serve::sets_page(view);
  EXPECT_NE(page.find("the sets this token uploaded are listed"), std::string::npos);
  EXPECT_EQ(page.find("<table"), std::string::npos);
  EXPECT_NE(page.find("No set here yet."), std::string::npos);
  // The list is still empty, and a filter alone changes the message: a user who filtered is not
  // told that there are no sets at all.
  view.filter.signer = "ann";
  EXPECT_NE(talvane::serve::sets_page(view).find("No set matches the filter."), std::string::npos);
}

TEST(WebPages, AProblemPageNamesItsStatus) {
  const std::string page = talvane::serve::problem_page(403, "Forbidden", "The form's CSRF token is missing.");
  EXPECT_NE(page.find("<title>403 Forbidden</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>403 Forbidden</h1>"), std::string::npos);
  // The apostrophe is expected as its numeric reference, 39 being its character code, so the
  // detail is escaped even in plain element text.
  EXPECT_NE(page.find("The form&#39;s CSRF token is missing."), std::string::npos);
}

}  // namespace
