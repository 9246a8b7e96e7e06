// The signature check held to ssh-keygen on the same files: keys of every
// supported type made by ssh-keygen in a temporary directory, signatures made
// by `ssh-keygen -Y sign` (and, for forms it will not write, made here with
// libcrypto), then for each case the library's status beside what
// `ssh-keygen -Y verify`, `-Y check-novalidate` and `-Y find-principals` say:
//
//   - valid exactly when `-Y verify` succeeds (with an identity), or when
//     `check-novalidate` succeeds and `find-principals` finds the key (without
//     one; a line whose namespaces leave out the namespace is the one place
//     the library is stricter), with find-principals' principals;
//   - valid or untrusted exactly when `check-novalidate` succeeds;
//   - for a trust list the library refuses whole (a malformed line), ssh-keygen
//     skips the line, and the row pins what it then answers.
//
// Rows that read local times set the time zone for both sides.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/ssh_wire.hpp"
#include "support/fixture_directory.hpp"
#include "talvane/signature.hpp"
#include "text/base64.hpp"
#include "trust/agreement.hpp"
#include "trust/signature_armor.hpp"
#include "trust/ssh_keygen.hpp"

namespace {

using talvane::AllowedSigners;
using talvane::SignatureCheck;
using talvane::SignatureStatus;
using talvane::crypto::append_wire_string;
using talvane::crypto::append_wire_uint32;
using talvane::testing::armor_signature;
using talvane::testing::run_ssh_keygen;
using talvane::testing::TimeZone;
using Case = talvane::testing::AgreementCase;

// The raw string stops before the line feed, so the second literal adds it. These exact bytes are
// what ssh-keygen signs and what rsa_signature is given, so changing one of them changes each
// signature made in the suite.
constexpr std::string_view kManifest =
    R"({"asset":{"name":"sprite.png","sha256":"9afb2e88"},"tool":{"name":"Talvane Studio","version":"2.4.1"}})"
    "\n";

// ---- Signature blobs, taken apart and put back together ----------------------

// An mpint as ssh-keygen writes it, or with `needless_zeros` zero bytes more
// before the magnitude: the same number in a longer form.
void append_mpint(std::string& out, std::string magnitude, std::size_t needless_zeros = 0) {
  // An mpint is signed, so a magnitude whose top bit is set would read as negative without a zero
  // byte before it: 80 becomes 00 80. This must come before the needless zeros, since once they
  // are in front the top bit can no longer be seen. With one needless zero, 80 becomes 00 00 80,
  // three bytes long.
  if (!magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80) != 0) magnitude.insert(0, 1, '\0');
  magnitude.insert(0, needless_zeros, '\0');
  append_wire_string(out, magnitude);
}

// The fields of a signature blob in wire order. They hold raw bytes that nothing checks, so a case
// can write a wrong magic or version as easily as a right one. The defaults suit a blob built from
// nothing; fields_of overwrites all of them except `after`.
struct BlobFields {
  std::string magic = "SSHSIG";
  std::uint32_t version = 1;
  std::string key;
  std::string namespace_name;
  std::string reserved;
  std::string hash_algorithm;
  std::string signature;
  std::string after;  // bytes after the last field

  [[nodiscard]] std::string bytes() const {
    // The magic goes in without a length before it, unlike the string fields below, and `after` is
    // likewise appended raw.
    std::string out = magic;
    append_wire_uint32(out, version);
    // This order is the format and must match the reads in fields_of. Lengths are computed here,
    // so a field that a case makes longer or shorter still gives a blob that can be parsed.
    for (const std::string* field : {&key, &namespace_name, &reserved, &hash_algorithm, &signature}) {
      append_wire_string(out, *field);
    }
    return out + after;
  }
};

std::string padded_base64(std::string_view bytes) {
  // The encoder leaves out the padding, so it is added up to a multiple of four characters: one
  // byte encodes to two characters and gets two equals signs, while a 51-byte Ed25519 key gives 68
  // characters and gets none.
  std::string base64 = talvane::detail::encode_base64_unpadded(bytes);
  while (base64.size() % 4 != 0) base64 += '=';
  return base64;
}

BlobFields fields_of(std::string_view armored) {
  // The blob needs a name of its own, because the reader and the views below point into it until
  // the fields have been copied.
  const std::string blob = talvane::testing::dearmor_signature(armored);
  talvane::crypto::WireReader wire(blob);
  BlobFields fields;
  std::string_view magic, key, name, reserved, hash, signature;
  // The reads stop at the first that fails. The magic is read as six bare bytes and not compared
  // with SSHSIG, and at_end below makes sure that no bytes are dropped, since a blob put back
  // together from these fields would otherwise differ from the one taken apart.
  bool read = wire.read_bytes(6, magic) && wire.read_uint32(fields.version) && wire.read_string(key) &&
              wire.read_string(name) && wire.read_string(reserved) && wire.read_string(hash) &&
              wire.read_string(signature);
  EXPECT_TRUE(read && wire.at_end()) << "ssh-keygen wrote a signature the test cannot take apart";
  fields.magic = magic;
  fields.key = key;
  fields.namespace_name = name;
  fields.reserved = reserved;
  fields.hash_algorithm = hash;
  fields.signature = signature;
  return fields;
}

// Applies `change` to the fields of an armored signature and armors the result.
std::string altered(std::string_view armored, const std::function<void(BlobFields&)>& change) {
  // Nothing is signed again after the change. A change to something the signature covers, such as
  // the hash algorithm, therefore makes it fail, while a change to the version or to the encoding
  // of the key leaves it good.
  BlobFields fields = fields_of(armored);
  change(fields);
  return armor_signature(fields.bytes());
}

// The signature's key as an allowed-signers key field: its type and base64.
std::string key_field(std::string_view armored) {
  // Copied out of the temporary that fields_of returns, because `type` is a view into these bytes
  // and is still used in the return statement.
  const std::string key = fields_of(armored).key;
  talvane::crypto::WireReader wire(key);
  std::string_view type;
  EXPECT_TRUE(wire.read_string(type));
  // The type name is taken from the blob itself, so the two parts of the field cannot disagree.
  return std::string(type) + " " + padded_base64(key);
}

// An ssh-rsa key blob with one needless zero byte before its exponent.
std::string with_padded_exponent(std::string_view key) {
  // Works on the numbers and writes the whole blob anew, because the added byte also changes the
  // length before the exponent. For the exponent 65537, the bytes 01 00 01 with length 3 become 00
  // 01 00 01 with length 4.
  talvane::crypto::WireReader wire(key);
  std::string_view type, exponent, modulus;
  EXPECT_TRUE(wire.read_string(type) && wire.read_mpint(exponent) && wire.read_mpint(modulus));
  std::string padded;
  append_wire_string(padded, type);
  append_mpint(padded, std::string(exponent), 1);
  // The modulus is written in its ordinary form, with the zero byte for its sign put back by
  // append_mpint, so the exponent is the only difference from the key passed in.
  append_mpint(padded, std::string(modulus));
  return padded;
}

// An ECDSA signature field with one needless zero byte before r (`which` 0) or s (1).
std::string with_padded_ecdsa_number(std::string_view signature, int which) {
  // The field is nested: an algorithm name, then one string that itself holds r and s as mpints.
  // Padding either number lengthens the inner string too, so both levels are rebuilt from the
  // inside out. Any `which` other than 0 or 1 gives back the numbers unpadded.
  talvane::crypto::WireReader outer(signature);
  std::string_view algorithm, numbers;
  EXPECT_TRUE(outer.read_string(algorithm) && outer.read_string(numbers));
  talvane::crypto::WireReader inner(numbers);
  std::string_view r, s;
  EXPECT_TRUE(inner.read_mpint(r) && inner.read_mpint(s));
  std::string padded_numbers;
  append_mpint(padded_numbers, std::string(r), which == 0 ? 1 : 0);
  append_mpint(padded_numbers, std::string(s), which == 1 ? 1 : 0);
  std::string field;
  append_wire_string(field, algorithm);
  append_wire_string(field, padded_numbers);
  return field;
}

// ---- Signatures ssh-keygen will not write --------------------------------------

struct KeyFree {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};

std::string bignum_bytes(EVP_PKEY* key, const char* name) {
  // It has to start as null: libcrypto then allocates the number, and this function must free it.
  BIGNUM* number = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &number), 1);
  // BN_bn2bin writes exactly BN_num_bytes bytes, most significant first and with no leading zero.
  // The zero that an mpint may need for its sign is left to append_mpint.
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(number);
  return bytes;
}

// Lets the early exits, the retries in many_prime_rsa_key and the failed assertions in the cases,
// free their numbers without any cleanup code.
struct BignumFree {
  void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// An RSA key of exactly `bits` bits whose modulus is the product of many
// primes of about 1,024 bits. Two primes of 8,192 bits take minutes to find;
// these take a second or two, and a verifier sees only the modulus.
std::unique_ptr<EVP_PKEY, KeyFree> many_prime_rsa_key(int bits) {
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
  const Bignum e(BN_new());
  BN_set_word(e.get(), 65537);
  for (;;) {
    const Bignum n(BN_new());
    const Bignum phi(BN_new());
    BN_one(n.get());
    BN_one(phi.get());
    // n and phi must take in the same primes, or d would not undo e, so both are changed in this
    // one place.
    const auto take = [&](const BIGNUM* prime) {
      BN_mul(n.get(), n.get(), prime, context.get());
      const Bignum less(BN_dup(prime));
      BN_sub_word(less.get(), 1);
      BN_mul(phi.get(), phi.get(), less.get(), context.get());
    };
    // Stops while there is still room for the last prime. When it ends, n has at least bits - 2048
    // bits and at most bits - 1025, so the last prime gets between 1,025 and 2,048 bits and is
    // never shorter than the others.
    while (BN_num_bits(n.get()) + 2 * 1024 < bits) {
      const Bignum prime(BN_new());
      EXPECT_EQ(BN_generate_prime_ex(prime.get(), 1024, 0, nullptr, nullptr, nullptr), 1);
      take(prime.get());
    }
    // The last prime brings the product to exactly `bits` bits.
    const int rest = bits - BN_num_bits(n.get());
    const Bignum last(BN_new());
    const Bignum product(BN_new());
    bool found = false;
    // A product of a-bit and b-bit numbers has a + b bits or one fewer, so the length is tried as
    // `rest` and `rest` + 1 in turn. With n at 15,357 bits and a goal of 16,384, `rest` is 1,027:
    // a prime of that length gives 16,383 or 16,384 bits, and one of 1,028 gives 16,384 or 16,385.
    for (int attempt = 0; attempt < 64 && !found; ++attempt) {
      EXPECT_EQ(BN_generate_prime_ex(last.get(), rest + attempt % 2, 0, nullptr, nullptr, nullptr), 1);
      BN_mul(product.get(), n.get(), last.get(), context.get());
      found = BN_num_bits(product.get()) == bits;
    }
    if (!found) continue;
    // Taken in only once the size is right; until then the trial products went into `product` and
    // left n as it was.
    take(last.get());
    const Bignum d(BN_mod_inverse(nullptr, e.get(), phi.get(), context.get()));
    if (!d) continue;  // e shares a factor with a prime less one: try other primes
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    // The builder keeps pointers to these numbers, so n, e and d must live until
    // OSSL_PARAM_BLD_to_param has copied them. No factors are given: signing then uses d directly,
    // and the number of primes does not matter.
    EXPECT_EQ(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()), 1);
    EXPECT_EQ(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()), 1);
    EXPECT_EQ(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, d.get()), 1);
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                  OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> made(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(made.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(made.get(), &key, EVP_PKEY_KEYPAIR, params.get()), 1);
    return std::unique_ptr<EVP_PKEY, KeyFree>(key);
  }
}

// An armored signature over `message` by a fresh RSA key of `bits`, with the
// SSH signature algorithm `algorithm` hashing with `digest`.
std::string rsa_signature(unsigned bits, std::string_view algorithm, const char* digest, std::string_view message) {
  // EVP_PKEY_Q_keygen takes the size as a variadic argument and reads it as a size_t. Nothing
  // converts it on the way, so the cast is required. The other branch releases its pointer because
  // both branches must have the same type, and `key` takes ownership of either.
  std::unique_ptr<EVP_PKEY, KeyFree> key(bits <= 4096
                                             ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits))
                                             : many_prime_rsa_key(static_cast<int>(bits)).release());
  EXPECT_TRUE(key);
  BlobFields fields;
  // The key's type stays ssh-rsa whatever the signature algorithm: rsa-sha2-512 names a way to
  // sign, not a kind of key. The exponent comes before the modulus in this format.
  append_wire_string(fields.key, "ssh-rsa");
  append_mpint(fields.key, bignum_bytes(key.get(), OSSL_PKEY_PARAM_RSA_E));
  append_mpint(fields.key, bignum_bytes(key.get(), OSSL_PKEY_PARAM_RSA_N));
  fields.namespace_name = talvane::kEvidenceNamespace;
  // Names the hash of the message, which is always SHA-512 here. The `digest` argument is a
  // separate choice, used by the RSA signature over signed_data, so a SHA-1 signature still
  // carries a SHA-512 hash of the message.
  fields.hash_algorithm = "sha512";
  unsigned char hash[64];
  unsigned int hash_length = 0;
  EVP_Digest(message.data(), message.size(), hash, &hash_length, EVP_sha512(), nullptr);
  // What gets signed is not the blob but this shorter string: the magic, the namespace, the
  // reserved field, the hash name and the hash of the message. The version and the key are not in
  // it, which is why cases can change those two and still have a signature that verifies.
  std::string signed_data = "SSHSIG";
  append_wire_string(signed_data, fields.namespace_name);
  append_wire_string(signed_data, fields.reserved);
  append_wire_string(signed_data, fields.hash_algorithm);
  append_wire_string(signed_data, {reinterpret_cast<const char*>(hash), hash_length});

  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t length = 0;
  // With no padding set, RSA signs with PKCS #1 v1.5, which is what the SSH algorithms for RSA
  // use.
  EXPECT_EQ(EVP_DigestSignInit_ex(context, nullptr, digest, nullptr, nullptr, key.get(), nullptr), 1);
  // The first call, without a buffer, only reports how much room the signature may need. The
  // second writes it and sets the real length, to which the string is cut below.
  EXPECT_EQ(EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(signed_data.data()),
                           signed_data.size()), 1);
  std::string signature(length, '\0');
  EXPECT_EQ(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(signed_data.data()), signed_data.size()), 1);
  EVP_MD_CTX_free(context);
  signature.resize(length);
  // The name is written as given and not compared with `digest`, so the caller must pass a
  // matching pair, such as rsa-sha2-512 with SHA512.
  append_wire_string(fields.signature, algorithm);
  append_wire_string(fields.signature, signature);
  return armor_signature(fields.bytes());
}

// ---- The keys and signatures of the whole suite -------------------------------

struct KeyType {
  // Serves as the key's file name, as the first half of its names in signatures_, and as the
  // <name> by which a case's trust list refers to it.
  const char* name;
  std::vector<std::string> arguments;  // for ssh-keygen -t
};
// The suite setup and two of the tests walk this table. A new entry also needs its SSH name in the
// map of the fingerprint test, where at() throws for a name it lacks.
const KeyType kKeyTypes[] = {
    {"ed25519", {"-t", "ed25519"}},     {"nistp256", {"-t", "ecdsa", "-b", "256"}},
    {"nistp384", {"-t", "ecdsa", "-b", "384"}}, {"nistp521", {"-t", "ecdsa", "-b", "521"}},
    {"rsa", {"-t", "rsa", "-b", "2048"}},
};

// The keys and signatures are made once, before the first test, and shared through static members,
// because running ssh-keygen for each case would be slow. The tests only read signatures_, so they
// do not depend on their order.
class SignatureAgreement : public talvane::testing::SshKeygenSuite {
 protected:
  static void SetUpTestSuite() {
    if (!start_suite(kManifest)) return;
    // A key must exist before sign is called, since ssh-keygen opens it by file name. The sha512
    // entry passes no option and relies on that being ssh-keygen's default hash.
    for (const KeyType& type : kKeyTypes) {
      make_key(type.name, type.arguments);
      signatures_[std::string(type.name) + "/sha512"] = sign(type.name, "talvane-evidence", {});
      signatures_[std::string(type.name) + "/sha256"] = sign(type.name, "talvane-evidence", {"-O", "hashalg=sha256"});
    }
    // Signs nothing. It stands in trust lists where a well-formed line must not match the
    // signature's key.
    make_key("stranger", {"-t", "ed25519"});
    signatures_["ed25519/other-namespace"] = sign("ed25519", "other-namespace", {});
  }

  static std::string sign(const std::string& key, const std::string& namespace_name, std::vector<std::string> options) {
    // The count of stored signatures makes the name unique, provided each result is stored under a
    // new name before the next call. An assignment evaluates its right side first, so the first
    // file is signed-0.json. A repeated name would meet an existing .sig file, which ssh-keygen
    // asks about before overwriting.
    const std::string file = "signed-" + std::to_string(signatures_.size()) + ".json";
    directory_->write(file, kManifest);
    std::vector<std::string> arguments = {"-Y", "sign", "-f", key, "-n", namespace_name};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // The file to sign comes last, after the options, and ssh-keygen writes the signature beside
    // it with .sig added to the name.
    arguments.push_back(file);
    const auto signed_ = run_ssh_keygen(directory_->path(), arguments);
    EXPECT_EQ(signed_.status, 0) << signed_.err;
    return talvane::testing::read_file(directory_->path() / (file + ".sig"));
  }

  // Runs one case, its keys written as <name>, through the library and through ssh-keygen.
  static void expect_agreement(Case c) {
    // The case is taken by value because its trust list is rewritten here. A list that spells out
    // its key in base64 passes through unchanged, as base64 has no angle brackets.
    c.allowed = with_keys(c.allowed);
    talvane::testing::expect_agreement(*directory_, c, kManifest);
  }
};

// Four cases for each of the ten pairs of key type and hash. Two expect success; the other two
// tell the failures apart: a changed manifest is Invalid although the key is listed, and a good
// signature by an unlisted key is Untrusted.
TEST_F(SignatureAgreement, EveryKeyTypeAndHashAlgorithm) {
  for (const KeyType& type : kKeyTypes) {
    for (const char* hash : {"sha512", "sha256"}) {
      const std::string key = type.name;
      const std::string signature = signatures_.at(key + "/" + hash);
      for (const bool identity : {true, false}) {
        // Built without an identity, which asks for whichever principals the key belongs to; half
        // the cases then set one and ask about that principal alone.
        Case c{key + " " + hash + (identity ? " for an identity" : " for any principal"), signature,
               "author@example.org <" + key + ">\n", std::nullopt, SignatureStatus::Valid};
        if (identity) c.identity = "author@example.org";
        expect_agreement(c);
      }
      Case changed{key + " " + hash + " over a changed manifest", signature, "a@x <" + key + ">\n", "a@x",
                   SignatureStatus::Invalid};
      // One added space is enough, since the hash covers every byte of the manifest.
      changed.manifest = std::string(kManifest) + " ";
      expect_agreement(changed);
      Case stranger{key + " " + hash + " from a key no line lists", signature, "a@x <stranger>\n", std::nullopt,
                    SignatureStatus::Untrusted};
      expect_agreement(stranger);
    }
  }
}

TEST_F(SignatureAgreement, PrincipalsAndTheirPatterns) {
  const std::string signature = signatures_.at("ed25519/sha512");
  const std::vector<Case> cases = {
      {"several principals, any", signature, "a@x,b@y <ed25519>\n", std::nullopt, SignatureStatus::Valid},
      {"several principals, the second", signature, "a@x,b@y <ed25519>\n", "b@y", SignatureStatus::Valid},
      {"principals compared with case", signature, "A@X <ed25519>\n", "a@x", SignatureStatus::Untrusted},
      {"a star", signature, "*@example.org <ed25519>\n", "author@example.org", SignatureStatus::Valid},
      {"a star that does not reach", signature, "*@example.org <ed25519>\n", "author@example.net",
       SignatureStatus::Untrusted},
      {"a question mark", signature, "a?x <ed25519>\n", "abx", SignatureStatus::Valid},
      {"a question mark is one character", signature, "a?x <ed25519>\n", "ax", SignatureStatus::Untrusted},
      {"negation beside a pattern, not negated", signature, "*@example.org,!evil@example.org <ed25519>\n",
       "author@example.org", SignatureStatus::Valid},
      {"negation beside a pattern, negated", signature, "*@example.org,!evil@example.org <ed25519>\n",
       "evil@example.org", SignatureStatus::Untrusted},
      {"negation alone matches nobody", signature, "!evil@example.org <ed25519>\n", "author@example.org",
       SignatureStatus::Untrusted},
      {"negation printed as written", signature, "*@example.org,!evil@example.org <ed25519>\n", std::nullopt,
       SignatureStatus::Valid},
      {"quoted principals with a blank", signature, "\"a b@x,c@y\" <ed25519>\n", "a b@x", SignatureStatus::Valid},
      {"quoted principals, any", signature, "\"a b@x,c@y\" <ed25519>\n", std::nullopt, SignatureStatus::Valid},
      {"another identity", signature, "a@x <ed25519>\n", "b@x", SignatureStatus::Untrusted},
      {"a second line for the same principal", signature, "a@x <stranger>\na@x <ed25519>\n", "a@x",
       SignatureStatus::Valid},
      {"the first line for the key is the one found", signature, "b@x <ed25519>\na@x <ed25519>\n", std::nullopt,
       SignatureStatus::Valid},
      {"the key on a later line for the identity", signature, "b@x <ed25519>\na@x <ed25519>\n", "a@x",
       SignatureStatus::Valid},
      {"comments and blank lines", signature, "# trusted authors\n\n   \n  a@x   <ed25519>\n", "a@x",
       SignatureStatus::Valid},
      {"a cert-authority line for a plain key", signature, "a@x cert-authority <ed25519>\n", "a@x",
       SignatureStatus::Untrusted},
      {"a cert-authority line for a plain key, any", signature, "a@x cert-authority <ed25519>\n", std::nullopt,
       SignatureStatus::Untrusted},
      // ssh-keygen reads each pattern into a buffer of 1,024 bytes; a longer one makes the whole list match nobody.
      {"a pattern of 1,022 bytes beside the principal", signature, "a@x," + std::string(1022, 'x') + " <ed25519>\n",
       "a@x", SignatureStatus::Valid},
      {"a pattern of 1,023 bytes: the list matches nobody", signature,
       "a@x," + std::string(1023, 'x') + " <ed25519>\n", "a@x", SignatureStatus::Untrusted},
      {"a negated pattern of 1,023 bytes after its !", signature, "a@x,!" + std::string(1023, 'x') + " <ed25519>\n",
       "a@x", SignatureStatus::Untrusted},
      {"a trailing comma starts no empty pattern", signature, "alice, <ed25519>\n", "", SignatureStatus::Untrusted},
      {"a leading comma is an empty pattern", signature, ",alice <ed25519>\n", "", SignatureStatus::Valid},
      {"an empty pattern between commas", signature, "alice,,bob <ed25519>\n", "", SignatureStatus::Valid},
      {"principals printed up to the first empty one", signature, "alice,,bob <ed25519>\n", std::nullopt,
       SignatureStatus::Valid},
      {"a trailing comma, any principal", signature, "alice, <ed25519>\n", std::nullopt, SignatureStatus::Valid},
      {"a leading comma, any principal: none printed", signature, ",alice <ed25519>\n", std::nullopt,
       SignatureStatus::Valid},
      {"a CRLF line ending with the key", signature, "a@x <ed25519-bare>\r\n", "a@x", SignatureStatus::Valid},
      {"a CRLF line ending with the key, any principal", signature, "a@x <ed25519-bare>\r\n", std::nullopt,
       SignatureStatus::Valid},
      {"a CRLF line ending with a comment", signature, "# authors\r\na@x <ed25519>\r\n", "a@x",
       SignatureStatus::Valid},
      {"a NUL in the comment ends the line", signature, "a@x <ed25519>" + std::string(1, '\0') + "tail\n", "a@x",
       SignatureStatus::Valid},
  };
  for (const Case& c : cases) expect_agreement(c);
}

TEST_F(SignatureAgreement, TrustListsTheLibraryRefusesWhole) {
  // ssh-keygen skips a line it cannot read and goes on; the library refuses
  // the whole list, so that no key is trusted on a list its writer got wrong.
  const std::string signature = signatures_.at("ed25519/sha512");
  // Built with a count because a literal holding a NUL, added to a string, would be read only up
  // to that NUL and add nothing.
  const std::string nul(1, '\0');
  // The status passed in is what ssh-keygen answers after skipping the bad line, not what the
  // library answers; file_refused records that the library rejects the list. In the row with a
  // window closing before 1970, ssh-keygen drops the second line and the first still makes the
  // signature Valid.
  const auto refused = [&](std::string what, std::string allowed, SignatureStatus ssh_keygen) {
    Case c{std::move(what), signature, std::move(allowed), "a@x", ssh_keygen};
    c.file_refused = true;
    return c;
  };
  const std::vector<Case> cases = {
      // Read as C strings, both lines end at the NUL and name no key.
      refused("a NUL inside the principals", "a@x,*" + nul + " <ed25519>\n", SignatureStatus::Untrusted),
      refused("a NUL after a pattern that matches anyone", "*" + nul + "zz <ed25519>\n", SignatureStatus::Untrusted),
      refused("a NUL inside the principals, the key on a later line", "b@x" + nul + " <ed25519>\na@x <ed25519>\n",
              SignatureStatus::Valid),
      refused("a window that opens at the start of 1970", "a@x valid-after=\"19700101Z\" <ed25519>\n",
              SignatureStatus::Untrusted),
      refused("a window that closes before 1970", "a@x <ed25519>\na@x valid-before=\"19600101Z\" <ed25519>\n",
              SignatureStatus::Valid),
  };
  for (const Case& c : cases) expect_agreement(c);
}

TEST_F(SignatureAgreement, NamespacesAndValidityWindows) {
  const std::string signature = signatures_.at("ed25519/sha512");
  // Without a time the check uses the present moment, so that is left to rows whose answer cannot
  // change as the clock moves on, such as a window that closed in 2020.
  auto timed = [&](std::string what, std::string allowed, std::optional<std::string> identity, SignatureStatus expected,
                   std::optional<std::string> time) {
    Case c{std::move(what), signature, std::move(allowed), std::move(identity), expected};
    c.verify_time = std::move(time);
    return c;
  };
  // Both ends of a window belong to it: valid-after and valid-before each accept the very second
  // they name, and the rows one second outside are Untrusted. A time ending in Z is UTC and any
  // other is local. A namespace the line does not allow is Untrusted, but a signature made in
  // another namespace is Invalid whatever the list says.
  std::vector<Case> cases = {
      {"a namespace allowed by pattern", signature, "a@x namespaces=\"other,talvane-*\" <ed25519>\n", "a@x",
       SignatureStatus::Valid},
      {"option names in any case", signature, "a@x NAMESPACES=\"talvane-evidence\" <ed25519>\n", "a@x",
       SignatureStatus::Valid},
      {"a namespace not allowed", signature, "a@x namespaces=\"other\" <ed25519>\n", "a@x",
       SignatureStatus::Untrusted},
      {"a namespace negated", signature, "a@x namespaces=\"!talvane-*,*\" <ed25519>\n", "a@x",
       SignatureStatus::Untrusted},
      {"no namespace at all", signature, "a@x namespaces=\"\" <ed25519>\n", "a@x", SignatureStatus::Untrusted},
      {"a second line allows the namespace", signature,
       "a@x namespaces=\"other\" <ed25519>\na@x <ed25519>\n", "a@x", SignatureStatus::Valid},
      {"signed in another namespace", signatures_.at("ed25519/other-namespace"), "a@x <ed25519>\n", "a@x",
       SignatureStatus::Invalid},
      timed("valid from the verification time", "a@x valid-after=\"20300101\" <ed25519>\n", "a@x",
            SignatureStatus::Valid, "20300101"),
      timed("valid from a second later", "a@x valid-after=\"20300101000001Z\" <ed25519>\n", "a@x",
            SignatureStatus::Untrusted, "20300101Z"),
      timed("not yet valid, any principal", "a@x valid-after=\"20300101\" <ed25519>\n", std::nullopt,
            SignatureStatus::Untrusted, "202912312359"),
      timed("valid until the verification time", "a@x valid-before=\"20200101\" <ed25519>\n", "a@x",
            SignatureStatus::Valid, "20200101"),
      timed("expired a second before", "a@x valid-before=\"20200101\" <ed25519>\n", "a@x",
            SignatureStatus::Untrusted, "20200101000001"),
      timed("inside a window, any principal", "a@x valid-after=\"20200101\",valid-before=\"20300101\" <ed25519>\n",
            std::nullopt, SignatureStatus::Valid, "20250615120000Z"),
      timed("expired now", "a@x valid-before=\"20200101\" <ed25519>\n", "a@x", SignatureStatus::Untrusted,
            std::nullopt),
      timed("an expired line, then one in force", "b@x valid-before=\"20200101\" <ed25519>\na@x <ed25519>\n",
            std::nullopt, SignatureStatus::Valid, "20250101"),
      {"an escaped quote inside a namespaces value", signature,
       "a@x namespaces=\"x\\\"y,talvane-evidence\" <ed25519>\n", "a@x", SignatureStatus::Valid},
      {"an escaped quote is part of the pattern", signature, "a@x namespaces=\"talvane-evidence\\\"\" <ed25519>\n",
       "a@x", SignatureStatus::Untrusted},
      {"a namespaces pattern of 1,022 bytes", signature,
       "a@x namespaces=\"talvane-evidence," + std::string(1022, 'x') + "\" <ed25519>\n", "a@x",
       SignatureStatus::Valid},
      {"a namespaces pattern of 1,023 bytes: the list matches nothing", signature,
       "a@x namespaces=\"talvane-evidence," + std::string(1023, 'x') + "\" <ed25519>\n", "a@x",
       SignatureStatus::Untrusted},
  };
  // Local times are the zone's standard time, daylight saving or not: noon on
  // 1 July in Central Europe is 11:00 UTC here, as for ssh-keygen, not 10:00.
  const std::string central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";
  // Takes a plain string for the time, not an optional, so a zoned row cannot fall back on the
  // clock.
  const auto zoned = [&](std::string what, std::string allowed, SignatureStatus expected, std::string time) {
    Case c = timed(std::move(what), std::move(allowed), "a@x", expected, std::move(time));
    c.time_zone = central_europe;
    return c;
  };
  // Noon at UTC+1 is 11:00 UTC; with daylight saving it would be 10:00. The row at 10:30 UTC falls
  // between the two readings: it is Untrusted under standard time and would be Valid under the
  // other. The winter rows pin the same 11:00 UTC from one second on either side.
  const std::vector<Case> local = {
      zoned("summer: opens at noon local, a second after 11:00 UTC", "a@x valid-after=\"20300701120000\" <ed25519>\n",
            SignatureStatus::Valid, "20300701110001Z"),
      zoned("summer: opens at noon local, not yet at 10:30 UTC", "a@x valid-after=\"20300701120000\" <ed25519>\n",
            SignatureStatus::Untrusted, "20300701103000Z"),
      zoned("summer: closes at noon local, still valid at 10:59:59 UTC",
            "a@x valid-before=\"20300701120000\" <ed25519>\n", SignatureStatus::Valid, "20300701105959Z"),
      zoned("summer: a local verification time", "a@x valid-after=\"20300701110000Z\" <ed25519>\n",
            SignatureStatus::Valid, "20300701120000"),
      zoned("winter: opens at noon local, a second after 11:00 UTC", "a@x valid-after=\"20300101120000\" <ed25519>\n",
            SignatureStatus::Valid, "20300101110001Z"),
      zoned("winter: opens at noon local, not yet a second before", "a@x valid-after=\"20300101120000\" <ed25519>\n",
            SignatureStatus::Untrusted, "20300101105959Z"),
  };
  cases.insert(cases.end(), local.begin(), local.end());
  Case left_out{"find-principals ignores namespaces; the library does not", signature,
                "a@x namespaces=\"other\" <ed25519>\n", std::nullopt, SignatureStatus::Untrusted};
  // Tells the comparison to expect the two sides to differ: ssh-keygen finds the key for this
  // line, while the library's answer is Untrusted.
  left_out.namespaces_left_out = true;
  cases.push_back(left_out);
  for (const Case& c : cases) expect_agreement(c);
}

TEST_F(SignatureAgreement, DamagedAndForeignSignatureFiles) {
  const std::string signature = signatures_.at("ed25519/sha512");
  const std::string rsa = signatures_.at("rsa/sha512");
  const std::string ecdsa = signatures_.at("nistp256/sha256");
  // Flips the lowest bit of the last byte. The length stays the same, so the file still parses and
  // the failure is Invalid, not Unreadable.
  const auto flip_last = [](BlobFields& fields) { fields.signature.back() = static_cast<char>(fields.signature.back() ^ 1); };
  // The first rows damage the armor, and others re-armor a changed blob so that only the blob is
  // at fault. Cutting 10 bytes leaves the last field shorter than its stated length. In the row
  // with an unknown key type, offset 7 is past the four length bytes and "ssh", so "-ed" becomes
  // "xyz": the name is still 11 bytes and its length stays true, leaving the type as the only
  // thing wrong.
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"an empty file", ""},
      {"a bad header", "-----BEGIN SSH SIGNATURE----- \n" + signature.substr(signature.find('\n') + 1)},
      {"a header after a blank line", "\n" + signature},
      {"line feeds and carriage returns", [&] {
         std::string crlf;
         // Every line feed gets a carriage return, the header's included, and the file is refused.
         // A later row adds one only before the footer, where it is accepted.
         for (const char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }()},
      {"cut short", signature.substr(0, signature.size() / 2)},
      {"cut short inside the blob",
       armor_signature(fields_of(signature).bytes().substr(0, fields_of(signature).bytes().size() - 10))},
      {"version 2", altered(signature, [](BlobFields& f) { f.version = 2; })},
      {"bad magic", altered(signature, [](BlobFields& f) { f.magic = "SSHSIH"; })},
      {"bytes after the last field", altered(signature, [](BlobFields& f) { f.after = "x"; })},
      {"hash algorithm sha384", altered(signature, [](BlobFields& f) { f.hash_algorithm = "sha384"; })},
      {"a key of an unknown type", altered(signature, [](BlobFields& f) { f.key.replace(7, 3, "xyz"); })},
      {"an ssh-rsa (SHA-1) signature", rsa_signature(2048, "ssh-rsa", "SHA1", kManifest)},
      {"an RSA key of 768 bits", rsa_signature(768, "rsa-sha2-512", "SHA512", kManifest)},
      {"a body that is not base64", "-----BEGIN SSH SIGNATURE-----\nU1NIU0lH*AAA\n-----END SSH SIGNATURE-----\n"},
      {"the footer not on its own line", [&] {
         std::string joined = signature;
         // Removes only the line feed, so the footer follows the last base64 character directly.
         joined.erase(joined.find("\n-----END"), 1);
         return joined;
       }()},
      {"the footer after a blank", [&] {
         std::string indented = signature;
         // The footer keeps its text but no longer begins its line.
         indented.insert(indented.find("-----END"), " ");
         return indented;
       }()},
  };
  std::vector<Case> cases;
  // Two of these files carry a fresh RSA key that the list does not name, and they still expect
  // Unreadable, not Untrusted: whether the file can be read is settled before whether its key is
  // trusted.
  for (const auto& [what, text] : unreadable) cases.push_back({what, text, "a@x <ed25519>\n", "a@x", SignatureStatus::Unreadable});
  // These files can all be read, so the answer comes from the signature or the list. Version 0
  // passes where version 2 did not, and the version is not signed. Swapping the hash name fails
  // twice over, since the name is signed and the manifest is then hashed differently. The blank
  // lines go in after 30 characters: the header's 29 and its line feed.
  const std::vector<Case> others = {
      {"damaged signature bytes, ed25519", altered(signature, flip_last), "a@x <ed25519>\n", "a@x",
       SignatureStatus::Invalid},
      {"damaged signature bytes, rsa", altered(rsa, flip_last), "a@x <rsa>\n", "a@x", SignatureStatus::Invalid},
      {"damaged signature bytes, ecdsa", altered(ecdsa, flip_last), "a@x <nistp256>\n", "a@x",
       SignatureStatus::Invalid},
      {"a reserved field, which the signature does not cover",
       altered(signature, [](BlobFields& f) { f.reserved = "x"; }), "a@x <ed25519>\n", "a@x", SignatureStatus::Valid},
      {"the hash algorithm swapped", altered(signature, [](BlobFields& f) { f.hash_algorithm = "sha256"; }),
       "a@x <ed25519>\n", "a@x", SignatureStatus::Invalid},
      {"version 0", altered(signature, [](BlobFields& f) { f.version = 0; }), "a@x <ed25519>\n", "a@x",
       SignatureStatus::Valid},
      {"text after the footer", signature + "a note\n", "a@x <ed25519>\n", "a@x", SignatureStatus::Valid},
      {"text after the footer on its line", signature.substr(0, signature.size() - 1) + "a note\n", "a@x <ed25519>\n",
       "a@x", SignatureStatus::Valid},
      {"the footer after a carriage return", [&] {
         std::string crlf = signature;
         // A single carriage return at the end of the last base64 line, before the line feed that
         // precedes the footer.
         crlf.insert(crlf.find("\n-----END"), "\r");
         return crlf;
       }(),
       "a@x <ed25519>\n", "a@x", SignatureStatus::Valid},
      {"blank lines inside the body", armor_signature(fields_of(signature).bytes()).substr(0, 30) + "\n\n" +
                                          armor_signature(fields_of(signature).bytes()).substr(30),
       "a@x <ed25519>\n", "a@x", SignatureStatus::Valid},
      {"an RSA signature of 1024 bits", rsa_signature(1024, "rsa-sha2-512", "SHA512", kManifest),
       "a@x <stranger>\n", std::nullopt, SignatureStatus::Untrusted},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  // An Ed25519 signature whose S has the group order L added: ssh-keygen
  // accepts it, libcrypto refuses it, and so does the library (see the README).
  Case unreduced{"an Ed25519 signature whose S is not reduced", altered(signature, [](BlobFields& f) {
                   talvane::crypto::WireReader outer(f.signature);
                   std::string_view algorithm, bytes;
                   // A failed assertion here leaves only this lambda, with the field unchanged,
                   // and the rest of the test goes on. The size check matters because the code
                   // below addresses the second half of the 64 bytes directly.
                   ASSERT_TRUE(outer.read_string(algorithm) && outer.read_string(bytes) && bytes.size() == 64);
                   const std::string name(algorithm);  // the views point into the field rewritten below
                   std::string raw(bytes);
                   // An Ed25519 signature is 32 bytes of R, then 32 of S as a little-endian
                   // number; R stays as it was.
                   const auto* s_bytes = reinterpret_cast<const unsigned char*>(raw.data() + 32);
                   const Bignum s(BN_lebin2bn(s_bytes, 32, nullptr));
                   BIGNUM* order = nullptr;
                   // BN_dec2bn allocates the number because `order` is null, and returns 0 on
                   // failure. The next line but one hands it to a Bignum, which frees it.
                   ASSERT_NE(BN_dec2bn(&order, "7237005577332262213973186563042994240857116359379907606001950938285454250989"), 0);
                   const Bignum l(order);
                   // Adding the order of the base point gives another S that satisfies the same
                   // equation. S is below L, and L is just over 2^252, so the sum still fits in
                   // the 32 bytes written below.
                   ASSERT_EQ(BN_add(s.get(), s.get(), l.get()), 1);
                   ASSERT_EQ(BN_bn2lebinpad(s.get(), reinterpret_cast<unsigned char*>(raw.data() + 32), 32), 32);
                   f.signature.clear();
                   append_wire_string(f.signature, name);
                   append_wire_string(f.signature, raw);
                 }),
                 "a@x <ed25519>\n", "a@x", SignatureStatus::Invalid};
  // Marks a case where ssh-keygen and the library are expected to disagree; the status in the case
  // is the library's.
  unreduced.differs = true;
  cases.push_back(unreduced);
  for (const Case& c : cases) expect_agreement(c);
}

TEST_F(SignatureAgreement, NumbersWithNeedlessLeadingZeros) {
  // A number padded with a zero byte is the same number: the key is the same
  // key (listed, found and fingerprinted as one), the signature the same signature.
  const std::string rsa = signatures_.at("rsa/sha512");
  // The key is not part of the signed data, so rewriting it does not spoil the signature.
  const std::string padded_rsa = altered(rsa, [](BlobFields& f) { f.key = with_padded_exponent(f.key); });
  const auto padded_ecdsa = [](const std::string& armored, int which) {
    return altered(armored, [which](BlobFields& f) { f.signature = with_padded_ecdsa_number(f.signature, which); });
  };
  // The padding is tried on both sides: in the signature with the key listed plainly, and in the
  // list with the signature untouched. Comparing key blobs byte by byte would fail both, so keys
  // have to be compared by their numbers. The row with another key listed shows that a padded key
  // still has to match one in the list.
  const std::vector<Case> cases = {
      {"ECDSA P-256, r padded", padded_ecdsa(signatures_.at("nistp256/sha512"), 0), "a@x <nistp256>\n", "a@x",
       SignatureStatus::Valid},
      {"ECDSA P-256, s padded", padded_ecdsa(signatures_.at("nistp256/sha512"), 1), "a@x <nistp256>\n", "a@x",
       SignatureStatus::Valid},
      {"ECDSA P-521, r padded", padded_ecdsa(signatures_.at("nistp521/sha256"), 0), "a@x <nistp521>\n", "a@x",
       SignatureStatus::Valid},
      {"an RSA key with a padded exponent, listed plainly", padded_rsa, "a@x <rsa>\n", "a@x", SignatureStatus::Valid},
      {"an RSA key with a padded exponent, any principal", padded_rsa, "a@x <rsa>\n", std::nullopt,
       SignatureStatus::Valid},
      {"an RSA key listed with a padded exponent", rsa,
       "a@x ssh-rsa " + padded_base64(with_padded_exponent(fields_of(rsa).key)) + "\n", "a@x",
       SignatureStatus::Valid},
      {"an RSA key with a padded exponent, another key listed", padded_rsa, "a@x <stranger>\n", "a@x",
       SignatureStatus::Untrusted},
  };
  for (const Case& c : cases) expect_agreement(c);
}

TEST_F(SignatureAgreement, RsaModulusSizesAtTheLimits) {
  // A modulus of 1,023 bits takes 128 bytes, as one of 1,024 does, so these two rows can only be
  // told apart by counting bits.
  const std::string too_small = rsa_signature(1023, "rsa-sha2-512", "SHA512", kManifest);
  const std::string smallest = rsa_signature(1024, "rsa-sha2-512", "SHA512", kManifest);
  // Above 4,096 bits, so the key comes from many_prime_rsa_key.
  const std::string largest = rsa_signature(16384, "rsa-sha2-512", "SHA512", kManifest);
  // One bit more than the largest: the modulus doubled and one added; no signature could verify with it.
  const std::string too_large = altered(largest, [](BlobFields& f) {
    talvane::crypto::WireReader wire(f.key);
    std::string_view type, exponent, modulus;
    ASSERT_TRUE(wire.read_string(type) && wire.read_mpint(exponent) && wire.read_mpint(modulus));
    const Bignum n(BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()), static_cast<int>(modulus.size()),
                             nullptr));
    // Doubling adds exactly one bit and leaves the number even. Adding one makes it odd again, as
    // an RSA modulus is, without changing its length, so its size is what sets it apart.
    ASSERT_TRUE(BN_lshift1(n.get(), n.get()) == 1 && BN_add_word(n.get(), 1) == 1);
    ASSERT_EQ(BN_num_bits(n.get()), 16385);
    // 16,385 bits need 2,049 bytes, the first of them 01, so append_mpint adds no zero. The
    // 16,384-bit modulus has 2,048 bytes and needs one, so both mpints are 2,049 bytes long and
    // their length alone does not show which is too large.
    std::string longer(static_cast<std::size_t>(BN_num_bytes(n.get())), '\0');
    BN_bn2bin(n.get(), reinterpret_cast<unsigned char*>(longer.data()));
    std::string key;  // built apart: the views point into f.key
    append_wire_string(key, type);
    append_mpint(key, std::string(exponent));
    append_mpint(key, longer);
    f.key = key;
  });
  // The accepted keys were made in memory and have no file to be named by, so their rows spell out
  // the key with key_field. The refused ones list another key and still expect Unreadable, not
  // Untrusted.
  const std::vector<Case> cases = {
      {"1,023 bits", too_small, "a@x <stranger>\n", "a@x", SignatureStatus::Unreadable},
      {"1,024 bits", smallest, "a@x " + key_field(smallest) + "\n", "a@x", SignatureStatus::Valid},
      {"16,384 bits", largest, "a@x " + key_field(largest) + "\n", "a@x", SignatureStatus::Valid},
      {"16,385 bits", too_large, "a@x <stranger>\n", "a@x", SignatureStatus::Unreadable},
  };
  for (const Case& c : cases) expect_agreement(c);
}

TEST_F(SignatureAgreement, VerificationTimesUpToTheStartOf1970AreRefused) {
  // The line sets no window and lists the signing key, so a verification can fail only because of
  // the time passed to it.
  directory_->write("times_signers", with_keys("a@x <ed25519>\n"));
  directory_->write("times.sig", signatures_.at("ed25519/sha512"));
  // Made before the loop and kept through it, because the rows without a Z are read as local time
  // by the library in this process and by ssh-keygen through the environment it is given.
  const TimeZone zone(std::string("CET-1CEST,M3.5.0,M10.5.0/3"));
  struct Row {
    const char* time;
    bool read;
  };
  // A time is accepted from one second after the start of 1970 in UTC. In this zone, an hour
  // ahead, 19700101010000 is that very start and is refused, 19700101010001 is second 1 and is
  // accepted, and 19700101 is an hour before it.
  const Row rows[] = {
      {"19700101Z", false},      {"19700101000000Z", false}, {"19691231235959Z", false},
      {"19600101Z", false},      {"19700101", false},        {"19700101010000", false},
      {"19700101000001Z", true}, {"19700101010001", true},   {"19700102", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    // Only the parser is asked on the library's side, since a refused time never gets as far as a
    // signature check.
    EXPECT_EQ(talvane::parse_signature_time(row.time).has_value(), row.read);
    const auto verify = run_ssh_keygen(directory_->path(),
                                       {"-Y", "verify", "-f", "times_signers", "-I", "a@x", "-n", "talvane-evidence",
                                        "-s", "times.sig", "-O", std::string("verify-time=") + row.time},
                                       kManifest, zone.environment());
    EXPECT_EQ(verify.status == 0, row.read) << verify.err;
  }
}

TEST_F(SignatureAgreement, FingerprintAndKeyTypeAsSshKeygenPrintsThem) {
  const std::map<std::string, std::string> ssh_names = {{"ed25519", "ssh-ed25519"},
                                                        {"nistp256", "ecdsa-sha2-nistp256"},
                                                        {"nistp384", "ecdsa-sha2-nistp384"},
                                                        {"nistp521", "ecdsa-sha2-nistp521"},
                                                        {"rsa", "ssh-rsa"}};
  for (const KeyType& type : kKeyTypes) {
    SCOPED_TRACE(type.name);
    // Reads the public key file, while the library below sees only the key inside the signature,
    // so agreement shows that both name the same key.
    const auto listed = run_ssh_keygen(directory_->path(), {"-l", "-E", "sha256", "-f", std::string(type.name) + ".pub"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::istringstream fields(listed.out);
    std::string bits, fingerprint;
    // The line begins with the key's size and then its fingerprint; the size is read only to get
    // past it.
    fields >> bits >> fingerprint;
    // An empty list is valid and trusts nobody. The fingerprint and key type must be reported all
    // the same, so they cannot depend on finding the key in a list.
    talvane::Result<AllowedSigners, talvane::AllowedSignersError> none = AllowedSigners::parse("");
    ASSERT_TRUE(none);
    const SignatureCheck check = talvane::check_signature(kManifest, signatures_.at(std::string(type.name) + "/sha512"),
                                                          *none, {});
    EXPECT_EQ(check.fingerprint, fingerprint);
    EXPECT_EQ(check.key_type, ssh_names.at(type.name));
  }
}

}  // namespace
