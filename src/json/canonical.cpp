// The canonical text: the one byte string the evidence digests are taken over.
//
// Every byte is part of the evidence format, so the writer has no options: no
// whitespace, members in their stored (ascending key byte) order, a fixed
// escape table, and number forms chosen by the number's class. A line feed is
// always escaped, so canonical texts joined by line feeds stay apart.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json/canonical_parts.hpp"
#include "json/float_text.hpp"
#include "json/json_factory.hpp"
#include "json/string_scan.hpp"
#include "talvane/json.hpp"

namespace talvane {

namespace {

constexpr std::size_t kFirstReserve = 128;

// "00", "01", ... "99": integers are written two digits at a time.
constexpr std::array<char, 200> make_digit_pairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> kDigitPairs = make_digit_pairs();

// Canonical texts are written a few bytes at a time; collecting them in a chunk
// on the stack and handing the chunk to the output string in one append keeps
// the string's own bookkeeping off the per-byte path.
class TextSink {
 public:
  explicit TextSink(std::string& out) noexcept : out_(out) {}
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  void put(char byte) {
    if (cursor_ == chunk_end()) flush();
    *cursor_++ = byte;
  }

  void put(const char* bytes, std::size_t count) {
    if (count > static_cast<std::size_t>(chunk_end() - cursor_)) {
      flush();
      if (count > kChunkSize) {
        out_.append(bytes, count);
        return;
      }
    }
    if (count != 0) std::memcpy(cursor_, bytes, count);  // an empty run may have no address
    cursor_ += count;
  }

  /// Room for `count` bytes (at most the chunk size) to be written in place;
  /// `commit` then takes the end of what was written.
  [[nodiscard]] char* room(std::size_t count) {
    if (count > static_cast<std::size_t>(chunk_end() - cursor_)) flush();
    return cursor_;
  }
  void commit(char* end) noexcept { cursor_ = end; }

  void flush() {
    out_.append(chunk_, static_cast<std::size_t>(cursor_ - chunk_));
    cursor_ = chunk_;
  }

  /// The offset in the output string at which the next byte will stand.
  [[nodiscard]] std::size_t position() const noexcept {
    return out_.size() + static_cast<std::size_t>(cursor_ - chunk_);
  }

 private:
  static constexpr std::size_t kChunkSize = 512;
  char* chunk_end() noexcept { return chunk_ + kChunkSize; }

  std::string& out_;
  char chunk_[kChunkSize];
  char* cursor_ = chunk_;
};

// The largest integer text is 20 digits (2^64 - 1).
constexpr std::size_t kMaxIntegerDigits = 20;
static_assert(kMaxIntegerDigits + 1 <= detail::kMaxNumberText && detail::kMaxFloatText <= detail::kMaxNumberText);

char* write_unsigned(std::uint64_t value, char* out) noexcept {
  char digits[kMaxIntegerDigits];
  char* const end = digits + kMaxIntegerDigits;
  char* p = end;
  while (value >= 100) {
    const auto pair = static_cast<std::size_t>(value % 100) * 2;
    value /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (value >= 10) {
    const auto pair = static_cast<std::size_t>(value) * 2;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  const auto count = static_cast<std::size_t>(end - p);
  std::memcpy(out, p, count);
  return out + count;
}

void put_number(const JsonValue& number, TextSink& out) {
  out.commit(detail::write_number_text(number, out.room(detail::kMaxNumberText)));
}

void put_string(std::string_view bytes, TextSink& out) {
  out.put('"');
  const char* run = bytes.data();
  const char* const end = run + bytes.size();
  for (;;) {
    // Bytes that need no escape go out as one block.
    const char* const stop = detail::find_run_end(run, end);
    out.put(run, static_cast<std::size_t>(stop - run));
    if (stop == end) break;
    char escaped[6];
    const char* const escaped_end = detail::write_escape(static_cast<unsigned char>(*stop), escaped);
    out.put(escaped, static_cast<std::size_t>(escaped_end - escaped));
    run = stop + 1;
  }
  out.put('"');
}

// A member whose value text is looked for while an object is written.
struct WantedMember {
  std::string_view key;
  std::optional<detail::TextSpan> found;
};

void put_object(const JsonValue& object, TextSink& out, WantedMember* wanted);

// One call per nesting level; reading bounds the depth, so writing needs no limit.
void put_value(const JsonValue& value, TextSink& out) {
  switch (value.kind()) {
    case JsonKind::Null:
      out.put("null", 4);
      return;
    case JsonKind::Boolean:
      if (value.as_boolean()) {
        out.put("true", 4);
      } else {
        out.put("false", 5);
      }
      return;
    case JsonKind::Number:
      put_number(value, out);
      return;
    case JsonKind::String:
      put_string(value.as_string(), out);
      return;
    case JsonKind::Array: {
      out.put('[');
      bool first = true;
      for (const JsonValue& element : value.elements()) {
        if (!first) out.put(',');
        first = false;
        put_value(element, out);
      }
      out.put(']');
      return;
    }
    case JsonKind::Object:
      put_object(value, out, nullptr);
      return;
  }
}

// Objects already hold their members in ascending key byte order, which is the
// order the evidence was digested in: they are written as stored, unsorted.
// With a `wanted` member, notes where the text of that member's value lies.
void put_object(const JsonValue& object, TextSink& out, WantedMember* wanted) {
  out.put('{');
  bool first = true;
  for (const JsonMember& member : object.members()) {
    if (!first) out.put(',');
    first = false;
    put_string(member.key, out);
    out.put(':');
    if (wanted != nullptr && member.key == wanted->key) {
      const std::size_t begin = out.position();
      put_value(member.value, out);
      wanted->found = detail::TextSpan{begin, out.position()};
    } else {
      put_value(member.value, out);
    }
  }
  out.put('}');
}

}  // namespace

std::string canonical_text(const JsonValue& value) {
  std::string text;
  text.reserve(kFirstReserve);
  append_canonical_text(value, text);
  return text;
}

void append_canonical_text(const JsonValue& value, std::string& out) {
  TextSink sink(out);
  put_value(value, sink);
  sink.flush();
}

namespace detail {

bool is_long_integer_of_its_class(bool negative, std::string_view digits) noexcept {
  constexpr std::string_view kLargestUnsigned = "18446744073709551615";
  constexpr std::string_view kLargestNegativeMagnitude = "9223372036854775808";
  // Of plain digit texts the shorter is the smaller, and of two as long the text order is the number order.
  const std::string_view limit = negative ? kLargestNegativeMagnitude : kLargestUnsigned;
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

char* write_number_text(const JsonValue& number, char* out) noexcept {
  switch (number.number_class()) {
    case NumberClass::Unsigned:
      return write_unsigned(number.as_unsigned(), out);
    case NumberClass::Negative:
      *out++ = '-';
      // Negating in unsigned arithmetic keeps -2^63, whose magnitude no int64 holds.
      return write_unsigned(std::uint64_t{0} - static_cast<std::uint64_t>(number.as_negative()), out);
    case NumberClass::Floating: {
      // A number read from text carries its decimal, which often is the
      // shortest one already; the fast path checks that before using it.
      std::uint64_t significand = 0;
      std::int32_t exponent = 0;
      if (JsonFactory::decimal_of(number, significand, exponent)) {
        return write_float_text_from_decimal(number.as_floating(), significand, exponent, out);
      }
      return write_float_text(number.as_floating(), out);
    }
  }
  return out;
}

std::optional<TextSpan> append_canonical_text_locating(const JsonValue& value, std::string_view key,
                                                       std::string& out) {
  TextSink sink(out);
  WantedMember wanted{key, std::nullopt};
  if (value.is_object()) {
    put_object(value, sink, &wanted);
  } else {
    put_value(value, sink);
  }
  sink.flush();
  return wanted.found;
}

}  // namespace detail

}  // namespace talvane
