/*
 * Takes an SSH certificate apart in a single forward pass over its bytes, then checks the fields
 * that have structure of their own. The type's table row tells how many key parameters to copy,
 * from which the certified key is rebuilt as a standalone blob. The authority's key and signature
 * are handed back with the exact bytes signed, since the signature is verified elsewhere. The
 * helpers each read from the reader they are given, so the calls must follow the wire order.
 */
#include "crypto/ssh_certificate.hpp"

#include <array>

#include "crypto/ssh_wire.hpp"
#include "talvane/display_text.hpp"

namespace talvane::crypto {

namespace {

// One row per certificate type: the plain type of the certified key and how
// many wire strings (mpints are strings too) its parameters take.
struct CertificateType {
  std::string_view type;
  std::string_view plain_type;
  // For the sk- rows the application counts as a parameter, so the rebuilt blob is a whole
  // security key: sk-ssh-ed25519 takes the point and the application, hence 2.
  int parameters;
};
constexpr std::array<CertificateType, 7> kCertificateTypes = {{
    {"ssh-ed25519-cert-v01@openssh.com", "ssh-ed25519", 1},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa-sha2-nistp256", 2},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp384", 2},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", "ecdsa-sha2-nistp521", 2},
    {"ssh-rsa-cert-v01@openssh.com", "ssh-rsa", 2},
    {"sk-ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com", 2},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com", 3},
}};

// More principals than this make a certificate malformed.
constexpr std::size_t kMaximumPrincipals = 256;

const CertificateType* row_of(std::string_view type) noexcept {
  for (const CertificateType& row : kCertificateTypes) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// Reads eight bytes, most significant first: six zero bytes, then 01 02, give 1 * 256 + 2 = 258.
// When fewer remain, out is left as it was.
bool read_uint64(WireReader& wire, std::uint64_t& out) {
  std::string_view bytes;
  if (!wire.read_bytes(8, bytes)) return false;
  out = 0;
  for (const char byte : bytes) out = (out << 8) | static_cast<unsigned char>(byte);
  return true;
}

// A string that is text: no NUL inside it.
bool read_text(WireReader& wire, std::string_view& out) {
  return wire.read_string(out) && out.find('\0') == std::string_view::npos;
}

// A section of name and data strings in pairs (critical options, extensions).
bool is_pair_list(std::string_view section) {
  // An empty section is a valid list of no pairs; a name without its data string is not.
  WireReader wire(section);
  std::string_view name;
  std::string_view data;
  while (!wire.at_end()) {
    if (!wire.read_string(name) || !wire.read_string(data)) return false;
  }
  return true;
}

}  // namespace

bool is_certificate_type(std::string_view type) noexcept { return row_of(type) != nullptr; }

Result<SshCertificate, std::string> read_certificate(std::string_view blob) {
  WireReader wire(blob);
  std::string_view type;
  if (!wire.read_string(type)) return std::string("a key without a type");
  const CertificateType* row = row_of(type);
  // An unmatched type can hold arbitrary bytes, so it goes through display_text; a matched one
  // equals a table entry and is put into messages as it stands.
  if (row == nullptr) return "a key of type \"" + display_text(type) + "\", which is not a certificate";
  const std::string malformed = "a malformed " + std::string(type) + " certificate";

  SshCertificate certificate;
  std::string_view nonce;
  // The nonce is read just to get past it; it still counts towards the signed bytes.
  if (!wire.read_string(nonce)) return malformed;
  append_wire_string(certificate.plain_key, row->plain_type);
  for (int i = 0; i < row->parameters; ++i) {
    std::string_view parameter;
    if (!wire.read_string(parameter)) return malformed;
    append_wire_string(certificate.plain_key, parameter);
  }
  std::uint32_t kind = 0;
  std::string_view key_id;
  std::string_view principals;
  std::string_view critical_options;
  std::string_view extensions;
  std::string_view reserved;
  std::string_view authority_key;
  if (!read_uint64(wire, certificate.serial) || !wire.read_uint32(kind) || !read_text(wire, key_id) ||
      !wire.read_string(principals) || !read_uint64(wire, certificate.valid_after) ||
      !read_uint64(wire, certificate.valid_before) || !wire.read_string(critical_options) ||
      !wire.read_string(extensions) || !wire.read_string(reserved) || !wire.read_string(authority_key)) {
    return malformed;
  }
  std::string_view signature;
  if (!wire.read_string(signature)) return malformed;
  // The signature covers every byte before its own length field.
  constexpr std::size_t kLengthBytes = 4;
  // The signature view points into blob, so the pointer difference is the offset of its contents.
  // If they start at offset 300, the length field starts at 296 and the signed part is the first
  // 296 bytes.
  certificate.signed_part = blob.substr(0, static_cast<std::size_t>(signature.data() - blob.data()) - kLengthBytes);
  if (!wire.at_end()) return "bytes after the " + std::string(type) + " certificate";

  if (kind != static_cast<std::uint32_t>(CertificateKind::User) &&
      kind != static_cast<std::uint32_t>(CertificateKind::Host)) {
    return "a certificate of unknown kind " + std::to_string(kind);
  }
  // The cast comes after the check above, so the enum holds either User or Host.
  certificate.kind = static_cast<CertificateKind>(kind);
  certificate.key_id = key_id;
  for (WireReader names(principals); !names.at_end();) {
    std::string_view principal;
    // Tested before the next name is read, so 256 principals pass and a 257th is refused.
    if (certificate.principals.size() >= kMaximumPrincipals) return malformed + ": more than 256 principals";
    if (!read_text(names, principal)) return malformed + ": a malformed principal";
    certificate.principals.emplace_back(principal);
  }
  if (!is_pair_list(critical_options) || !is_pair_list(extensions)) return malformed + ": malformed options";
  WireReader authority(authority_key);
  std::string_view authority_type;
  if (!authority.read_string(authority_type)) return malformed + ": its authority's key has no type";
  // This keeps a chain of certificates from forming, and with it bounds the recursion in
  // SigningKey::read.
  if (is_certificate_type(authority_type)) return malformed + ": its authority's key is itself a certificate";
  certificate.authority_key = authority_key;
  certificate.authority_signature = signature;
  return certificate;
}

}  // namespace talvane::crypto
