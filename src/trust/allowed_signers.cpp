// Reading an allowed-signers file. Each line, after optional blanks, is empty,
// a comment (`#`), or: the principals (a comma-separated pattern list, in
// double quotes when it holds blanks), optional options (comma-separated;
// names in any case: cert-authority, namespaces="...", valid-after="...",
// valid-before="..."), the key's type, the key in base64, and an optional
// comment. The options are told from the key by whether the field names a key
// type; inside an option's quoted value, `\"` is a quote. Lines end in LF or
// CRLF, and a line is read up to its first NUL byte. The first malformed line
// ends the reading, named by its number: a trust list that does not say what
// its writer meant is not used at all.

#include <algorithm>
#include <array>
#include <cctype>

#include "crypto/ssh_public_key.hpp"
#include "crypto/ssh_wire.hpp"
#include "io/file_read.hpp"
#include "io/io_failure_text.hpp"
#include "talvane/display_text.hpp"
#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"
#include "text/base64.hpp"
#include "trust/allowed_signers_index.hpp"
#include "trust/pattern_list.hpp"

namespace talvane {

namespace {

// The key types SSH names, whether or not this system checks signatures of
// them: a line listing a key of a type it does not check (ssh-dss) is a
// well-formed line, though it never vouches for a signature checked here.
constexpr std::array<std::string_view, 14> kKeyTypes = {
    "ssh-ed25519",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "ssh-rsa",
    "ssh-dss",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "ssh-ed25519-cert-v01@openssh.com",
    "ecdsa-sha2-nistp256-cert-v01@openssh.com",
    "ecdsa-sha2-nistp384-cert-v01@openssh.com",
    "ecdsa-sha2-nistp521-cert-v01@openssh.com",
    "ssh-rsa-cert-v01@openssh.com",
    "sk-ssh-ed25519-cert-v01@openssh.com",
};

bool is_key_type(std::string_view field) noexcept {
  return std::find(kKeyTypes.begin(), kKeyTypes.end(), field) != kKeyTypes.end();
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

void skip_blanks(std::string_view& rest) noexcept {
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
}

// A line's fault, without its number (the caller adds it).
struct LineFault {
  std::string message;
};

// Whether `\"` inside a field is a quote character rather than a quote mark:
// in the options it is; in the principals, which hold no quote, it is not.
enum class Escapes : bool { None, Quotes };

// True when `text[at]` is a backslash that escapes the quote after it.
bool escapes_quote(std::string_view text, std::size_t at, Escapes escapes) noexcept {
  return escapes == Escapes::Quotes && text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '"';
}

// Takes the next blank-separated field; double quotes keep blanks inside it.
std::optional<std::string_view> take_field(std::string_view& rest, Escapes escapes = Escapes::None) {
  skip_blanks(rest);
  bool quoted = false;
  std::size_t end = 0;
  for (; end < rest.size(); ++end) {
    if (escapes_quote(rest, end, escapes)) {
      ++end;
      continue;
    }
    if (rest[end] == '"') quoted = !quoted;
    if (!quoted && is_blank(rest[end])) break;
  }
  if (quoted) return std::nullopt;
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The options field, into `line`.
std::optional<LineFault> read_options(std::string_view field, SignerLine& line) {
  bool seen_after = false;
  bool seen_before = false;
  while (!field.empty()) {
    // An option runs to the next comma outside quotes.
    std::size_t end = 0;
    for (bool quoted = false; end < field.size() && (quoted || field[end] != ','); ++end) {
      if (escapes_quote(field, end, Escapes::Quotes)) {
        ++end;
      } else if (field[end] == '"') {
        quoted = !quoted;
      }
    }
    const std::string_view option = field.substr(0, end);
    field.remove_prefix(std::min(end + 1, field.size()));

    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    if (equals == std::string_view::npos) {
      if (!equals_ignoring_case(name, "cert-authority")) {
        return LineFault{"unknown option \"" + display_text(name) + "\""};
      }
      line.cert_authority = true;
      continue;
    }
    std::string_view value = option.substr(equals + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
      return LineFault{"the value of option \"" + display_text(name) + "\" is not in double quotes"};
    }
    value = value.substr(1, value.size() - 2);
    if (equals_ignoring_case(name, "namespaces")) {
      if (line.namespaces) return LineFault{"the option \"namespaces\" is given twice"};
      line.namespaces = value;
    } else if (equals_ignoring_case(name, "valid-after") || equals_ignoring_case(name, "valid-before")) {
      const bool after = equals_ignoring_case(name, "valid-after");
      bool& seen = after ? seen_after : seen_before;
      const char* label = after ? "valid-after" : "valid-before";
      if (seen) return LineFault{std::string("the option \"") + label + "\" is given twice"};
      seen = true;
      const std::optional<SignatureTime> time = parse_signature_time(value);
      if (!time) return LineFault{std::string("the option \"") + label + "\" is not a time (YYYYMMDD[HHMM[SS]][Z])"};
      (after ? line.valid_after : line.valid_before) = *time;
    } else {
      return LineFault{"unknown option \"" + display_text(name) + "\""};
    }
  }
  return std::nullopt;
}

// One line that is neither blank nor a comment: `line` filled and the key's
// wire form in `key` (whose storage is reused from line to line), or the
// line's fault.
std::optional<LineFault> read_line(std::string_view rest, SignerLine& line, std::string& key) {
  const std::optional<std::string_view> principals = take_field(rest);
  if (!principals) return LineFault{"a double quote is not closed"};
  std::string_view list = *principals;
  if (list.size() >= 2 && list.front() == '"' && list.back() == '"') list = list.substr(1, list.size() - 2);
  if (list.empty()) return LineFault{"the principals are empty"};
  if (list.find('"') != std::string_view::npos) return LineFault{"a double quote inside the principals"};
  line.principals = list;

  std::optional<std::string_view> field = take_field(rest, Escapes::Quotes);
  if (!field) return LineFault{"a double quote is not closed"};
  if (!field->empty() && !is_key_type(*field)) {
    if (std::optional<LineFault> fault = read_options(*field, line)) return fault;
    field = take_field(rest);
    if (!field) return LineFault{"a double quote is not closed"};
  }
  if (field->empty()) return LineFault{"no key"};
  if (!is_key_type(*field)) return LineFault{"\"" + display_text(*field) + "\" is not a key type"};
  const std::string_view type = *field;

  skip_blanks(rest);
  const std::string_view encoded = rest.substr(0, static_cast<std::size_t>(std::find_if(rest.begin(), rest.end(), is_blank) - rest.begin()));
  if (encoded.empty()) return LineFault{"no key after its type"};
  if (!detail::decode_base64_into(encoded, key)) return LineFault{"the key is not base64"};
  crypto::WireReader wire(key);
  std::string_view blob_type;
  if (!wire.read_string(blob_type) || blob_type != type) return LineFault{"the key is not of the type its line names"};
  if (crypto::SshPublicKey::is_supported_type(type)) {
    // The key is looked up by its bytes, so its wire form is all that needs checking here.
    if (std::optional<std::string> fault = crypto::SshPublicKey::wire_form_fault(key)) {
      return LineFault{"the key is not valid: " + *fault};
    }
    crypto::SshPublicKey::to_shortest_form(key);
  }
  return std::nullopt;
}

std::uint64_t key_hash(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

// The line that starts at `start`, without its line feed.
std::string_view line_at(std::string_view text, std::size_t start) noexcept {
  const std::string_view rest = text.substr(start);
  return rest.substr(0, rest.find('\n'));
}

// What of a line is read: up to its first NUL byte, as a C string is, and
// without the carriage return of a line written with CRLF endings. The same
// bytes are what ssh-keygen reads, so a NUL cannot hide a pattern from one
// reader and show it to the other.
std::string_view line_content(std::string_view line) noexcept {
  line = line.substr(0, line.find('\0'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Reads every line of `index.text` into `index.key_lines`, or names the first malformed one.
std::optional<AllowedSignersError> read_lines(detail::AllowedSignersIndex& index) {
  const std::string_view text = index.text;
  std::string key;
  std::size_t line_number = 0;
  for (std::size_t start = 0; start < text.size();) {
    ++line_number;
    const std::string_view whole = line_at(text, start);
    const std::size_t line_start = start;
    start += whole.size() + 1;
    std::string_view rest = line_content(whole);
    skip_blanks(rest);
    if (rest.empty() || rest.front() == '#') continue;
    SignerLine line;
    if (std::optional<LineFault> fault = read_line(rest, line, key)) {
      return AllowedSignersError{line_number, std::move(fault->message)};
    }
    // A certificate authority's line never vouches for a plain key: it is
    // looked up by the authority's key of a certificate, apart from the others.
    (line.cert_authority ? index.authority_lines : index.key_lines).push_back({key_hash(key), line_start, line_number});
  }
  std::sort(index.key_lines.begin(), index.key_lines.end());
  std::sort(index.authority_lines.begin(), index.authority_lines.end());
  return std::nullopt;
}

Result<AllowedSigners, AllowedSignersError> indexed(std::shared_ptr<detail::AllowedSignersIndex> index) {
  if (std::optional<AllowedSignersError> error = read_lines(*index)) return std::move(*error);
  return AllowedSignersAccess::made(std::move(index));
}

}  // namespace

std::string without_quote_escapes(std::string_view value) {
  std::string plain;
  plain.reserve(value.size());
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (escapes_quote(value, at, Escapes::Quotes)) ++at;
    plain.push_back(value[at]);
  }
  return plain;
}

std::string AllowedSignersError::description() const {
  if (line == 0) return message;
  return "line " + std::to_string(line) + ": " + message;
}

Result<AllowedSigners, AllowedSignersError> AllowedSigners::parse(std::string_view text) {
  auto index = std::make_shared<detail::AllowedSignersIndex>();
  index->copy = text;
  index->text = index->copy;
  return indexed(std::move(index));
}

Result<AllowedSigners, AllowedSignersError> AllowedSigners::load(const std::string& path) {
  Result<FileBytes, IoFailure> bytes = read_byte_file(path);
  if (!bytes) {
    return AllowedSignersError{0, "the allowed-signers file " + display_text(path) +
                                      " cannot be read: " + io_failure_plain_text(bytes.error())};
  }
  auto index = std::make_shared<detail::AllowedSignersIndex>();
  index->file = std::move(*bytes);
  index->text = index->file.view();
  return indexed(std::move(index));
}

std::vector<SignerLine> detail::AllowedSignersIndex::lines_listing(std::string_view key) const {
  return lines_in(key_lines, key);
}

std::vector<SignerLine> detail::AllowedSignersIndex::authority_lines_listing(std::string_view key) const {
  return lines_in(authority_lines, key);
}

std::vector<SignerLine> detail::AllowedSignersIndex::lines_in(const std::vector<KeyLine>& sorted,
                                                        std::string_view key) const {
  const KeyLine probe{key_hash(key), 0, 0};
  const auto by_hash = [](const KeyLine& a, const KeyLine& b) { return a.key_hash < b.key_hash; };
  const auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), probe, by_hash);
  std::vector<SignerLine> lines;
  std::string listed;
  for (auto at = first; at != last; ++at) {
    std::string_view rest = line_content(line_at(text, at->line_start));
    skip_blanks(rest);
    SignerLine line;
    // Every indexed line was read whole when the file was loaded; a line of
    // another key that shares the hash is passed over here.
    if (read_line(rest, line, listed) || listed != key) continue;
    line.line_number = at->line_number;
    lines.push_back(line);
  }
  return lines;
}

std::size_t AllowedSigners::size() const noexcept { return index_->key_lines.size(); }

}  // namespace talvane
