/*
 * Writes kept sets as JSON text, one alone or a page of them. The set's own members go through the
 * line writer, and the findings, already stored as JSON, are joined on as text without being
 * parsed. set_page_json strings such objects together and adds the cursor.
 */
#include "serve/set_json.hpp"

#include "json/json_line_writer.hpp"

namespace talvane::serve {
namespace {

void write_file(detail::JsonLineWriter& json, const char* part, const store::StoredFile& file) {
  json.key(part);
  json.begin_object();
  json.text_member("sha256", file.sha256);
  json.number_member("bytes", file.bytes);
  json.text_member("name", file.name);
  json.end_object();
}

}  // namespace

std::string set_json(const store::SetRecord& set) {
  detail::JsonLineWriter json;
  json.begin_object();
  json.text_member("id", set.id);
  json.text_member("received", set.received);
  json.text_member("submitted_by", set.submitted_by);
  if (!set.identity.empty()) json.text_member("identity", set.identity);
  json.key("files");
  json.begin_object();
  write_file(json, "manifest", set.files.manifest);
  write_file(json, "log", set.files.log);
  write_file(json, "asset", set.files.asset);
  if (set.files.signature) write_file(json, "signature", *set.files.signature);
  json.end_object();
  // The first verdict gets a member of its own only once a later verification exists; until then
  // the findings below are the first one's.
  if (set.latest) {
    json.text_member("verified_at", set.latest->at);
    json.key("first_verification");
    json.begin_object();
    json.text_member("at", set.first.at);
    json.text_member("verdict", set.first.verdict);
    json.end_object();
  }
  json.end_object();
  // The findings' members follow the set's own in the one object.
  std::string text = std::move(json.text());
  const std::string& findings = set.latest ? set.latest->findings_json : set.first.findings_json;
  // Drops the closing brace, then appends the findings from their second character on: {"id":"a"}
  // and {"verdict":"x"} become {"id":"a","verdict":"x"}. This relies on the findings being an
  // object with at least one member.
  text.pop_back();
  text += ',';
  text.append(findings, 1);
  return text;
}

std::string set_page_json(const store::SetPage& page) {
  std::string text = "{\"sets\":[";
  for (std::size_t i = 0; i < page.sets.size(); ++i) {
    if (i != 0) text += ',';
    text += set_json(page.sets[i]);
  }
  text += "],\"next\":";
  // The last page has null here rather than no member, so a client can read `next` on every page.
  if (page.next) {
    std::string cursor;
    detail::append_json_string(*page.next, cursor);
    text += cursor;
  } else {
    text += "null";
  }
  text += '}';
  return text;
}

}  // namespace talvane::serve
