// Why a JSON read failed, and the fixed message the evidence format shows for it.
//
// The messages reach users inside a fatal stop, so each is kept byte for byte.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvane::detail {

// Gives a failed read one byte-sized code to hand back and turns that code into its text only when
// a message is wanted. The number reader passes these codes from step to step, going on while it
// sees None and otherwise returning the fault beside a position, which the message itself does not
// carry.
enum class ReadFault : std::uint8_t {
  None,
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedCommaOrBracket,
  ExpectedCommaOrBrace,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  // A wrong byte where a digit is due, as in "-x", or a digit after a leading zero, as in "01"; a
  // lone "-" gives EofWhileParsingValue instead.
  InvalidNumber,
  // Only overflow counts: "1e400" fails, while "1e-400" and "0e400" read as zero.
  NumberOutOfRange,
  ControlCharacterInString,
  KeyMustBeString,
  LoneLeadingSurrogate,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

/// The message of a fault; empty for None.
[[nodiscard]] constexpr std::string_view fault_message(ReadFault fault) noexcept {
  // With no default case, compilers can warn when a new enumerator lacks its message.
  switch (fault) {
    case ReadFault::None: return {};
    case ReadFault::EofWhileParsingList: return "EOF while parsing a list";
    case ReadFault::EofWhileParsingObject: return "EOF while parsing an object";
    case ReadFault::EofWhileParsingString: return "EOF while parsing a string";
    case ReadFault::EofWhileParsingValue: return "EOF while parsing a value";
    case ReadFault::ExpectedColon: return "expected `:`";
    case ReadFault::ExpectedCommaOrBracket: return "expected `,` or `]`";
    case ReadFault::ExpectedCommaOrBrace: return "expected `,` or `}`";
    case ReadFault::ExpectedIdent: return "expected ident";
    case ReadFault::ExpectedValue: return "expected value";
    case ReadFault::InvalidEscape: return "invalid escape";
    case ReadFault::InvalidNumber: return "invalid number";
    case ReadFault::NumberOutOfRange: return "number out of range";
    case ReadFault::ControlCharacterInString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ReadFault::KeyMustBeString: return "key must be a string";
    case ReadFault::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case ReadFault::TrailingComma: return "trailing comma";
    case ReadFault::TrailingCharacters: return "trailing characters";
    case ReadFault::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case ReadFault::RecursionLimitExceeded: return "recursion limit exceeded";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return {};
}

}  // namespace talvane::detail
