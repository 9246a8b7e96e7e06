#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "json/arena.hpp"
#include "json/json_factory.hpp"
#include "talvane/json.hpp"

namespace talvane {

namespace {

using detail::key_less;

// Up to this many members, a key is looked up and members are ordered by
// simple loops, without the binary search's or the stable sort's overhead.
constexpr std::size_t kSimpleLoopMembers = 16;

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  if (kind_ != JsonKind::Object) return nullptr;
  std::span<const JsonMember> all = members();
  if (all.size() <= kSimpleLoopMembers) {
    // Keys are unique, so the first member with exactly these bytes is the one.
    for (const JsonMember& member : all) {
      if (member.key.size() == key.size() && member.key == key) return &member.value;
    }
    return nullptr;
  }
  auto it = std::lower_bound(all.begin(), all.end(), key,
                             [](const JsonMember& m, std::string_view k) { return key_less(m.key, k); });
  if (it == all.end() || it->key != key) return nullptr;
  return &it->value;
}

JsonDocument::JsonDocument() : arena_(std::make_unique<detail::Arena>()) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

namespace detail {

Arena& JsonDocumentAccess::arena(JsonDocument& document) { return *document.arena_; }
void JsonDocumentAccess::set_root(JsonDocument& document, JsonValue root) { document.root_ = root; }

std::string_view JsonFactory::copy_text(Arena& arena, std::string_view text) {
  if (text.empty()) return {};
  auto* bytes = static_cast<char*>(arena.allocate(text.size(), 1));
  std::memcpy(bytes, text.data(), text.size());
  return {bytes, text.size()};
}

// A floating number's decimal is packed into the size field, which numbers do
// not otherwise use: the significand in the low 53 bits, the exponent offset by
// kExponentBias in the top byte. Zero means no decimal was kept.
constexpr int kExponentShift = 56;
constexpr std::int32_t kExponentBias = 32;
constexpr std::uint64_t kSignificandMask = (std::uint64_t{1} << 53) - 1;
constexpr std::int32_t kLargestKeptExponent = 22;
static_assert(std::numeric_limits<std::size_t>::digits >= 64,
              "a floating number's decimal needs a 64-bit size field: 53 bits of significand, an exponent byte at bit 56");

JsonValue JsonFactory::floating_from_decimal(double value, std::uint64_t significand, std::int32_t exponent) noexcept {
  JsonValue v = JsonValue::floating(value);
  if (significand != 0 && significand <= kSignificandMask && exponent >= -kLargestKeptExponent &&
      exponent <= kLargestKeptExponent) {
    v.size_ = significand | static_cast<std::uint64_t>(exponent + kExponentBias) << kExponentShift;
  }
  return v;
}

bool JsonFactory::decimal_of(const JsonValue& number, std::uint64_t& significand, std::int32_t& exponent) noexcept {
  if (number.kind_ != JsonKind::Number || number.number_class_ != NumberClass::Floating || number.size_ == 0) {
    return false;
  }
  significand = number.size_ & kSignificandMask;
  exponent = static_cast<std::int32_t>(number.size_ >> kExponentShift) - kExponentBias;
  return true;
}

JsonValue JsonFactory::string(Arena& arena, std::string_view utf8) {
  return JsonValue::borrowed_string(copy_text(arena, utf8));
}

JsonValue JsonFactory::array(Arena& arena, std::span<const JsonValue> elements) {
  JsonValue v(JsonKind::Array);
  if (!elements.empty()) {
    auto* storage = static_cast<JsonValue*>(arena.allocate(elements.size_bytes(), alignof(JsonValue)));
    std::uninitialized_copy(elements.begin(), elements.end(), storage);
    v.payload_.elements = storage;
  }
  v.size_ = elements.size();
  return v;
}

JsonValue JsonFactory::object(Arena& arena, std::span<JsonMember> members) {
  auto member_less = [](const JsonMember& a, const JsonMember& b) { return key_less(a.key, b.key); };
  std::size_t count = members.size();
  // Texts usually list members in key order already; sort only when they do not.
  bool strictly_ascending = true;
  for (std::size_t i = 1; i < count && strictly_ascending; ++i) {
    strictly_ascending = key_less(members[i - 1].key, members[i].key);
  }
  if (!strictly_ascending) {
    // A stable sort keeps equal keys in text order, so the last of each run of
    // equal keys is the member that the text gave last: that one survives.
    // Entries hold a handful of members: an insertion sort, which moves a
    // member only past greater keys and so is stable too, needs no buffer.
    if (count <= kSimpleLoopMembers) {
      for (std::size_t i = 1; i < count; ++i) {
        JsonMember moving = members[i];
        std::size_t j = i;
        for (; j > 0 && key_less(moving.key, members[j - 1].key); --j) members[j] = members[j - 1];
        members[j] = moving;
      }
    } else {
      std::stable_sort(members.begin(), members.end(), member_less);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (i + 1 < count && members[i].key == members[i + 1].key) continue;
      members[kept++] = members[i];
    }
    count = kept;
  }
  JsonValue v(JsonKind::Object);
  if (count != 0) {
    auto* storage = static_cast<JsonMember*>(arena.allocate(count * sizeof(JsonMember), alignof(JsonMember)));
    std::uninitialized_copy_n(members.begin(), count, storage);
    v.payload_.members = storage;
  }
  v.size_ = count;
  return v;
}

}  // namespace detail
}  // namespace talvane
