#pragma once
// Ed25519 keys in PEM files (as `openssl genpkey -algorithm ed25519` makes
// them, and `openssl pkey -pubout` their public halves), signing and
// verifying through OpenSSL 3.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace zelfw {

using Ed25519Signature = std::array<uint8_t, 64>;
// A key's identity: the SHA-256 of its 32-byte raw public key.
using KeyId = std::array<uint8_t, 32>;

class Ed25519Key {
 public:
  // Throw zelfw::Error naming the file when it cannot be read or holds no
  // Ed25519 key of that kind. A private key file also gives the public key.
  static Ed25519Key LoadPrivatePem(const std::string& path);
  static Ed25519Key LoadPublicPem(const std::string& path);
  // The public key in PEM text read already; `name` names it in the error.
  static Ed25519Key PublicFromPem(std::string_view pem, const std::string& name);

  bool has_private() const { return has_private_; }
  const KeyId& id() const { return id_; }
  // The first 16 hex digits of the id, as the program shows a key.
  std::string Fingerprint() const;

  Ed25519Signature Sign(std::string_view message) const;
  bool Verify(std::string_view message, const Ed25519Signature& signature) const;

 private:
  Ed25519Key(std::shared_ptr<evp_pkey_st> key, bool has_private);
  std::shared_ptr<evp_pkey_st> key_;
  bool has_private_ = false;
  KeyId id_{};
};

std::string FingerprintOf(const KeyId& id);

}  // namespace zelfw
