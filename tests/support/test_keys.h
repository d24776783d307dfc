#pragma once
// Ed25519 key pairs made by OpenSSL while a test runs: no private key is
// kept in the repository.
#include <filesystem>
#include <string>

namespace zelfw::testing {

struct TestKeyPair {
  std::filesystem::path private_pem;
  std::filesystem::path public_pem;
};

// Writes NAME.key (private) and NAME.pem (public) in dir.
TestKeyPair MakeEd25519KeyPair(const std::filesystem::path& dir, const std::string& name);

}  // namespace zelfw::testing
