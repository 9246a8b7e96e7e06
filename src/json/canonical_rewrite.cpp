// The canonical rewriter: one pass over an action-log line that writes its
// canonical text, for the texts a recorder writes (json/canonical_rewrite.hpp
// says which). It reads and writes through one cursor, decodes strings with
// escapes and writes them with canonical ones, reorders each object's members
// as the object closes, and gives up on anything else.
#include "json/canonical_rewrite.hpp"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/canonical_parts.hpp"
#include "json/float_text.hpp"
#include "json/json_factory.hpp"
#include "json/number.hpp"
#include "json/read_fault.hpp"
#include "json/string_escapes.hpp"
#include "json/string_scan.hpp"
#include "json/whitespace.hpp"
#include "talvane/json.hpp"
#include "talvane/utf8.hpp"
#include "text/utf8_encode.hpp"

namespace talvane::detail {

namespace {

// Room reserved beyond what the rest of the text needs, so that a few numbers
// that come out longer than they went in need no further room.
constexpr std::size_t kSlack = 64;

// Objects with more members than this are left to the reader: entries hold a
// handful, and their members are reordered without a library sort.
constexpr std::size_t kMaxReorderedMembers = 32;


[[nodiscard]] constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Where a rewrite stands: the next byte to read and the next to write. It is
// passed and returned by value, so that both stay in registers through the
// hot paths instead of being stored and reloaded around every byte written.
// A null read position means the rewrite gave up.
struct Cursor {
  const char* in;
  char* out;

  [[nodiscard]] bool gave_up() const noexcept { return in == nullptr; }
};
constexpr Cursor kGiveUp{nullptr, nullptr};

// One rewrite into the end of the caller's string. Every function gives up as
// soon as the text leaves the handled kind: that includes every error, so no
// error position is ever needed.
//
// The string is grown ahead of the writing and cut to what was written at the
// end. Room is kept for the rest of the text: every token but a number comes
// out no longer than it went in (whitespace is dropped, literals are copied,
// and a string's canonical escapes are never longer than the escapes it was
// read from), so only a number needs to make room, and the sixteen-byte string
// copy, which never writes further ahead than the text it reads, always has it.
//
// The characters of strings with escapes are decoded into storage as large as
// the whole text, made ready at the start: every string decodes to at most as
// many bytes as it was written with, so the storage never grows, is written
// through a plain pointer, and the views into it (keys, top-level string
// values) stay valid until the next rewrite.
class Rewrite {
 public:
  Rewrite(std::string_view text, std::string& out, std::vector<RewrittenMember>& members, std::string& aside,
          std::string& decoded)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        out_(out),
        start_(out.size()),
        members_(members),
        aside_(aside),
        decoded_(decoded) {
    out_.resize(start_ + text.size() + kSlack);
    base_ = out_.data();
    limit_ = base_ + out_.size();
    // Grown only, never cleared: a long log's lines cost no filling of the storage.
    if (decoded_.size() < text.size()) decoded_.resize(text.size());
    decoded_end_ = decoded_.data();
  }
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  /// Rewrites the whole text; false, with the caller's string as it was, when it gives up.
  [[nodiscard]] bool whole_object() {
    Cursor at{token(begin_), base_ + start_};
    if (at.in == nullptr || *at.in != '{') return abandon();
    at = object(at);
    if (at.in == nullptr || token(at.in) != nullptr) return abandon();
    out_.resize(position(at.out));
    return true;
  }

 private:
  [[nodiscard]] bool abandon() {
    out_.resize(start_);
    return false;
  }

  [[nodiscard]] std::size_t position(const char* out) const noexcept { return static_cast<std::size_t>(out - base_); }

  // Makes room for `count` bytes at `out`; gives the write position, which moves when the string grows.
  [[nodiscard]] char* make_room(char* out, std::size_t count) {
    if (static_cast<std::size_t>(limit_ - out) >= count) return out;
    // The string's own growth is geometric: growing it often stays cheap.
    const std::size_t used = position(out);
    out_.resize(used + count + kSlack);
    base_ = out_.data();
    limit_ = base_ + out_.size();
    return base_ + used;
  }

  // The next byte that is not whitespace, or null when the text ends first.
  [[nodiscard]] const char* token(const char* in) const noexcept {
    for (; in != end_; ++in) {
      if (!is_json_whitespace(*in)) return in;
    }
    return nullptr;
  }

  // The cursor moved past whitespace to the next token; given up when the
  // text ends first.
  [[nodiscard]] Cursor to_token(Cursor at) const noexcept {
    at.in = token(at.in);
    return at.gave_up() ? kGiveUp : at;
  }

  // The same from the byte after the cursor's, which has been dealt with.
  [[nodiscard]] Cursor to_token_after(Cursor at) const noexcept { return to_token({at.in + 1, at.out}); }

  // At a byte that must start a value (the caller made sure there is one).
  // Tested most frequent first: entries are mostly strings and numbers.
  [[nodiscard]] Cursor value(Cursor at) {
    const char first = *at.in;
    if (first == '"') {
      std::string_view characters;
      return string(at, characters);
    }
    if (is_digit(first) || first == '-') return number(at);
    if (first == '[') return array(at);
    if (first == '{') return object(at);
    if (first == 't') return literal(at, "true");
    if (first == 'f') return literal(at, "false");
    if (first == 'n') return literal(at, "null");
    return kGiveUp;
  }

  [[nodiscard]] Cursor literal(Cursor at, std::string_view word) const noexcept {
    if (static_cast<std::size_t>(end_ - at.in) < word.size() || std::memcmp(at.in, word.data(), word.size()) != 0) {
      return kGiveUp;
    }
    std::memcpy(at.out, word.data(), word.size());
    return {at.in + word.size(), at.out + word.size()};
  }

  // A string, with its characters given in `characters`. Without escapes its
  // canonical text is its text, quotation marks included, because nothing in
  // it needs an escape (a quotation mark would have ended it, a backslash is an
  // escape, a control byte is an error), and its characters are a view into
  // the text. Its bytes are copied while the end is looked for; non-ASCII
  // characters must be well-formed UTF-8, which makes a rewritten text
  // well-formed as a whole (everything outside strings is ASCII). The first
  // backslash hands the string over to the escape path, which stays out of
  // line: most strings hold no escape, and inlined into every caller this
  // path keeps the rewrite's cursor in registers.
  [[nodiscard]] [[gnu::always_inline]] Cursor string(Cursor at, std::string_view& characters) {
    const char* start = at.in + 1;
    *at.out++ = '"';
    const CopiedRun run = copy_plain_run(start, end_, at.out);
    if (run.end == end_) return kGiveUp;
    if (*run.end != '"') return *run.end == '\\' ? escaped_string(at.out, start, run, characters) : kGiveUp;
    characters = std::string_view(start, static_cast<std::size_t>(run.end - start));
    if (run.non_ascii && !is_valid_utf8(characters)) return kGiveUp;
    at.out += characters.size();
    *at.out++ = '"';
    return {run.end + 1, at.out};
  }

  // The rest of a string from its first backslash, `plain` being the run
  // before it, which is in the output already at `out`. Each escape is
  // decoded into decoded_ and its character written with its canonical
  // escape, if it has one; the runs between escapes are copied to both.
  [[nodiscard]] [[gnu::noinline]] Cursor escaped_string(char* out, const char* start, CopiedRun plain,
                                                        std::string_view& characters) {
    const char* const first = decoded_end_;
    const char* in = start;
    CopiedRun run = plain;
    for (;;) {
      const std::string_view copied(in, static_cast<std::size_t>(run.end - in));
      if (run.non_ascii && !is_valid_utf8(copied)) return kGiveUp;
      decoded_end_ = copy_decoded(copied);
      out += copied.size();
      in = run.end;
      if (*in == '"') break;
      if (*in != '\\') return kGiveUp;
      const char* const character = decoded_end_;
      in = decoded_escape(in);
      if (in == nullptr) return kGiveUp;
      out = canonical_character(decoded_since(character), out);
      run = copy_plain_run(in, end_, out);
      if (run.end == end_) return kGiveUp;
    }
    characters = decoded_since(first);
    *out++ = '"';
    return {in + 1, out};
  }

  // The decoded characters from `first` to what was written last.
  [[nodiscard]] std::string_view decoded_since(const char* first) const noexcept {
    return {first, static_cast<std::size_t>(decoded_end_ - first)};
  }

  // `run` appended to the decoded characters; gives their new end.
  [[nodiscard]] char* copy_decoded(std::string_view run) const noexcept {
    assert(decoded_end_ + run.size() <= decoded_.data() + decoded_.size() && "decoding never outgrows the text");
    std::memcpy(decoded_end_, run.data(), run.size());
    return decoded_end_ + run.size();
  }

  // One character an escape stood for, as canonical text writes it: a byte
  // the escape table marks as its escape, any other character as it is.
  [[nodiscard]] static char* canonical_character(std::string_view character, char* out) noexcept {
    const auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1 && kEscape[first] != 0) return write_escape(first, out);
    std::memcpy(out, character.data(), character.size());
    return out + character.size();
  }

  // Decodes the escape whose backslash is at `in` into decoded_, exactly as
  // the reader does; gives the byte after the escape, or null for every
  // escape the reader refuses.
  [[nodiscard]] const char* decoded_escape(const char* in) {
    if (++in == end_) return nullptr;
    const char letter = *in++;
    if (letter != 'u') {
      const char character = short_escape_character(letter);
      if (character == 0) return nullptr;
      *decoded_end_++ = character;
      return in;
    }
    const std::int32_t unit = hex_quad_at(in);
    if (unit < 0 || is_trailing_surrogate(static_cast<std::uint32_t>(unit))) return nullptr;
    in += 4;
    if (!is_leading_surrogate(static_cast<std::uint32_t>(unit))) {
      decoded_end_ = write_utf8(static_cast<std::uint32_t>(unit), decoded_end_);
      return in;
    }
    // A leading surrogate is followed at once by the escape of a trailing one.
    if (end_ - in < 2 || in[0] != '\\' || in[1] != 'u') return nullptr;
    const std::int32_t trailing = hex_quad_at(in + 2);
    if (trailing < 0 || !is_trailing_surrogate(static_cast<std::uint32_t>(trailing))) return nullptr;
    decoded_end_ = write_utf8(combined_surrogates(static_cast<std::uint32_t>(unit), static_cast<std::uint32_t>(trailing)),
                              decoded_end_);
    return in + 6;
  }

  // The value of the four hex digits at `in`, or -1 when the text ends first or one is no hex digit.
  [[nodiscard]] std::int32_t hex_quad_at(const char* in) const noexcept {
    return end_ - in < 4 ? -1 : hex_quad_value(in);
  }

  [[nodiscard]] Cursor number(Cursor at) {
    // The one token that may come out longer than it went in.
    at.out = make_room(at.out, static_cast<std::size_t>(end_ - at.in) + kMaxNumberText);
    // The common forms are written straight from their digits; every other
    // number is read and written the plain way.
    const IntegerPart integer = integer_part(at.in);
    if (integer.is_plain()) {
      if (is_own_canonical_text(integer)) return copied(at, integer.end);
      if (const std::optional<Cursor> decimal = short_plain_decimal(at, integer)) return *decimal;
    }
    return read_and_written(at);
  }

  // The sign and digits a number starts with.
  struct IntegerPart {
    bool negative = false;
    const char* digits = nullptr;
    const char* end = nullptr;  // the first byte after the digits

    [[nodiscard]] std::size_t digit_count() const noexcept { return static_cast<std::size_t>(end - digits); }
    // Digits without a leading zero, or a lone zero: as a canonical text writes them.
    [[nodiscard]] bool is_plain() const noexcept { return digits != end && (*digits != '0' || end - digits == 1); }
  };

  [[nodiscard]] IntegerPart integer_part(const char* in) const noexcept {
    IntegerPart part;
    part.negative = *in == '-';
    part.digits = part.negative ? in + 1 : in;
    part.end = part.digits;
    while (part.end != end_ && is_digit(*part.end)) ++part.end;
    return part;
  }

  // An integer of either integer class is its own canonical text: an optional
  // minus and plain digits, nothing after them.
  [[nodiscard]] bool is_own_canonical_text(const IntegerPart& integer) const noexcept {
    const bool continues = integer.end != end_ && (*integer.end == '.' || *integer.end == 'e' || *integer.end == 'E');
    return !continues &&
           is_integer_of_its_class(integer.negative, std::string_view(integer.digits, integer.digit_count()));
  }

  // A plain decimal (after plain integer digits) without an exponent part,
  // short enough that its shortest digits are in the text already; nothing
  // when the number is not one.
  [[nodiscard]] std::optional<Cursor> short_plain_decimal(Cursor at, const IntegerPart& integer) const {
    if (integer.end == end_ || *integer.end != '.') return std::nullopt;
    const char* const fraction = integer.end + 1;
    const char* p = fraction;
    while (p != end_ && is_digit(*p)) ++p;
    const bool has_exponent = p != end_ && (*p == 'e' || *p == 'E');
    if (p == fraction || has_exponent) return std::nullopt;
    if (is_own_text_of_plain_decimal(integer.digits, integer.end, p)) return copied(at, p);
    char* written = write_float_text_of_plain_decimal(std::string_view(at.in, static_cast<std::size_t>(p - at.in)), at.out);
    if (written == nullptr) return std::nullopt;
    return Cursor{p, written};
  }

  [[nodiscard]] Cursor read_and_written(Cursor at) const {
    const NumberRead number = read_number(at.in, end_);
    if (number.fault != ReadFault::None) return kGiveUp;
    if (number.value.number_class() == NumberClass::Floating) {
      return {number.position, write_number_text(number.value, at.out)};
    }
    return copied(at, number.position);
  }

  // The text up to `end` copied as it is.
  [[nodiscard]] static Cursor copied(Cursor at, const char* end) noexcept {
    const auto length = static_cast<std::size_t>(end - at.in);
    std::memcpy(at.out, at.in, length);
    return {end, at.out + length};
  }

  [[nodiscard]] bool enter() noexcept { return ++depth_ <= kRewriteDepthLimit; }

  [[nodiscard]] Cursor array(Cursor at) {
    if (!enter()) return kGiveUp;
    *at.out++ = '[';
    at = to_token_after(at);
    if (at.gave_up()) return kGiveUp;
    if (*at.in != ']') {
      for (;;) {
        at = value(at);
        if (at.gave_up()) return kGiveUp;
        at = to_token(at);
        if (at.gave_up()) return kGiveUp;
        if (*at.in == ']') break;
        if (*at.in != ',') return kGiveUp;
        *at.out++ = ',';
        // A value is due; a bracket there is none.
        at = to_token_after(at);
        if (at.gave_up()) return kGiveUp;
      }
    }
    *at.out++ = ']';
    --depth_;
    return {at.in + 1, at.out};
  }

  [[nodiscard]] Cursor object(Cursor at) {
    if (!enter()) return kGiveUp;
    *at.out++ = '{';
    const std::size_t first = members_.size();
    const std::size_t members_start = position(at.out);
    at = to_token_after(at);
    if (at.gave_up()) return kGiveUp;
    if (*at.in != '}') {
      for (;;) {
        at = object_member(at);
        if (at.gave_up()) return kGiveUp;
        at = to_token(at);
        if (at.gave_up()) return kGiveUp;
        if (*at.in == '}') break;
        if (*at.in != ',') return kGiveUp;
        *at.out++ = ',';
        at = to_token_after(at);
        if (at.gave_up()) return kGiveUp;
      }
    }
    if (!put_in_key_order(first, members_start, position(at.out))) return kGiveUp;
    *at.out++ = '}';
    // The top-level object keeps its members for the caller.
    if (--depth_ != 0) members_.resize(first);
    return {at.in + 1, at.out};
  }

  // One member, "key":value, with its record in members_.
  [[nodiscard]] Cursor object_member(Cursor at) {
    if (*at.in != '"') return kGiveUp;
    // The member's record is made first and filled in place: members of
    // objects nested in its value come after it and are gone when it is done.
    const std::size_t slot = members_.size();
    members_.emplace_back();
    const std::size_t text_begin = position(at.out);
    std::string_view key;
    at = string(at, key);
    if (at.gave_up()) return kGiveUp;
    at = to_token(at);
    if (at.gave_up() || *at.in != ':') return kGiveUp;
    *at.out++ = ':';
    at = to_token_after(at);
    if (at.gave_up()) return kGiveUp;
    const bool is_string = *at.in == '"';
    const std::size_t value_begin = position(at.out);
    std::string_view characters;
    at = is_string ? string(at, characters) : value(at);
    if (at.gave_up()) return kGiveUp;
    RewrittenMember& member = members_[slot];
    member.key = key;
    member.characters = characters;
    member.is_string = is_string;
    member.text = {text_begin, position(at.out)};
    member.value = {value_begin, member.text.end};
    return at;
  }

  // The members from `first` on were written in text order from
  // `members_start` to `members_end`; rewrites them in key order. Duplicate
  // keys are left to the reader, whose rule keeps the last one.
  [[nodiscard]] bool put_in_key_order(std::size_t first, std::size_t members_start, std::size_t members_end) {
    const std::span<RewrittenMember> written = std::span(members_).subspan(first);
    if (in_key_order(written)) return true;
    if (written.size() > kMaxReorderedMembers) return false;
    std::uint8_t order[kMaxReorderedMembers];
    sort_by_key(written, order);
    if (has_duplicate_key(written, order)) return false;
    move_into_order(written, order, members_start, members_end);
    return true;
  }

  [[nodiscard]] static bool in_key_order(std::span<const RewrittenMember> members) noexcept {
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (!key_less(members[i - 1].key, members[i].key)) return false;
    }
    return true;
  }

  // Objects hold a handful of members: an insertion sort of their indices
  // into `order`, which has room for kMaxReorderedMembers.
  static void sort_by_key(std::span<const RewrittenMember> members, std::uint8_t* order) noexcept {
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string_view key = members[i].key;
      std::size_t j = i;
      for (; j > 0 && key_less(key, members[order[j - 1]].key); --j) order[j] = order[j - 1];
      order[j] = static_cast<std::uint8_t>(i);
    }
  }

  [[nodiscard]] static bool has_duplicate_key(std::span<const RewrittenMember> members,
                                              const std::uint8_t* order) noexcept {
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (members[order[i - 1]].key == members[order[i]].key) return true;
    }
    return false;
  }

  // The member texts are copied aside once and put back in key order: same
  // pieces, same number of commas, so the text keeps its length.
  void move_into_order(std::span<RewrittenMember> members, const std::uint8_t* order, std::size_t members_start,
                       std::size_t members_end) {
    const std::size_t length = members_end - members_start;
    if (aside_.size() < length) aside_.resize(length);
    std::memcpy(aside_.data(), base_ + members_start, length);
    std::size_t moved_to = members_start;
    for (std::size_t i = 0; i < members.size(); ++i) {
      RewrittenMember& member = members[order[i]];
      if (i != 0) base_[moved_to++] = ',';
      const std::size_t size = member.text.end - member.text.begin;
      std::memcpy(base_ + moved_to, aside_.data() + (member.text.begin - members_start), size);
      // Only the top-level object's members outlive it: their records follow
      // their texts.
      if (depth_ == 1) {
        member.value.begin = moved_to + (member.value.begin - member.text.begin);
        member.value.end = moved_to + (member.value.end - member.text.begin);
        member.text = {moved_to, moved_to + size};
      }
      moved_to += size;
    }
    assert(moved_to == members_end);
  }

  const char* const begin_;
  const char* const end_;
  std::string& out_;  // the caller's string, which the rewrite appends to
  const std::size_t start_;  // where the rewritten text begins in the caller's string
  char* base_ = nullptr;     // the caller's string's bytes, which move when it grows
  char* limit_ = nullptr;
  std::vector<RewrittenMember>& members_;
  std::string& aside_;
  std::string& decoded_;  // the characters of strings with escapes; never grows during a rewrite
  char* decoded_end_ = nullptr;  // the first byte of decoded_ not yet written
  int depth_ = 0;
};

}  // namespace

bool CanonicalRewriter::rewrite_object(std::string_view text, std::string& out) {
  members_.clear();
  Rewrite rewrite(text, out, members_, aside_, decoded_);
  if (rewrite.whole_object()) return true;
  members_.clear();
  return false;
}

}  // namespace talvane::detail
