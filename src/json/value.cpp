#include <algorithm>
#include <cstring>
#include <memory>

#include "json/arena.hpp"
#include "json/json_factory.hpp"
#include "talvane/json.hpp"

namespace talvane {

const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  if (kind_ != JsonKind::Object) return nullptr;
  std::span<const JsonMember> all = members();
  auto it = std::lower_bound(all.begin(), all.end(), key,
                             [](const JsonMember& m, std::string_view k) { return m.key < k; });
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
  auto key_less = [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; };
  std::size_t count = members.size();
  // Texts usually list members in key order already; sort only when they do not.
  bool strictly_ascending = true;
  for (std::size_t i = 1; i < count && strictly_ascending; ++i) {
    strictly_ascending = members[i - 1].key < members[i].key;
  }
  if (!strictly_ascending) {
    // A stable sort keeps equal keys in text order, so the last of each run of
    // equal keys is the member that the text gave last: that one survives.
    std::stable_sort(members.begin(), members.end(), key_less);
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
