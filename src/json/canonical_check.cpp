// The canonical check: a line confirmed to be its own canonical text without
// writing anything (json/canonical_check.hpp says which lines). The first pass
// marks the quotation marks and turns the line down for any backslash or
// control byte; the second follows the structure with one cursor and turns
// the line down at the first byte a canonical text would not have there.
#include "json/canonical_check.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "json/canonical_parts.hpp"
#include "json/canonical_rewrite.hpp"
#include "json/float_text.hpp"
#include "json/json_factory.hpp"
#include "json/number.hpp"
#include "json/read_fault.hpp"
#include "json/structural_scan.hpp"
#include "talvane/json.hpp"
#include "talvane/utf8.hpp"

namespace talvane::detail {

namespace {

[[nodiscard]] constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }


// Marks the bytes of `text` in `masks`; false when the text holds a
// backslash or a control byte, or bytes outside ASCII that are not
// well-formed UTF-8. Such a text is never its own canonical text: a control
// byte is an error in a string and whitespace (or an error) outside one, and
// escapes are left to the rewriter. Everything outside strings in a canonical
// text is ASCII, so the whole text is well-formed exactly when its strings
// are; and only the stretch from the first to the last byte outside ASCII
// needs the UTF-8 check, since ASCII around it is well-formed whatever it is.
[[nodiscard]] bool mark_plain_text(std::string_view text, std::vector<ByteMasks>& masks) {
  scan_text(text, masks);
  std::uint64_t flagged = 0;
  std::size_t first_non_ascii = text.size();
  std::size_t last_non_ascii = 0;
  for (std::size_t block = 0; block < masks.size(); ++block) {
    const ByteMasks& marks = masks[block];
    flagged |= marks.backslashes | marks.controls;
    if (marks.non_ascii != 0) {
      const std::size_t offset = block * kScanBlock;
      const auto first_in_block = static_cast<std::size_t>(std::countr_zero(marks.non_ascii));
      const auto after_last_in_block = kScanBlock - static_cast<std::size_t>(std::countl_zero(marks.non_ascii));
      if (first_non_ascii == text.size()) first_non_ascii = offset + first_in_block;
      last_non_ascii = offset + after_last_in_block - 1;
    }
  }
  if (flagged != 0) return false;
  return first_non_ascii == text.size() ||
         is_valid_utf8(text.substr(first_non_ascii, last_non_ascii + 1 - first_non_ascii));
}

// The quotation marks of a text not yet taken, in text order. Strings are
// met in text order, and every quotation mark outside a string opens one: so
// a check takes the marks two by two as it meets strings. Where a string ends
// then follows from the marks alone, not from the bytes before it, and the
// processor can look ahead; the check keeps this cursor in a local variable,
// where it stays in registers.
class QuoteMarks {
 public:
  QuoteMarks(const char* text, const std::vector<ByteMasks>& masks) noexcept
      : text_(text), block_(masks.data()), last_block_(masks.data() + masks.size() - 1), bits_(block_->quotes) {}

  /// The next mark not yet taken, or null when none is left.
  [[gnu::always_inline]] [[nodiscard]] const char* next() noexcept {
    while (bits_ == 0) {
      if (block_ == last_block_) return nullptr;
      bits_ = (++block_)->quotes;
      text_ += kScanBlock;
    }
    const char* const mark = text_ + std::countr_zero(bits_);
    bits_ &= bits_ - 1;
    return mark;
  }

 private:
  const char* text_;  // the first byte of the current block
  const ByteMasks* block_;
  const ByteMasks* last_block_;
  std::uint64_t bits_;  // the quotation marks of the current block not yet taken
};

// One check of a text whose quotation marks are marked and that holds no
// backslash and no control byte. Each step takes a position and gives the
// position after what it confirmed, or null as soon as the text is not its
// own canonical text.
//
// The text is known to end with a closing brace. So a position after any
// other byte the structure accepts still lies in the text, and so does the
// end of a run of digits: only after a closing brace (or at a literal, whose
// length is checked) can the text have ended.
//
// Containers are followed with a stack of their own instead of recursion:
// most values are short, and a call per value would cost more than the value.
class Check {
 public:
  Check(std::string_view text, const std::vector<ByteMasks>& masks, std::vector<RewrittenMember>& members)
      : begin_(text.data()), end_(text.data() + text.size()), masks_(masks), members_(members) {}
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  [[nodiscard]] bool whole_object() {
    if (begin_ == end_ || *begin_ != '{' || end_[-1] != '}') return false;
    QuoteMarks quotes(begin_, masks_);
    const char* at = begin_;
    int depth = 0;  // the containers open; the innermost is open_[depth]
    for (;;) {
      // At the first byte of a value.
      if (*at == '{' || *at == '[') {
        if (++depth > kRewriteDepthLimit) return false;
        Container& open = open_[depth];
        open.closer = *at == '{' ? '}' : ']';
        open.previous_key = nullptr;
        ++at;
        if (*at != open.closer) {
          if (open.closer == '}') at = key(at, depth, quotes);
          if (at == nullptr) return false;
          continue;  // to its first value
        }
        ++at;  // empty, and closed at once
        if (--depth == 0) return at == end_;
      } else {
        at = scalar(at, quotes);
        if (at == nullptr) return false;
      }
      // After a value: a comma leads to the next one, a closer ends the
      // innermost container, which is a value of the one around it.
      for (;;) {
        if (depth == 1) close_member(at);
        if (at == end_) return false;
        const Container& open = open_[depth];
        if (*at == ',') {
          ++at;
          if (open.closer == '}') at = key(at, depth, quotes);
          if (at == nullptr) return false;
          break;
        }
        if (*at != open.closer) return false;
        ++at;
        if (--depth == 0) return at == end_;
      }
    }
  }

 private:
  // Plain members, left unset until a container is opened: the stack has
  // room for the deepest nesting, and most of it is never touched.
  struct Container {
    char closer;               // '}' or ']'
    const char* previous_key;  // of an object, the last key read; null before the first
    std::size_t previous_length;
  };

  [[nodiscard]] std::size_t offset(const char* p) const noexcept { return static_cast<std::size_t>(p - begin_); }

  // Ends the top-level member whose value ends at `at`. A string's characters
  // stand between its quotation marks: the check takes no escapes.
  void close_member(const char* at) noexcept {
    RewrittenMember& member = members_.back();
    member.text.end = member.value.end = offset(at);
    if (member.is_string) {
      member.characters = std::string_view(begin_ + member.value.begin + 1, member.value.end - member.value.begin - 2);
    }
  }

  // A member's key and colon, in an object at `depth`; gives the position of
  // its value. Keys must come in strictly increasing order: an equal key is a
  // duplicate, which the rewriter leaves to the reader, and any other order
  // would be rewritten. The top-level members are noted for the caller.
  [[gnu::always_inline]] [[nodiscard]] const char* key(const char* at, int depth, QuoteMarks& quotes) {
    if (*at != '"') return nullptr;
    const char* const key_end = closing_quote(at, quotes);
    if (key_end == nullptr || key_end[1] != ':') return nullptr;
    const std::string_view key(at + 1, static_cast<std::size_t>(key_end - at - 1));
    Container& open = open_[depth];
    if (open.previous_key != nullptr && !key_less(std::string_view(open.previous_key, open.previous_length), key)) {
      return nullptr;
    }
    open.previous_key = key.data();
    open.previous_length = key.size();
    const char* const value = key_end + 2;
    if (depth == 1) {
      // The ends are filled in once the value is confirmed. Field by field:
      // a whole record built aside and copied in would be stored in pieces
      // and loaded back at once, which the processor cannot forward.
      RewrittenMember& member = members_.emplace_back();
      member.key = key;
      member.text.begin = offset(at);
      member.value.begin = offset(value);
      member.is_string = *value == '"';
    }
    return value;
  }

  // A value that is no container. Tested most frequent first: entries are
  // mostly strings and numbers.
  [[gnu::always_inline]] [[nodiscard]] const char* scalar(const char* at, QuoteMarks& quotes) const {
    const char first = *at;
    if (first == '"') return string(at, quotes);
    if (is_digit(first) || first == '-') return number(at);
    if (first == 't') return literal(at, "true");
    if (first == 'f') return literal(at, "false");
    if (first == 'n') return literal(at, "null");
    return nullptr;
  }

  [[nodiscard]] const char* literal(const char* at, std::string_view word) const noexcept {
    if (static_cast<std::size_t>(end_ - at) < word.size() || std::memcmp(at, word.data(), word.size()) != 0) {
      return nullptr;
    }
    return at + word.size();
  }

  // The closing quotation mark of the string opened at `open`, or null when
  // there is none. The string holds no escape and no control byte, and its
  // characters were found well-formed, so it is its own canonical text.
  [[gnu::always_inline]] [[nodiscard]] static const char* closing_quote(const char* open, QuoteMarks& quotes) noexcept {
    if (quotes.next() != open) return nullptr;
    return quotes.next();
  }

  [[gnu::always_inline]] [[nodiscard]] static const char* string(const char* at, QuoteMarks& quotes) noexcept {
    const char* close = closing_quote(at, quotes);
    return close == nullptr ? nullptr : close + 1;
  }

  // A number is confirmed when its text is what the rewriter writes for it.
  // The common forms are decided from their digits; every other number is
  // read and written the plain way and compared.
  [[nodiscard]] const char* number(const char* at) const {
    const char* const digits = *at == '-' ? at + 1 : at;
    const char* end = digits;
    while (is_digit(*end)) ++end;  // a digit run stops at the final brace at the latest
    const auto count = static_cast<std::size_t>(end - digits);
    if (count == 0) return nullptr;
    const bool leading_zero = *digits == '0';
    if (leading_zero && count > 1) return nullptr;  // a leading zero stands alone
    const char next = *end;
    if (next != '.' && next != 'e' && next != 'E') {
      // An integer is its own text, but for minus zero and integers too
      // large for 64 bits, which are doubles and never written as digits alone.
      return is_integer_of_its_class(digits != at, std::string_view(digits, count)) ? end : nullptr;
    }
    if (next == '.') {
      const char* const fraction = end + 1;
      const char* fraction_end = fraction;
      while (is_digit(*fraction_end)) ++fraction_end;
      if (fraction_end != fraction && *fraction_end != 'e' && *fraction_end != 'E') {
        if (is_own_text_of_plain_decimal(digits, end, fraction_end)) return fraction_end;
        return plain_decimal_compared(at, fraction_end);
      }
    }
    return read_and_compared(at);
  }

  // The less common forms are kept out of line, so that the frequent ones
  // need no room on the stack for a written number.
  [[gnu::noinline]] [[nodiscard]] const char* plain_decimal_compared(const char* at, const char* end) const {
    const std::string_view text(at, static_cast<std::size_t>(end - at));
    char written[kMaxFloatText];
    const char* written_end = write_float_text_of_plain_decimal(text, written);
    if (written_end == nullptr) return read_and_compared(at);
    return same_text(text, written, written_end) ? end : nullptr;
  }

  [[gnu::noinline]] [[nodiscard]] const char* read_and_compared(const char* at) const {
    const NumberRead number = read_number(at, end_);
    if (number.fault != ReadFault::None) return nullptr;
    // An integer of either class is written with the digits it was read from.
    if (number.value.number_class() != NumberClass::Floating) return number.position;
    char written[kMaxNumberText];
    const char* written_end = write_number_text(number.value, written);
    const std::string_view text(at, static_cast<std::size_t>(number.position - at));
    return same_text(text, written, written_end) ? number.position : nullptr;
  }

  [[nodiscard]] static bool same_text(std::string_view text, const char* written, const char* written_end) noexcept {
    const auto length = static_cast<std::size_t>(written_end - written);
    return length == text.size() && std::memcmp(written, text.data(), length) == 0;
  }

  const char* const begin_;
  const char* const end_;
  const std::vector<ByteMasks>& masks_;
  std::vector<RewrittenMember>& members_;
  Container open_[kRewriteDepthLimit + 1];  // open_[0] is unused: depth 1 is the top-level object
};

}  // namespace

bool CanonicalCheck::is_canonical_object(std::string_view text) {
  members_.clear();
  if (!mark_plain_text(text, masks_)) return false;
  Check check(text, masks_, members_);
  if (check.whole_object()) return true;
  members_.clear();
  return false;
}

}  // namespace talvane::detail
