// JSON values, the strict reader and the canonical text.
//
// Evidence digests are taken over texts rebuilt from parsed JSON, so reading
// and writing here are part of the evidence format: which class a number is
// read as, its exact double, which duplicate key survives and every byte of the
// canonical text all reach a digest. The reader accepts exactly one JSON text
// (no comments, trailing commas or other leniency), keeps object members in
// ascending order of their keys' UTF-8 bytes, and reports failures with a fixed
// message and the line and byte column where reading stopped.
//
// Values are views into storage owned by a JsonDocument (or a JsonReader):
// they are cheap to copy and live exactly as long as their owner.
//
// Example:
//   auto doc = talvane::parse_json(R"({"b":1,"a":[true,2.50]})");
//   if (!doc) { std::puts(talvane::error_description(doc.error()).c_str()); return; }
//   std::string text = talvane::canonical_text(doc->root());
//   // text == R"({"a":[true,2.5],"b":1})"
//   std::optional<bool> first = doc->root().find("a")->elements()[0].boolean_or_none();  // true
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "talvane/result.hpp"

namespace talvane {

namespace detail {
class Arena;
struct JsonFactory;
struct JsonDocumentAccess;
}  // namespace detail

/// The six kinds of JSON value.
enum class JsonKind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

/// How a number was written decides its class, and the class is part of the value.
enum class NumberClass : std::uint8_t {
  Unsigned,  ///< 0 to 2^64-1, written without fraction or exponent
  Negative,  ///< -2^63 to -1, written without fraction or exponent
  Floating,  ///< a finite double: everything else, -0 included
};

struct JsonMember;

/// One JSON value. Scalars are self-contained; strings, arrays and objects
/// point into the storage of the document that produced them.
class JsonValue {
 public:
  /// The null value.
  constexpr JsonValue() noexcept = default;

  /// The boolean `b`.
  static constexpr JsonValue boolean(bool b) noexcept {
    JsonValue v(JsonKind::Boolean);
    v.payload_.boolean = b;
    return v;
  }
  /// The number `u`, of the unsigned class.
  static constexpr JsonValue unsigned_integer(std::uint64_t u) noexcept {
    JsonValue v(JsonKind::Number, NumberClass::Unsigned);
    v.payload_.unsigned_integer = u;
    return v;
  }
  /// `i` must be below zero: zero and positive integers are of the unsigned class.
  static constexpr JsonValue negative_integer(std::int64_t i) noexcept {
    JsonValue v(JsonKind::Number, NumberClass::Negative);
    v.payload_.negative_integer = i;
    return v;
  }
  /// `d` must be finite.
  static constexpr JsonValue floating(double d) noexcept {
    JsonValue v(JsonKind::Number, NumberClass::Floating);
    v.payload_.floating = d;
    return v;
  }
  /// A string value that borrows `text`, which must be valid UTF-8 and outlive the value.
  static constexpr JsonValue borrowed_string(std::string_view text) noexcept {
    JsonValue v(JsonKind::String);
    v.payload_.chars = text.data();
    v.size_ = text.size();
    return v;
  }

  /// The value's kind.
  [[nodiscard]] constexpr JsonKind kind() const noexcept { return kind_; }
  /// Whether the value is of that kind.
  [[nodiscard]] constexpr bool is_null() const noexcept { return kind_ == JsonKind::Null; }
  [[nodiscard]] constexpr bool is_boolean() const noexcept { return kind_ == JsonKind::Boolean; }
  [[nodiscard]] constexpr bool is_number() const noexcept { return kind_ == JsonKind::Number; }
  [[nodiscard]] constexpr bool is_string() const noexcept { return kind_ == JsonKind::String; }
  [[nodiscard]] constexpr bool is_array() const noexcept { return kind_ == JsonKind::Array; }
  [[nodiscard]] constexpr bool is_object() const noexcept { return kind_ == JsonKind::Object; }

  // Unchecked readings, for a value whose kind is known: calling one on a
  // value of another kind is a fault of the caller (asserted in debug builds).

  /// The truth value of a boolean; only for booleans.
  [[nodiscard]] constexpr bool as_boolean() const noexcept {
    assert(is_boolean() && "as_boolean of a value that is no boolean");
    return payload_.boolean;
  }
  /// The class of a number; only for numbers.
  [[nodiscard]] constexpr NumberClass number_class() const noexcept { return number_class_; }
  /// The value of a number of the unsigned class.
  [[nodiscard]] constexpr std::uint64_t as_unsigned() const noexcept {
    assert(is_number_of(NumberClass::Unsigned) && "as_unsigned of a value that is no unsigned number");
    return payload_.unsigned_integer;
  }
  /// The value of a number of the negative class.
  [[nodiscard]] constexpr std::int64_t as_negative() const noexcept {
    assert(is_number_of(NumberClass::Negative) && "as_negative of a value that is no negative number");
    return payload_.negative_integer;
  }
  /// The value of a number of the floating class.
  [[nodiscard]] constexpr double as_floating() const noexcept {
    assert(is_number_of(NumberClass::Floating) && "as_floating of a value that is no floating number");
    return payload_.floating;
  }
  /// The UTF-8 bytes of a string (may hold U+0000); only for strings.
  [[nodiscard]] constexpr std::string_view as_string() const noexcept {
    assert(is_string() && "as_string of a value that is no string");
    return {payload_.chars, size_};
  }
  /// The elements of an array, in order; only for arrays.
  [[nodiscard]] std::span<const JsonValue> elements() const noexcept {
    assert(is_array() && "elements of a value that is no array");
    return {payload_.elements, size_};
  }
  /// The members of an object, in ascending order of key bytes; only for objects.
  [[nodiscard]] std::span<const JsonMember> members() const noexcept;

  // Checked readings, for a value of any kind (hostile evidence): each gives
  // none when the value is not of the kind (and number class) it reads.

  /// The boolean, or none.
  [[nodiscard]] constexpr std::optional<bool> boolean_or_none() const noexcept {
    return is_boolean() ? std::optional<bool>(payload_.boolean) : std::nullopt;
  }
  /// The number of the unsigned class, or none.
  [[nodiscard]] constexpr std::optional<std::uint64_t> unsigned_or_none() const noexcept {
    return is_number_of(NumberClass::Unsigned) ? std::optional<std::uint64_t>(payload_.unsigned_integer)
                                               : std::nullopt;
  }
  /// The number of the negative class, or none.
  [[nodiscard]] constexpr std::optional<std::int64_t> negative_or_none() const noexcept {
    return is_number_of(NumberClass::Negative) ? std::optional<std::int64_t>(payload_.negative_integer)
                                               : std::nullopt;
  }
  /// The number of the floating class, or none.
  [[nodiscard]] constexpr std::optional<double> floating_or_none() const noexcept {
    return is_number_of(NumberClass::Floating) ? std::optional<double>(payload_.floating) : std::nullopt;
  }
  /// The string's characters, or none.
  [[nodiscard]] constexpr std::optional<std::string_view> string_or_none() const noexcept {
    return is_string() ? std::optional<std::string_view>(std::string_view(payload_.chars, size_)) : std::nullopt;
  }
  /// The array's elements, or none.
  [[nodiscard]] std::optional<std::span<const JsonValue>> elements_or_none() const noexcept {
    if (!is_array()) return std::nullopt;
    return elements();
  }
  /// The object's members, or none.
  [[nodiscard]] std::optional<std::span<const JsonMember>> members_or_none() const noexcept;
  /// The value of the member whose key has exactly these bytes, or nullptr when
  /// there is none or this is not an object.
  [[nodiscard]] const JsonValue* find(std::string_view key) const noexcept;

 private:
  friend struct detail::JsonFactory;
  [[nodiscard]] constexpr bool is_number_of(NumberClass number_class) const noexcept {
    return kind_ == JsonKind::Number && number_class_ == number_class;
  }
  constexpr explicit JsonValue(JsonKind kind, NumberClass number_class = NumberClass::Unsigned) noexcept
      : kind_(kind), number_class_(number_class) {}

  union Payload {
    bool boolean;
    std::uint64_t unsigned_integer;
    std::int64_t negative_integer;
    double floating;
    const char* chars;
    const JsonValue* elements;
    const JsonMember* members;
  };
  Payload payload_{.unsigned_integer = 0};
  // Bytes of a string, elements of an array, members of an object; for a
  // floating number read from text, the decimal it was written as (packed by
  // the factory), so its canonical text can be laid out from those digits.
  std::size_t size_ = 0;
  JsonKind kind_ = JsonKind::Null;
  NumberClass number_class_ = NumberClass::Unsigned;
};

/// One member of an object: its key as written (escapes resolved) and its value.
struct JsonMember {
  std::string_view key;
  JsonValue value;
};

inline std::span<const JsonMember> JsonValue::members() const noexcept {
  assert(is_object() && "members of a value that is no object");
  return {payload_.members, size_};
}
inline std::optional<std::span<const JsonMember>> JsonValue::members_or_none() const noexcept {
  if (!is_object()) return std::nullopt;
  return members();
}

/// A failed read: one of the reader's fixed messages and where reading stopped.
struct JsonError {
  /// One of the reader's fixed messages, e.g. "EOF while parsing a value".
  std::string message;
  std::uint64_t line = 1;    ///< 1 plus the line feeds before the error position
  std::uint64_t column = 0;  ///< bytes after the last of those line feeds
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

/// The text shown for a failed read, e.g. `Error("EOF while parsing a value", line: 1, column: 0)`.
[[nodiscard]] std::string error_description(const JsonError& error);

/// A parsed JSON text: the root value and the storage of everything nested in it.
class JsonDocument {
 public:
  /// A document whose root is null.
  JsonDocument();
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();

  /// The value the text holds.
  [[nodiscard]] const JsonValue& root() const noexcept { return root_; }

 private:
  friend class JsonReader;
  friend struct detail::JsonDocumentAccess;
  std::unique_ptr<detail::Arena> arena_;
  JsonValue root_;
};

/// Reads one whole JSON text into a document, or returns why it is not one.
/// The text must be valid UTF-8 (the evidence loaders check that first).
[[nodiscard]] Result<JsonDocument, JsonError> parse_json(std::string_view text);

/// A reader that keeps its storage between reads, for reading many texts in a
/// row (the lines of an action log) without allocating for each.
class JsonReader {
 public:
  JsonReader();
  JsonReader(JsonReader&&) noexcept;
  JsonReader& operator=(JsonReader&&) noexcept;
  ~JsonReader();

  /// Reads one whole JSON text. The value stays valid until the next read or
  /// until the reader is destroyed or its document taken.
  [[nodiscard]] Result<const JsonValue*, JsonError> read(std::string_view text);

  /// Whether some object of the last text read gave a key more than once (the
  /// value read keeps the last of them; readers elsewhere may keep another).
  [[nodiscard]] bool had_duplicate_keys() const noexcept;

  /// Hands over the value of the last successful read as an owning document.
  [[nodiscard]] JsonDocument take_document();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The canonical text of a value: no whitespace, members in key order, the
/// fixed escape table and number forms. Digests of JSON are taken over it.
/// It does not always read back as the same value: a double's text can read as
/// a neighbouring double (the reader's conversion is not always the nearest).
/// So a digest meant to match the verifier's is taken over the value read back
/// from the exact text written, never over the value that was written
/// (talvane/record.hpp does so).
[[nodiscard]] std::string canonical_text(const JsonValue& value);

/// Appends the canonical text of `value` to `out` (for reusing one buffer).
void append_canonical_text(const JsonValue& value, std::string& out);

}  // namespace talvane
