/*
 * Loads Ed25519 keys from PEM files or PEM text through OpenSSL, and signs and verifies messages
 * with them. Each load runs through ReadPem, which turns away other key types, and then through
 * the private constructor, which hashes the raw public key into the id that fingerprints are cut
 * from. Loading and signing report failure by throwing Error, while Verify answers false.
 */
#include "package/signing/ed25519_key.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "package/signing/sha256.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::shared_ptr<EVP_PKEY> ReadPem(Bio bio, const std::string& path, bool private_key) {
  EVP_PKEY* key = private_key ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                              : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  // PEM that does not parse gives a null key and ends here too; EVP_PKEY_free accepts null.
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    throw Error(FormatText(private_key ? "%s holds no Ed25519 private key"
                                       : "%s holds no Ed25519 public key",
                           path));
  }
  // The deleter travels with the pointer, so copies of an Ed25519Key share one OpenSSL key and the
  // last one frees it.
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::shared_ptr<EVP_PKEY> ReadPem(const std::string& path, bool private_key) {
  Bio bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) throw Error(FormatText("Couldn't read the key file %s", path));
  return ReadPem(std::move(bio), path, private_key);
}

}  // namespace

Ed25519Key::Ed25519Key(std::shared_ptr<evp_pkey_st> key, bool has_private)
    : key_(std::move(key)), has_private_(has_private) {
  uint8_t raw[32];
  size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &length) != 1 || length != sizeof raw)
    throw Error("Couldn't read the Ed25519 public key");
  // Hashes only the public half, so the private file and the public file of one key pair get the
  // same id.
  id_ = Sha256Of(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
}

Ed25519Key Ed25519Key::LoadPrivatePem(const std::string& path) {
  return Ed25519Key(ReadPem(path, true), true);
}

Ed25519Key Ed25519Key::LoadPublicPem(const std::string& path) {
  return Ed25519Key(ReadPem(path, false), false);
}

Ed25519Key Ed25519Key::PublicFromPem(std::string_view pem, const std::string& name) {
  // The BIO reads pem in place without copying it, so pem has to stay alive until ReadPem returns.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) throw Error(FormatText("Couldn't read the key file %s", name));
  return Ed25519Key(ReadPem(std::move(bio), name, false), false);
}

std::string FingerprintOf(const KeyId& id) { return ToHex(id.data(), 8); }

std::string Ed25519Key::Fingerprint() const { return FingerprintOf(id_); }

Ed25519Signature Ed25519Key::Sign(std::string_view message) const {
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Ed25519Signature signature{};
  // Holds the buffer's capacity going in and the bytes written coming out, which must again be 64.
  size_t length = signature.size();
  // Ed25519 signs the message itself, in one call, with no digest of ours
  if (!has_private_ || !ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size())
    throw Error("Couldn't sign with the Ed25519 key");
  return signature;
}

bool Ed25519Key::Verify(std::string_view message, const Ed25519Signature& signature) const {
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1)
    return false;
  // OpenSSL answers 1 only for a match, and 0 or a negative number otherwise, hence the comparison
  // with 1.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace zelfw
