/*
 * Generates an Ed25519 key with OpenSSL and writes both halves as PEM files, throwing
 * std::runtime_error when the key or a file cannot be made.
 */
#include "tests/support/test_keys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace zelfw::testing {

TestKeyPair MakeEd25519KeyPair(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                         EVP_PKEY_free);
  if (!key) throw std::runtime_error("no Ed25519 key");
  TestKeyPair pair{dir / (name + ".key"), dir / (name + ".pem")};
  using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
  Bio priv(BIO_new_file(pair.private_pem.c_str(), "w"), BIO_free);
  Bio pub(BIO_new_file(pair.public_pem.c_str(), "w"), BIO_free);
  // No cipher or passphrase is given, so the private key is written unencrypted. A throw here can
  // leave empty or partial files in dir.
  if (!priv || !pub ||
      PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1)
    throw std::runtime_error("key files not written");
  return pair;
}

}  // namespace zelfw::testing
