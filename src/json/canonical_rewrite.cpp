#include "json/canonical_rewrite.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/canonical_parts.hpp"
#include "json/float_text.hpp"
#include "json/json_factory.hpp"
#include "json/number.hpp"
#include "json/read_fault.hpp"
#include "json/string_scan.hpp"
#include "talvane/json.hpp"
#include "talvane/utf8.hpp"

namespace talvane::detail {

namespace {

// Room reserved beyond what the rest of the text needs, so that a few numbers
// that come out longer than they went in need no further room.
constexpr std::size_t kFirstSlack = 64;

// Objects with more members than this are left to the reader: entries hold a
// handful, and their members are reordered without a library sort.
constexpr std::size_t kFewMembers = 32;

// Integers of up to 18 digits fit either integer class, whatever their sign.
constexpr std::size_t kSafeIntegerDigits = 18;

[[nodiscard]] constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The four whitespace bytes, as one bit test.
[[nodiscard]] constexpr bool is_whitespace(char c) noexcept {
  constexpr std::uint64_t kWhitespace = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\n') |
                                        (std::uint64_t{1} << '\r') | (std::uint64_t{1} << '\t');
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && ((kWhitespace >> byte) & 1) != 0;
}

// Strings are copied sixteen bytes at a time, up to 15 bytes past their end.
constexpr std::size_t kAheadRoom = 16;

// The canonical text being written, at the end of the caller's string. The
// string is grown ahead of the writing and cut to what was written at the end.
// Room is kept for the rest of the text and kAheadRoom bytes more: every token
// but a number comes out no longer than it went in (whitespace is dropped,
// strings and literals are copied), so only a number needs to make room.
class Output {
 public:
  Output(std::string& text, std::size_t text_size) : text_(text), start_(text.size()) {
    text_.resize(start_ + text_size + kAheadRoom + kFirstSlack);
    rebase(start_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// Makes room for `count` more bytes at the cursor.
  void ensure(std::size_t count) {
    if (static_cast<std::size_t>(limit_ - cursor_) < count) grow(count);
  }
  void put(char byte) noexcept { *cursor_++ = byte; }
  void put(const char* bytes, std::size_t count) noexcept {
    std::memcpy(cursor_, bytes, count);
    cursor_ += count;
  }
  [[nodiscard]] char*& cursor() noexcept { return cursor_; }
  [[nodiscard]] char* at(std::size_t position) noexcept { return base_ + position; }
  [[nodiscard]] std::size_t position() const noexcept { return static_cast<std::size_t>(cursor_ - base_); }

  /// Keeps what was written.
  void finish() { text_.resize(position()); }
  /// Drops what was written.
  void abandon() { text_.resize(start_); }

 private:
  void grow(std::size_t count) {
    const std::size_t used = position();
    text_.resize(std::max(2 * text_.size(), used + count + kFirstSlack));
    rebase(used);
  }
  void rebase(std::size_t used) noexcept {
    base_ = text_.data();
    cursor_ = base_ + used;
    limit_ = base_ + text_.size();
  }

  std::string& text_;
  std::size_t start_;
  char* base_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
};

// One rewrite. Every function returns false as soon as the text leaves the
// handled kind: that includes every error, so no position is ever needed.
class Rewrite {
 public:
  Rewrite(std::string_view text, Output& out, std::vector<RewrittenMember>& members, std::string& aside) noexcept
      : cursor_(text.data()), end_(text.data() + text.size()), out_(out), members_(members), aside_(aside) {}

  [[nodiscard]] bool whole_object() {
    skip_whitespace();
    if (cursor_ == end_ || *cursor_ != '{') return false;
    if (!object()) return false;
    skip_whitespace();
    return cursor_ == end_;
  }

 private:
  void skip_whitespace() noexcept {
    while (cursor_ != end_ && is_whitespace(*cursor_)) ++cursor_;
  }

  // At a byte that must start a value (the caller made sure there is one).
  // Tested most frequent first: entries are mostly strings and numbers.
  [[nodiscard]] bool value() {
    const char first = *cursor_;
    if (first == '"') return string();
    if (is_digit(first) || first == '-') return number();
    if (first == '[') return array();
    if (first == '{') return object();
    if (first == 't') return literal("true");
    if (first == 'f') return literal("false");
    if (first == 'n') return literal("null");
    return false;
  }

  [[nodiscard]] bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - cursor_) < word.size() ||
        std::memcmp(cursor_, word.data(), word.size()) != 0) {
      return false;
    }
    cursor_ += word.size();
    out_.put(word.data(), word.size());
    return true;
  }

  // A string without escapes: its canonical text is its text, quotation marks
  // included, because nothing in it needs an escape (a quotation mark would
  // have ended it, a backslash is an escape, a control byte is an error). Its
  // bytes are copied while the end is looked for; non-ASCII characters must be
  // well-formed UTF-8, which makes a rewritten text well-formed as a whole
  // (everything outside strings is ASCII).
  [[nodiscard]] bool plain_string(std::string_view& characters) {
    const char* start = cursor_ + 1;
    char* out = out_.cursor();
    *out++ = '"';
    const CopiedRun run = copy_plain_run(start, end_, out);
    if (run.end == end_ || *run.end != '"') return false;
    characters = std::string_view(start, static_cast<std::size_t>(run.end - start));
    if (run.non_ascii && !is_valid_utf8(characters)) return false;
    out += characters.size();
    *out++ = '"';
    out_.cursor() = out;
    cursor_ = run.end + 1;
    return true;
  }

  [[nodiscard]] bool string() {
    std::string_view characters;
    return plain_string(characters);
  }

  [[nodiscard]] bool number() {
    // The one token that may come out longer than it went in.
    out_.ensure(static_cast<std::size_t>(end_ - cursor_) + kAheadRoom + kMaxNumberText);
    // The common forms are written straight from their digits: an integer of
    // either integer class is its own canonical text (an optional minus and
    // digits, no leading zero), and a short plain decimal has its shortest
    // digits in the text already.
    const char* p = cursor_;
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    while (p != end_ && is_digit(*p)) ++p;
    const auto integer_digits = static_cast<std::size_t>(p - digits);
    const bool plain_integer_part = integer_digits != 0 && (*digits != '0' || integer_digits == 1);
    const bool continues = p != end_ && (*p == '.' || *p == 'e' || *p == 'E');
    if (plain_integer_part && !continues && integer_digits <= kSafeIntegerDigits && !(negative && *digits == '0')) {
      out_.put(cursor_, static_cast<std::size_t>(p - cursor_));
      cursor_ = p;
      return true;
    }
    if (plain_integer_part && p != end_ && *p == '.') {
      const char* const fraction = ++p;
      while (p != end_ && is_digit(*p)) ++p;
      if (p != fraction && (p == end_ || (*p != 'e' && *p != 'E'))) {
        char* written = write_float_text_of_plain_decimal(
            std::string_view(cursor_, static_cast<std::size_t>(p - cursor_)), out_.cursor());
        if (written != nullptr) {
          out_.cursor() = written;
          cursor_ = p;
          return true;
        }
      }
    }

    // Every other number is read and written the plain way.
    const NumberRead number = read_number(cursor_, end_);
    if (number.fault != ReadFault::None) return false;
    if (number.value.number_class() == NumberClass::Floating) {
      out_.cursor() = write_number_text(number.value, out_.cursor());
    } else {
      out_.put(cursor_, static_cast<std::size_t>(number.position - cursor_));
    }
    cursor_ = number.position;
    return true;
  }

  [[nodiscard]] bool enter() noexcept { return ++depth_ <= kRewriteDepthLimit; }

  [[nodiscard]] bool array() {
    if (!enter()) return false;
    ++cursor_;
    out_.put('[');
    skip_whitespace();
    if (cursor_ == end_) return false;
    if (*cursor_ != ']') {
      for (;;) {
        if (!value()) return false;
        skip_whitespace();
        if (cursor_ == end_) return false;
        if (*cursor_ == ']') break;
        if (*cursor_ != ',') return false;
        ++cursor_;
        out_.put(',');
        skip_whitespace();
        if (cursor_ == end_) return false;  // a value is due; a bracket there is no value
      }
    }
    ++cursor_;
    out_.put(']');
    --depth_;
    return true;
  }

  [[nodiscard]] bool object() {
    if (!enter()) return false;
    ++cursor_;
    out_.put('{');
    const std::size_t first = members_.size();
    const std::size_t members_start = out_.position();
    skip_whitespace();
    if (cursor_ == end_) return false;
    if (*cursor_ != '}') {
      for (;;) {
        if (*cursor_ != '"') return false;
        // The member's record is made first and filled in place: members of
        // objects nested in its value come after it and are gone when it is done.
        const std::size_t slot = members_.size();
        members_.emplace_back();
        members_[slot].text.begin = out_.position();
        if (!plain_string(members_[slot].key)) return false;
        skip_whitespace();
        if (cursor_ == end_ || *cursor_ != ':') return false;
        ++cursor_;
        out_.put(':');
        skip_whitespace();
        if (cursor_ == end_) return false;
        const bool is_string = *cursor_ == '"';
        const std::size_t value_begin = out_.position();
        if (!value()) return false;
        RewrittenMember& member = members_[slot];
        member.is_string = is_string;
        member.value.begin = value_begin;
        member.value.end = member.text.end = out_.position();
        skip_whitespace();
        if (cursor_ == end_) return false;
        if (*cursor_ == '}') break;
        if (*cursor_ != ',') return false;
        ++cursor_;
        out_.put(',');
        skip_whitespace();
        if (cursor_ == end_) return false;
      }
    }
    ++cursor_;
    if (!put_in_key_order(first, members_start)) return false;
    out_.put('}');
    // The top-level object keeps its members for the caller.
    if (--depth_ != 0) members_.resize(first);
    return true;
  }

  // The members from `first` on were written in text order from
  // `members_start`; rewrites them in key order. Duplicate keys are left to
  // the reader, whose rule keeps the last one.
  [[nodiscard]] bool put_in_key_order(std::size_t first, std::size_t members_start) {
    const auto written = std::span(members_).subspan(first);
    bool ascending = true;
    for (std::size_t i = 1; i < written.size() && ascending; ++i) {
      ascending = key_less(written[i - 1].key, written[i].key);
    }
    if (ascending) return true;
    if (written.size() > kFewMembers) return false;

    // Objects hold a handful of members: an insertion sort of their indices.
    std::uint8_t order[kFewMembers];
    for (std::size_t i = 0; i < written.size(); ++i) {
      const std::string_view key = written[i].key;
      std::size_t j = i;
      for (; j > 0 && key_less(key, written[order[j - 1]].key); --j) order[j] = order[j - 1];
      order[j] = static_cast<std::uint8_t>(i);
    }
    for (std::size_t i = 1; i < written.size(); ++i) {
      if (written[order[i - 1]].key == written[order[i]].key) return false;
    }

    // The member texts are copied aside once and put back in key order: same
    // pieces, same number of commas, so the text keeps its length.
    const std::size_t length = out_.position() - members_start;
    if (aside_.size() < length) aside_.resize(length);
    std::memcpy(aside_.data(), out_.at(members_start), length);
    std::size_t moved_to = members_start;
    for (std::size_t i = 0; i < written.size(); ++i) {
      RewrittenMember& member = written[order[i]];
      if (i != 0) *out_.at(moved_to++) = ',';
      const std::size_t size = member.text.end - member.text.begin;
      std::memcpy(out_.at(moved_to), aside_.data() + (member.text.begin - members_start), size);
      // Only the top-level object's members outlive it: their records follow
      // their texts.
      if (depth_ == 1) {
        member.value.begin = moved_to + (member.value.begin - member.text.begin);
        member.value.end = moved_to + (member.value.end - member.text.begin);
        member.text.begin = moved_to;
        member.text.end = moved_to + size;
      }
      moved_to += size;
    }
    assert(moved_to == out_.position());
    return true;
  }

  const char* cursor_;
  const char* const end_;
  Output& out_;
  std::vector<RewrittenMember>& members_;
  std::string& aside_;
  int depth_ = 0;
};

}  // namespace

bool CanonicalRewriter::rewrite_object(std::string_view text, std::string& out) {
  members_.clear();
  Output output(out, text.size());
  Rewrite rewrite(text, output, members_, aside_);
  if (!rewrite.whole_object()) {
    output.abandon();
    members_.clear();
    return false;
  }
  output.finish();
  return true;
}

}  // namespace talvane::detail
