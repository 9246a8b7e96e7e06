/*
 * Turns security-key material into plain SSH keys and signatures, so that the plain key's verifier
 * can check them. Both entry points look the type up in one table, whose row gives the plain type
 * name to write in its place. read_security_key runs first: it rebuilds the plain key and keeps
 * the application, which plain_form_of later needs to rebuild the bytes the authenticator signed.
 * No signature is verified here; the caller passes the plain signature and signed bytes to the
 * plain key.
 */
#include "crypto/security_key.hpp"

#include <array>

#include "crypto/sha256.hpp"
#include "crypto/ssh_wire.hpp"
#include "talvane/display_text.hpp"

namespace talvane::crypto {

namespace {

// One row per security-key type: the plain type inside it and how many wire
// strings the plain key's parameters take before the application.
struct SecurityKeyType {
  std::string_view type;
  std::string_view plain_type;
  int parameters;
};
constexpr std::array<SecurityKeyType, 2> kSecurityKeyTypes = {{
    {"sk-ssh-ed25519@openssh.com", "ssh-ed25519", 1},                  // the point
    {"sk-ecdsa-sha2-nistp256@openssh.com", "ecdsa-sha2-nistp256", 2},  // the curve's name, the point
}};

const SecurityKeyType* row_of(std::string_view type) noexcept {
  for (const SecurityKeyType& row : kSecurityKeyTypes) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// Gives the 32 raw digest bytes, not hex, because they are joined straight into the signed bytes.
std::string sha256_of(std::string_view bytes) {
  Sha256Bytes digest;
  sha256(bytes, digest);
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

bool is_security_key_type(std::string_view type) noexcept { return row_of(type) != nullptr; }

Result<SecurityKey, std::string> read_security_key(std::string_view blob) {
  WireReader wire(blob);
  std::string_view type;
  if (!wire.read_string(type)) return std::string("a key without a type");
  const SecurityKeyType* row = row_of(type);
  if (row == nullptr) return "a key of type \"" + display_text(type) + "\", which is not a security key";
  SecurityKey key;
  // The plain type replaces the sk- type at the front, so the result reads as an ordinary key
  // blob.
  append_wire_string(key.plain_key, row->plain_type);
  for (int i = 0; i < row->parameters; ++i) {
    std::string_view parameter;
    if (!wire.read_string(parameter)) return "a malformed " + std::string(type) + " key";
    // Parameters are copied without being interpreted; a wrong curve name or point length comes to
    // light when the plain key is read.
    append_wire_string(key.plain_key, parameter);
  }
  std::string_view application;
  if (!wire.read_string(application)) return "a malformed " + std::string(type) + " key";
  if (!wire.at_end()) return "bytes after the " + std::string(type) + " key";
  key.application = application;
  return key;
}

Result<SecurityKeySignature, std::string> plain_form_of(std::string_view key_type, const SecurityKey& key,
                                                        std::string_view signature, std::string_view data) {
  const SecurityKeyType* row = row_of(key_type);
  if (row == nullptr) return "a key of type \"" + display_text(key_type) + "\", which is not a security key";
  WireReader wire(signature);
  std::string_view algorithm;
  std::string_view bytes;
  std::string_view flags;
  SecurityKeySignature plain;
  // The flags are one bare byte with no length in front, unlike the two strings before them, and
  // the counter is a 32-bit integer; nothing may follow it.
  if (!wire.read_string(algorithm) || !wire.read_string(bytes) || !wire.read_bytes(1, flags) ||
      !wire.read_uint32(plain.counter) || !wire.at_end()) {
    return std::string("a malformed security-key signature field");
  }
  if (algorithm != row->type) {
    return "a signature of algorithm \"" + display_text(algorithm) + "\" for a " + std::string(row->type) + " key";
  }
  plain.flags = static_cast<std::uint8_t>(flags.front());
  append_wire_string(plain.plain_signature, row->plain_type);
  append_wire_string(plain.plain_signature, bytes);
  // What the authenticator signed: the digests of the application and of the
  // data, with its flags and counter between them.
  plain.signed_data = sha256_of(key.application);
  // Both digests, the flags and the counter have fixed widths, so no length fields are needed: 32
  // + 1 + 4 + 32 = 69 bytes, however long the data is.
  plain.signed_data += flags;
  append_wire_uint32(plain.signed_data, plain.counter);
  plain.signed_data += sha256_of(data);
  return plain;
}

}  // namespace talvane::crypto
