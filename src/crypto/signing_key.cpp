/*
 * Reads a signature's key into one object and checks signatures by passing them down to a plain
 * key. A certificate holds two further keys of the same class, the certified one and the
 * authority's, while a security key holds its parts and the plain key inside. Reading settles
 * which members are filled, and fingerprint and verify branch on that. For a certificate, verify
 * covers the two signatures; the principals and validity window are left to the caller.
 */
#include "crypto/signing_key.hpp"

#include "crypto/ssh_wire.hpp"

namespace talvane::crypto {

Result<SigningKey, std::string> SigningKey::read(std::string_view blob) {
  WireReader wire(blob);
  std::string_view type;
  if (!wire.read_string(type)) return std::string("a key without a type");
  SigningKey key;
  key.type_ = type;
  key.blob_ = blob;
  if (is_certificate_type(type)) {
    Result<SshCertificate, std::string> certificate = read_certificate(blob);
    if (!certificate) return std::move(certificate.error());
    // The recursion goes one level deep: the certified key is rebuilt under a type that is not a
    // certificate's, and read_certificate refuses an authority key that is a certificate.
    Result<SigningKey, std::string> certified = read(certificate->plain_key);
    if (!certified) return "a certificate whose key is " + certified.error();
    Result<SigningKey, std::string> authority = read(certificate->authority_key);
    if (!authority) return "a certificate whose authority's key is " + authority.error();
    key.certified_ = std::make_shared<const SigningKey>(std::move(*certified));
    key.authority_ = std::make_shared<const SigningKey>(std::move(*authority));
    key.certificate_ = std::move(*certificate);
    return key;
  }
  std::string_view plain_blob = blob;
  if (is_security_key_type(type)) {
    Result<SecurityKey, std::string> security_key = read_security_key(blob);
    if (!security_key) return std::move(security_key.error());
    key.security_key_ = std::move(*security_key);
    // This view points into the stored security key, so it is taken after the move into the member
    // and not from the local result.
    plain_blob = key.security_key_->plain_key;
  }
  Result<SshPublicKey, std::string> plain = SshPublicKey::read(plain_blob);
  if (!plain) return std::move(plain.error());
  // A plain key is looked up and fingerprinted in its shortest form, so that
  // an RSA key with a padded exponent is the key it pads.
  if (!key.security_key_) key.blob_ = plain->blob();
  key.plain_ = std::move(*plain);
  return key;
}

std::string SigningKey::fingerprint() const { return certificate_ ? certified_->fingerprint() : ssh_fingerprint(blob_); }

SignatureVerdict SigningKey::verify(std::string_view signature, std::string_view data) const {
  if (certificate_) {
    const SignatureVerdict vouched = authority_->verify(certificate_->authority_signature, certificate_->signed_part);
    // Refused and Failed stay apart here, so an authority's signature by an unaccepted algorithm
    // is not reported as one that did not match.
    if (vouched.kind == VerdictKind::Refused) {
      return {VerdictKind::Refused, "a certificate signed with " + vouched.reason};
    }
    if (vouched.kind == VerdictKind::Failed) {
      return {VerdictKind::Failed, "the certificate's authority did not sign it: " + vouched.reason};
    }
    return certified_->verify(signature, data);
  }
  if (security_key_) {
    Result<SecurityKeySignature, std::string> plain = plain_form_of(type_, *security_key_, signature, data);
    if (!plain) return {VerdictKind::Failed, std::move(plain.error())};
    // The user-presence flag is not required: a key made to sign without a
    // touch makes signatures as good as any other.
    return plain_->verify(plain->plain_signature, plain->signed_data);
  }
  // A certificate leaves plain_ empty, so this line depends on the certificate branch having
  // returned earlier.
  return plain_->verify(signature, data);
}

}  // namespace talvane::crypto
