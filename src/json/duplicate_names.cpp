#include "json/duplicate_names.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/string_escapes.hpp"
#include "json/whitespace.hpp"
#include "text/utf8_encode.hpp"

namespace talvane::detail {
namespace {

// The reader refuses deeper texts; a walk never goes deeper than it would.
constexpr int kDepthLimit = 128;
constexpr std::uint32_t kReplacement = 0xFFFD;

class DuplicateWalk {
 public:
  explicit DuplicateWalk(std::string_view text) : text_(text) {}

  std::vector<std::string> run() {
    value(0);
    return std::move(found_);
  }

 private:
  [[nodiscard]] bool more() const noexcept { return at_ < text_.size(); }
  [[nodiscard]] char peek() const noexcept { return more() ? text_[at_] : '\0'; }
  void skip_whitespace() noexcept {
    while (more() && is_json_whitespace(text_[at_])) ++at_;
  }

  // The value under the cursor, whose path is `path_`.
  void value(int depth) {
    skip_whitespace();
    switch (peek()) {
      case '{': object(depth + 1); return;
      case '[': array(depth + 1); return;
      case '"': (void)string(); return;
      default:
        // A number or a literal runs up to the next delimiter.
        while (more() && text_[at_] != ',' && text_[at_] != ']' && text_[at_] != '}' &&
               !is_json_whitespace(text_[at_])) {
          ++at_;
        }
    }
  }

  void object(int depth) {
    ++at_;  // the opening brace
    if (depth > kDepthLimit) return;
    const std::size_t outer = path_.size();
    std::unordered_set<std::string> names;
    for (;;) {
      skip_whitespace();
      if (peek() != '"') break;  // the closing brace, or the end of a text the reader would refuse
      std::string name = string();
      path_.resize(outer);
      if (outer != 0) path_ += '.';
      path_ += name;
      if (!names.insert(std::move(name)).second && reported_.insert(path_).second) found_.push_back(path_);
      skip_whitespace();
      if (peek() != ':') break;
      ++at_;
      value(depth);
      skip_whitespace();
      if (peek() != ',') break;
      ++at_;
    }
    path_.resize(outer);
    if (peek() == '}') ++at_;
  }

  void array(int depth) {
    ++at_;  // the opening bracket
    if (depth > kDepthLimit) return;
    const std::size_t outer = path_.size();
    for (std::size_t index = 0;; ++index) {
      skip_whitespace();
      if (!more() || peek() == ']') break;
      path_.resize(outer);
      path_ += '[';
      path_ += std::to_string(index);
      path_ += ']';
      value(depth);
      skip_whitespace();
      if (peek() != ',') break;
      ++at_;
    }
    path_.resize(outer);
    if (peek() == ']') ++at_;
  }

  // The string under the cursor, its characters decoded; the cursor moves past it.
  std::string string() {
    ++at_;  // the opening quote
    std::string characters;
    while (more() && text_[at_] != '"') {
      if (text_[at_] != '\\') {
        characters += text_[at_++];
        continue;
      }
      ++at_;
      if (!more()) break;
      const char letter = text_[at_++];
      if (letter != 'u') {
        characters += short_escape_character(letter);
        continue;
      }
      append_utf8(unit_escape(), characters);
    }
    ++at_;  // the closing quote
    return characters;
  }

  // The character of a \u escape whose four digits are under the cursor, a
  // surrogate pair taken whole.
  std::uint32_t unit_escape() {
    const std::int32_t unit = hex_quad();
    if (unit < 0) return kReplacement;
    const auto first = static_cast<std::uint32_t>(unit);
    if (!is_leading_surrogate(first)) return is_trailing_surrogate(first) ? kReplacement : first;
    if (text_.substr(at_, 2) != "\\u") return kReplacement;
    at_ += 2;
    const std::int32_t second = hex_quad();
    if (second < 0 || !is_trailing_surrogate(static_cast<std::uint32_t>(second))) return kReplacement;
    return combined_surrogates(first, static_cast<std::uint32_t>(second));
  }

  std::int32_t hex_quad() {
    if (text_.size() - at_ < 4) {
      at_ = text_.size();
      return -1;
    }
    const std::int32_t value = hex_quad_value(text_.data() + at_);
    at_ += 4;
    return value;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string path_;
  std::vector<std::string> found_;
  std::unordered_set<std::string> reported_;
};

}  // namespace

std::vector<std::string> duplicate_member_paths(std::string_view text) { return DuplicateWalk(text).run(); }

}  // namespace talvane::detail
