#include "trust/signature_blob.hpp"

#include <memory>

#include "crypto/ssh_wire.hpp"
#include "text/base64.hpp"

namespace talvane::detail {

namespace {

constexpr std::string_view kHeader = "-----BEGIN SSH SIGNATURE-----\n";
constexpr std::string_view kFooterLine = "\n-----END SSH SIGNATURE-----";
constexpr std::string_view kMagic = "SSHSIG";
constexpr std::uint32_t kVersion = 1;

bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

Result<std::unique_ptr<SignatureBlob>, std::string> read_signature_blob(std::string_view text) {
  if (text.empty()) return std::string("the file is empty");
  if (!text.starts_with(kHeader)) return std::string("the file does not begin with the line -----BEGIN SSH SIGNATURE-----");
  // The footer counts only at the start of a line; the header's line feed ends
  // the line before it when the body is empty.
  text.remove_prefix(kHeader.size() - 1);
  const std::size_t footer = text.find(kFooterLine);
  if (footer == std::string_view::npos) return std::string("the signature has no -----END SSH SIGNATURE----- line");
  std::string base64;
  for (const char c : text.substr(0, footer)) {
    if (!is_space(c)) base64.push_back(c);
  }
  std::optional<std::string> decoded = decode_base64(base64);
  if (!decoded) return std::string("the signature's body is not base64");

  auto blob = std::make_unique<SignatureBlob>();
  blob->bytes = std::move(*decoded);
  crypto::WireReader wire(blob->bytes);
  std::string_view magic;
  std::uint32_t version = 0;
  if (!wire.read_bytes(kMagic.size(), magic) || magic != kMagic) return std::string("the signature does not begin with SSHSIG");
  if (!wire.read_uint32(version)) return std::string("the signature is cut short before its version");
  if (version > kVersion) return "the signature's version is " + std::to_string(version) + "; only 1 is read";
  if (!wire.read_string(blob->public_key) || !wire.read_string(blob->namespace_name) ||
      !wire.read_string(blob->reserved) || !wire.read_string(blob->hash_algorithm) ||
      !wire.read_string(blob->signature)) {
    return std::string("the signature is cut short: a field's length runs past its end");
  }
  if (!wire.at_end()) return std::string("bytes follow the signature's last field");
  if (blob->namespace_name.empty()) return std::string("the signature's namespace is empty");
  if (blob->hash_algorithm != "sha256" && blob->hash_algorithm != "sha512") {
    return std::string("the signature's hash algorithm is neither sha256 nor sha512");
  }
  return blob;
}

std::string signed_data(const SignatureBlob& blob, std::string_view message_digest) {
  std::string data(kMagic);
  crypto::append_wire_string(data, blob.namespace_name);
  // The reserved field is made over as empty, whatever the blob holds: a
  // signer writes it empty and a checker ignores it, so changing it changes
  // no verdict.
  crypto::append_wire_string(data, {});
  crypto::append_wire_string(data, blob.hash_algorithm);
  crypto::append_wire_string(data, message_digest);
  return data;
}

}  // namespace talvane::detail
