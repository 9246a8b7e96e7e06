// Keys are made in, and signatures verified through, the system's own library
// context (crypto/own_library.hpp), so libcrypto's configuration changes no
// verdict. Every field is taken through the bounds-checked wire reader.

#include "crypto/ssh_public_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>
#include <vector>

#include "crypto/own_library.hpp"
#include "crypto/sha256.hpp"
#include "crypto/ssh_wire.hpp"
#include "talvane/display_text.hpp"
#include "text/base64.hpp"

namespace talvane::crypto {

namespace {

// One row per ECDSA key type: its curve's SSH and libcrypto names, the length
// of an uncompressed point and the digest its signatures are made over.
struct EcdsaCurve {
  std::string_view key_type;
  std::string_view ssh_curve;
  const char* group;
  std::size_t point_bytes;
  const char* digest;
};
// A point is one format byte and two coordinates: 65, 97 and 133 bytes. A P-521 coordinate takes
// 66 bytes because 65 bytes hold just 520 bits.
constexpr std::array<EcdsaCurve, 3> kEcdsaCurves = {{
    {"ecdsa-sha2-nistp256", "nistp256", "P-256", 1 + 2 * 32, "SHA256"},
    {"ecdsa-sha2-nistp384", "nistp384", "P-384", 1 + 2 * 48, "SHA384"},
    {"ecdsa-sha2-nistp521", "nistp521", "P-521", 1 + 2 * 66, "SHA512"},
}};

constexpr std::string_view kEd25519 = "ssh-ed25519";
constexpr std::string_view kRsa = "ssh-rsa";
constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;
// The RSA moduli OpenSSH accepts; smaller ones are refused as too weak.
constexpr std::size_t kRsaMinimumBits = 1024;
constexpr std::size_t kRsaMaximumBits = 16384;

// Null doubles as the answer to whether a type is ECDSA at all. The pointer is into a constant
// table, so it stays valid for the whole run.
const EcdsaCurve* curve_of(std::string_view key_type) noexcept {
  for (const EcdsaCurve& curve : kEcdsaCurves) {
    if (curve.key_type == key_type) return &curve;
  }
  return nullptr;
}

const unsigned char* bytes_of(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// These deleters let unique_ptr release libcrypto's objects on early returns too; each object type
// has its own free function, and they are not interchangeable.
struct BignumFree {
  void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
struct BuilderFree {
  void operator()(OSSL_PARAM_BLD* builder) const noexcept { OSSL_PARAM_BLD_free(builder); }
};
struct ParamsFree {
  void operator()(OSSL_PARAM* params) const noexcept { OSSL_PARAM_free(params); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
struct MethodFree {
  void operator()(EVP_MD* method) const noexcept { EVP_MD_free(method); }
};
struct EcdsaSignatureFree {
  void operator()(ECDSA_SIG* signature) const noexcept { ECDSA_SIG_free(signature); }
};

// Reads the bytes as an unsigned big-endian number; no bytes give zero. Null means that libcrypto
// could not allocate, so callers test for it before use.
Bignum bignum_of(std::string_view magnitude) {
  return Bignum(BN_bin2bn(bytes_of(magnitude), static_cast<int>(magnitude.size()), nullptr));
}

// Counts eight bits for each byte after the first, then the first byte's own bits: 01 00 01 gives
// 8 * 2 + 1 = 17. The count is exact only when the first byte is not zero; 00 01 would give 8, not
// 1.
std::size_t bits_of(std::string_view magnitude) noexcept {
  if (magnitude.empty()) return 0;
  std::size_t bits = 8 * (magnitude.size() - 1);
  for (unsigned top = static_cast<unsigned char>(magnitude.front()); top != 0; top >>= 1) ++bits;
  return bits;
}

// A key made, or (when only its wire form is checked) null, or what is wrong.
using KeyResult = Result<EVP_PKEY*, std::string>;

// What the key readers are asked for.
enum class Make : bool { WireFormOnly, Key };

// A public key of `algorithm` made from the parameters `params` holds.
KeyResult key_from_params(const char* algorithm, OSSL_PARAM* params) {
  // The caller keeps params and frees them. On success the returned key is a raw pointer that the
  // caller must free or hand on.
  OSSL_LIB_CTX* library = own_library();
  if (library == nullptr) return own_library_failure();
  KeyContext context(EVP_PKEY_CTX_new_from_name(library, algorithm, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return libcrypto_error("the key's parameters are not a valid key");
  }
  return key;
}

KeyResult read_ed25519(WireReader& wire, Make make) {
  std::string_view point;
  if (!wire.read_string(point) || point.size() != kEd25519KeyBytes) return std::string("a malformed ssh-ed25519 key");
  // A null key in a successful result means the form is right, so callers test the result and not
  // the pointer. Returning here also keeps the form check clear of the library context.
  if (make == Make::WireFormOnly) return static_cast<EVP_PKEY*>(nullptr);
  OSSL_LIB_CTX* library = own_library();
  if (library == nullptr) return own_library_failure();
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key_ex(library, "ED25519", nullptr, bytes_of(point), point.size());
  if (key == nullptr) return libcrypto_error("the ssh-ed25519 key cannot be used");
  return key;
}

KeyResult read_ecdsa(WireReader& wire, const EcdsaCurve& curve, Make make) {
  std::string_view ssh_curve;
  std::string_view point;
  if (!wire.read_string(ssh_curve) || !wire.read_string(point)) return "a malformed " + std::string(curve.key_type) + " key";
  // The blob names its curve twice, in the type and in this string, and the two must agree: an
  // ecdsa-sha2-nistp256 key naming nistp384 is refused.
  if (ssh_curve != curve.ssh_curve) return "the " + std::string(curve.key_type) + " key names another curve";
  // Only the uncompressed form (0x04, X, Y) is an SSH ECDSA point.
  if (point.size() != curve.point_bytes || point.front() != 0x04) {
    return "the " + std::string(curve.key_type) + " key's point is not an uncompressed point of its curve";
  }
  // The form check stops at the point's length and first byte; whether the point lies on the curve
  // is found out only when a key is made.
  if (make == Make::WireFormOnly) return static_cast<EVP_PKEY*>(nullptr);
  std::unique_ptr<OSSL_PARAM_BLD, BuilderFree> builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    return libcrypto_error("no memory for the key");
  }
  // The builder holds references to the pushed bytes until this call copies them, so the point
  // must stay alive up to here. The resulting array no longer depends on the builder.
  std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (!params) return libcrypto_error("no memory for the key");
  KeyResult key = key_from_params("EC", params.get());
  if (!key) return key;
  // A point off the curve, or at infinity, is refused before it is used.
  KeyContext check(EVP_PKEY_CTX_new_from_pkey(own_library(), *key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    // The key is still a raw pointer with no owner, so it is freed by hand before the error takes
    // its place.
    EVP_PKEY_free(*key);
    return libcrypto_error("the " + std::string(curve.key_type) + " key's point is not on its curve");
  }
  return key;
}

KeyResult read_rsa(WireReader& wire, Make make) {
  std::string_view exponent;
  std::string_view modulus;
  // The wire order is exponent, then modulus; swapping the two reads would measure the exponent's
  // size instead of the modulus's.
  if (!wire.read_mpint(exponent) || !wire.read_mpint(modulus)) return std::string("a malformed ssh-rsa key");
  // A 256-byte modulus whose first byte is 80 or above counts 8 * 255 + 8 = 2048 bits. Both limits
  // below are themselves accepted.
  const std::size_t bits = bits_of(modulus);
  if (bits < kRsaMinimumBits || bits > kRsaMaximumBits) {
    return "an ssh-rsa key of " + std::to_string(bits) + " bits (from " + std::to_string(kRsaMinimumBits) + " to " +
           std::to_string(kRsaMaximumBits) + " are accepted)";
  }
  if (make == Make::WireFormOnly) return static_cast<EVP_PKEY*>(nullptr);
  // The builder refers to these numbers without copying them, so they must outlive the conversion
  // to parameters below.
  const Bignum e = bignum_of(exponent);
  const Bignum n = bignum_of(modulus);
  std::unique_ptr<OSSL_PARAM_BLD, BuilderFree> builder(OSSL_PARAM_BLD_new());
  if (!e || !n || !builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return libcrypto_error("no memory for the key");
  }
  std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (!params) return libcrypto_error("no memory for the key");
  return key_from_params("RSA", params.get());
}

// Verifies `signature` over `data` with `key`, hashing with `digest` (null for Ed25519).
SignatureVerdict evp_verify(EVP_PKEY* key, const char* digest, std::string_view signature, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit_ex(context.get(), nullptr, digest, own_library(), nullptr, key, nullptr) != 1) {
    return {VerdictKind::Failed, libcrypto_error("the signature cannot be checked")};
  }
  // The one-shot call serves all key types; Ed25519 cannot be verified in libcrypto by feeding the
  // data in pieces. It returns 1 for a match and zero or a negative number otherwise, and whatever
  // is not 1 counts as a failed signature.
  const int verified =
      EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(), bytes_of(data), data.size());
  // A signature that does not verify leaves an error on the queue; it is the verdict, not news.
  ERR_clear_error();
  if (verified == 1) return {VerdictKind::Verified, {}};
  return {VerdictKind::Failed, "the data changed after signing, or the signature is damaged"};
}

SignatureVerdict failed(std::string reason) { return {VerdictKind::Failed, std::move(reason)}; }

// SSH writes r and s as two mpints, while libcrypto expects them in a DER structure, so the
// signature is re-encoded before it is checked. The numbers are not judged here; a pair out of
// range fails in the verification.
SignatureVerdict verify_ecdsa(EVP_PKEY* key, const EcdsaCurve& curve, std::string_view bytes, std::string_view data) {
  WireReader wire(bytes);
  std::string_view r;
  std::string_view s;
  if (!wire.read_mpint(r) || !wire.read_mpint(s) || !wire.at_end()) return failed("a malformed ECDSA signature");
  Bignum r_number = bignum_of(r);
  Bignum s_number = bignum_of(s);
  std::unique_ptr<ECDSA_SIG, EcdsaSignatureFree> signature(ECDSA_SIG_new());
  // On success the signature takes both numbers over; on failure they still belong to the handles.
  // That is why the handles let go only after this test: sooner would leak them on failure, and
  // not at all would free them twice.
  if (!r_number || !s_number || !signature || ECDSA_SIG_set0(signature.get(), r_number.get(), s_number.get()) != 1) {
    return failed(libcrypto_error("no memory for the signature"));
  }
  (void)r_number.release();  // owned by the signature now
  (void)s_number.release();
  // Starting from null makes libcrypto allocate the output buffer itself, which must then go back
  // through OPENSSL_free.
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(signature.get(), &der);
  if (der_length <= 0) return failed(libcrypto_error("no memory for the signature"));
  const std::string der_signature(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_length));
  OPENSSL_free(der);
  return evp_verify(key, curve.digest, der_signature, data);
}

// The digest follows the algorithm named in the signature, since one ssh-rsa key can sign under
// several. SHA-1 gives Refused and not Failed, so the caller can tell an unaccepted algorithm from
// a signature that does not match.
SignatureVerdict verify_rsa(EVP_PKEY* key, std::string_view algorithm, std::string_view bytes, std::string_view data) {
  const char* digest = nullptr;
  if (algorithm == "rsa-sha2-256") {
    digest = "SHA256";
  } else if (algorithm == "rsa-sha2-512") {
    digest = "SHA512";
  } else if (algorithm == "ssh-rsa") {
    return {VerdictKind::Refused, "an ssh-rsa signature (SHA-1), which is not accepted"};
  } else {
    return failed("a signature of algorithm \"" + display_text(algorithm) + "\" for an ssh-rsa key");
  }
  // A signature shorter than the modulus is its value without leading zero bytes.
  const std::size_t modulus_bytes = static_cast<std::size_t>(EVP_PKEY_get_size(key));
  // This test must come before the subtraction below, which is unsigned and would wrap to a huge
  // length. With a 256-byte modulus, a 255-byte signature gets one zero byte in front.
  if (bytes.size() > modulus_bytes) return failed("an RSA signature longer than the key's modulus");
  std::string padded(modulus_bytes - bytes.size(), '\0');
  padded += bytes;
  return evp_verify(key, digest, padded, data);
}

}  // namespace

void SshPublicKey::KeyFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

// These are the cases read_key dispatches on. A type added here alone would be called supported
// and then refused on reading.
bool SshPublicKey::is_supported_type(std::string_view type) noexcept {
  return type == kEd25519 || type == kRsa || curve_of(type) != nullptr;
}

namespace {

// Reads a key's wire form, making the libcrypto key when asked; `type` is set
// to the key's type once it is known.
KeyResult read_key(std::string_view blob, Make make, std::string_view& type) {
  // The type is set before the fields are read, so a caller has it even when a later field is at
  // fault.
  WireReader wire(blob);
  if (!wire.read_string(type)) return std::string("a key without a type");
  // Starts as an error with no text; each supported branch overwrites it.
  KeyResult key = std::string();
  if (type == kEd25519) {
    key = read_ed25519(wire, make);
  } else if (const EcdsaCurve* curve = curve_of(type)) {
    key = read_ecdsa(wire, *curve, make);
  } else if (type == kRsa) {
    key = read_rsa(wire, make);
  } else {
    return "a key of type \"" + display_text(type) + "\", which is not supported";
  }
  // Trailing bytes are looked for only after a successful read, so a field's own error is reported
  // first. In a form check the key is null, which EVP_PKEY_free accepts.
  if (key && !wire.at_end()) {
    EVP_PKEY_free(*key);
    return "bytes after the " + std::string(type) + " key";
  }
  return key;
}

}  // namespace

Result<SshPublicKey, std::string> SshPublicKey::read(std::string_view blob) {
  std::string_view type;
  KeyResult key = read_key(blob, Make::Key, type);
  if (!key) return std::move(key.error());
  SshPublicKey made;
  // Ownership passes to the object before the strings are copied, so the key is freed even if a
  // copy throws.
  made.key_.reset(*key, KeyFree{});
  made.type_ = type;
  made.blob_ = blob;
  to_shortest_form(made.blob_);
  return made;
}

// Rewrites an RSA key whose numbers carry needless leading zeros. The exponent 65537 can be
// written 01 00 01 or 00 00 01 00 01, and without this the same key would have two blobs and two
// fingerprints. Other key types, and blobs that do not parse, are left unchanged.
void SshPublicKey::to_shortest_form(std::string& blob) {
  WireReader wire(blob);
  std::string_view type;
  std::string_view exponent;
  std::string_view modulus;
  if (!wire.read_string(type) || type != kRsa || !wire.read_mpint(exponent) || !wire.read_mpint(modulus)) return;
  // Most keys are written shortest already; they are kept without a copy.
  const auto mpint_bytes = [](std::string_view magnitude) {
    // An mpint is signed, so a magnitude with its top bit set needs a zero byte in front. A
    // 2048-bit modulus thus takes 4 + 256 + 1 = 261 bytes.
    const bool sign_byte = !magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80) != 0;
    return 4 + magnitude.size() + (sign_byte ? 1 : 0);
  };
  // Padding can only add bytes, so an equal length means the form is already shortest. With
  // exponent 65537 and a 2048-bit modulus that length is 4 + 7 + 7 + 261 = 279.
  if (blob.size() == 4 + type.size() + mpint_bytes(exponent) + mpint_bytes(modulus)) return;
  std::string shortest;
  append_wire_string(shortest, type);
  append_wire_mpint(shortest, exponent);
  append_wire_mpint(shortest, modulus);
  // The three views point into blob, so it is replaced only once the new text is complete. If
  // bytes follow the modulus, blob stays as it was, since rewriting would silently drop them.
  if (wire.at_end()) blob = std::move(shortest);
}

std::optional<std::string> SshPublicKey::wire_form_fault(std::string_view blob) {
  std::string_view type;
  // Runs the same readers as read but stops short of making a key, so there is nothing to free.
  // Passing does not promise that read will succeed: an ECDSA point off its curve has a correct
  // form.
  KeyResult checked = read_key(blob, Make::WireFormOnly, type);
  if (checked) return std::nullopt;
  return std::move(checked.error());
}

std::string SshPublicKey::fingerprint() const { return ssh_fingerprint(blob_); }

SignatureVerdict SshPublicKey::verify(std::string_view signature, std::string_view data) const {
  WireReader wire(signature);
  std::string_view algorithm;
  std::string_view bytes;
  if (!wire.read_string(algorithm) || !wire.read_string(bytes) || !wire.at_end()) {
    return failed("a malformed signature field");
  }
  // RSA branches off before the comparison below because its signatures name algorithms such as
  // rsa-sha2-256, which differ from the key type ssh-rsa.
  if (type_ == kRsa) return verify_rsa(key_.get(), algorithm, bytes, data);
  if (algorithm != type_) {
    return failed("a signature of algorithm \"" + display_text(algorithm) + "\" for a " + type_ + " key");
  }
  if (type_ == kEd25519) {
    if (bytes.size() != kEd25519SignatureBytes) return failed("an ssh-ed25519 signature of the wrong length");
    return evp_verify(key_.get(), nullptr, bytes, data);
  }
  // The lookup cannot give null for a key made by read: RSA and Ed25519 are dealt with above, and
  // the remaining types read accepts are the rows of the curve table.
  return verify_ecdsa(key_.get(), *curve_of(type_), bytes, data);
}

std::string ssh_fingerprint(std::string_view blob) {
  Sha256Bytes digest;
  sha256(blob, digest);
  // Base64 of 32 bytes is 43 characters without its padding, so a fingerprint is 7 + 43 = 50
  // characters long.
  return "SHA256:" + detail::encode_base64_unpadded({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

std::string message_digest(std::string_view algorithm, std::string_view bytes) {
  // The names are matched exactly, in lower case. An unknown name gives an empty string, as do the
  // failures below; a real digest has 32 or 64 bytes, so empty is unambiguous.
  const char* name = algorithm == "sha256" ? "SHA256" : algorithm == "sha512" ? "SHA512" : nullptr;
  OSSL_LIB_CTX* library = own_library();
  if (name == nullptr || library == nullptr) return {};
  std::unique_ptr<EVP_MD, MethodFree> method(EVP_MD_fetch(library, name, nullptr));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!method || EVP_Digest(bytes.data(), bytes.size(), digest, &length, method.get(), nullptr) != 1) {
    // Leaves no stale error on the thread's queue for a later libcrypto call to be blamed for.
    ERR_clear_error();
    return {};
  }
  // The length is passed explicitly because a digest may contain zero bytes, which would otherwise
  // end the string early.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace talvane::crypto
