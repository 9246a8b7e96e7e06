/*
 * Plays the part of a hardware security key with a libcrypto key pair, so tests can produce SSH
 * signatures with chosen flags and counter. A key comes from generate() or load(), which set the
 * curve, application and private key that the other methods read. blob() builds the SSH wire form,
 * which public_line() encodes as text and sign() embeds in its output. sign() builds the signed
 * bytes and the stated fields separately, so a test can make the two disagree.
 */
#include "trust/software_security_key.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "text/base64.hpp"
#include "trust/signature_armor.hpp"

namespace talvane::testing {

namespace {

// Most significant byte first, as SSH wire integers are: 70 becomes 00 00 00 46.
void append_uint32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
// The length prefix lets a reader split fields without separators, so an empty string still takes
// four zero bytes.
void append_string(std::string& out, std::string_view bytes) {
  append_uint32(out, static_cast<std::uint32_t>(bytes.size()));
  out += bytes;
}
// An mpint is signed, so a magnitude whose top bit is set gets a leading zero byte to stay
// positive: 0x80 is written as length 2, then 00 80. Zero has no magnitude bytes and becomes an
// empty string.
void append_mpint(std::string& out, const BIGNUM* number) {
  std::string magnitude(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(magnitude.data()));
  if (!magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80) != 0) magnitude.insert(0, 1, '\0');
  append_string(out, magnitude);
}

std::string digest(const EVP_MD* method, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, method, nullptr) != 1) throw std::runtime_error("digest");
  return {reinterpret_cast<const char*>(out), length};
}

// Pads to a multiple of four: 32 bytes encode to 43 characters and get one '='.
std::string base64(std::string_view bytes) {
  std::string text = talvane::detail::encode_base64_unpadded(bytes);
  while (text.size() % 4 != 0) text += '=';
  return text;
}

std::string point_of(EVP_PKEY* key) {
  // An uncompressed P-256 point is 65 bytes: the marker 04, then X and Y of 32 bytes each.
  unsigned char point[65];
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point, sizeof point, &length) != 1) {
    throw std::runtime_error("the P-256 key has no point");
  }
  return {reinterpret_cast<const char*>(point), length};
}

std::string raw_ed25519(EVP_PKEY* key) {
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1) throw std::runtime_error("the Ed25519 key has no point");
  return {reinterpret_cast<const char*>(raw), length};
}

}  // namespace

void SoftwareSecurityKey::KeyFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

SoftwareSecurityKey SoftwareSecurityKey::generate(Curve curve, std::string application) {
  SoftwareSecurityKey made;
  made.curve_ = curve;
  made.application_ = std::move(application);
  EVP_PKEY* key = curve == Curve::Ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                          : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) throw std::runtime_error("libcrypto made no key");
  // The shared pointer takes ownership with its deleter, so copies of the object share one key,
  // freed with the last of them.
  made.key_.reset(key, KeyFree{});
  return made;
}

std::optional<SoftwareSecurityKey> SoftwareSecurityKey::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string application;
  // save() puts the application on the first line, ahead of the PEM text, so an application must
  // not contain a line break.
  if (!std::getline(in, application)) return std::nullopt;
  const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The BIO reads pem in place without copying, so pem has to outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return std::nullopt;
  SoftwareSecurityKey loaded;
  // The curve is not stored in the file but read back from the key; what is not Ed25519 is taken
  // as P-256.
  loaded.curve_ = EVP_PKEY_is_a(key, "ED25519") ? Curve::Ed25519 : Curve::P256;
  loaded.application_ = application;
  loaded.key_.reset(key, KeyFree{});
  return loaded;
}

void SoftwareSecurityKey::save(const std::string& path) const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // data points into the BIO's own buffer, so the BIO is freed after the file is written.
  const long length = BIO_get_mem_data(bio, &data);
  std::ofstream(path, std::ios::binary) << application_ << '\n'
                                        << std::string_view(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  std::ofstream(path + ".pub", std::ios::binary) << public_line() << " software@test\n";
}

std::string SoftwareSecurityKey::type() const {
  return curve_ == Curve::Ed25519 ? "sk-ssh-ed25519@openssh.com" : "sk-ecdsa-sha2-nistp256@openssh.com";
}

// Field order is part of the format: type, then the curve name for P-256, then the public key, and
// the application last.
std::string SoftwareSecurityKey::blob() const {
  std::string out;
  append_string(out, type());
  if (curve_ == Curve::Ed25519) {
    append_string(out, raw_ed25519(key_.get()));
  } else {
    append_string(out, "nistp256");
    append_string(out, point_of(key_.get()));
  }
  append_string(out, application_);
  return out;
}

// Leaves out the application and uses the plain type name, so the same key pair reads as an
// ordinary SSH key.
std::string SoftwareSecurityKey::plain_blob() const {
  std::string out;
  if (curve_ == Curve::Ed25519) {
    append_string(out, "ssh-ed25519");
    append_string(out, raw_ed25519(key_.get()));
  } else {
    append_string(out, "ecdsa-sha2-nistp256");
    append_string(out, "nistp256");
    append_string(out, point_of(key_.get()));
  }
  return out;
}

std::string SoftwareSecurityKey::public_line() const { return type() + " " + base64(blob()); }

std::string SoftwareSecurityKey::plain_public_line() const {
  return (curve_ == Curve::Ed25519 ? "ssh-ed25519 " : "ecdsa-sha2-nistp256 ") + base64(plain_blob());
}

std::string SoftwareSecurityKey::sign(std::string_view message, const SecurityKeySigning& signing) const {
  // What `ssh-keygen -Y sign` hands the authenticator.
  std::string to_sign = "SSHSIG";
  append_string(to_sign, signing.namespace_name);
  append_string(to_sign, "");
  append_string(to_sign, "sha512");
  append_string(to_sign, digest(EVP_sha512(), message));
  // What the authenticator signs.
  std::string signed_data = digest(EVP_sha256(), signing.application.value_or(application_));
  // The signed data is 69 bytes: 32 of application hash, 1 of flags, 4 of counter and 32 of
  // message hash. These are the real flags and counter, not the stated ones.
  signed_data.push_back(static_cast<char>(signing.flags));
  append_uint32(signed_data, signing.counter);
  signed_data += digest(EVP_sha256(), to_sign);

  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t length = 0;
  // Ed25519 does its own hashing and takes no digest here; ECDSA signs a SHA-256 of the data.
  const EVP_MD* method = curve_ == Curve::Ed25519 ? nullptr : EVP_sha256();
  const auto* data = reinterpret_cast<const unsigned char*>(signed_data.data());
  if (EVP_DigestSignInit(context, nullptr, method, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context, nullptr, &length, data, signed_data.size()) != 1) {
    EVP_MD_CTX_free(context);
    throw std::runtime_error("libcrypto cannot sign");
  }
  // The first call, without a buffer, gave the maximum size. The second sets length to the bytes
  // actually written, which can be fewer for a DER-encoded ECDSA signature, so the code below uses
  // length and not raw.size().
  std::vector<unsigned char> raw(length);
  const int signed_ok = EVP_DigestSign(context, raw.data(), &length, data, signed_data.size());
  EVP_MD_CTX_free(context);
  if (signed_ok != 1) throw std::runtime_error("libcrypto cannot sign");

  std::string bytes;
  if (curve_ == Curve::Ed25519) {
    bytes.assign(reinterpret_cast<const char*>(raw.data()), length);
  } else {
    // libcrypto returns ECDSA signatures as DER, while SSH wants r and s as two mpints, so the
    // pair is parsed and written again. d2i_ECDSA_SIG advances the pointer it is given, hence the
    // separate der.
    const unsigned char* der = raw.data();
    ECDSA_SIG* ecdsa = d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(length));
    if (ecdsa == nullptr) throw std::runtime_error("libcrypto made an unreadable ECDSA signature");
    // r and s still belong to ecdsa, so it is freed after both are copied out.
    append_mpint(bytes, ECDSA_SIG_get0_r(ecdsa));
    append_mpint(bytes, ECDSA_SIG_get0_s(ecdsa));
    ECDSA_SIG_free(ecdsa);
  }
  std::string signature;
  append_string(signature, signing.algorithm.value_or(type()));
  append_string(signature, bytes);
  // Flags and counter follow the signature string as bare bytes. With flags 0x01 and stated_flags
  // 0x05, the signature covers 01 but the output says 05, so a verifier rebuilding the signed data
  // from it gets a mismatch.
  signature.push_back(static_cast<char>(signing.stated_flags.value_or(signing.flags)));
  append_uint32(signature, signing.stated_counter.value_or(signing.counter));

  std::string blob = "SSHSIG";
  // The outer blob carries a version number and the public key, which the signed form above lacks.
  // Namespace, reserved field and hash name must repeat the values in to_sign, because a verifier
  // rebuilds that data from them.
  append_uint32(blob, 1);
  append_string(blob, this->blob());
  append_string(blob, signing.namespace_name);
  append_string(blob, "");
  append_string(blob, "sha512");
  append_string(blob, signature);
  return armor_signature(blob);
}

std::string signer_line(std::string_view principals, std::string_view public_line) {
  // public_line is copied as given, so either public_line() or plain_public_line() can supply it.
  return std::string(principals) + " " + std::string(public_line) + "\n";
}

}  // namespace talvane::testing
