#pragma once
// SHA-256 through OpenSSL (which uses the CPU's SHA instructions where it
// has them): a running hash fed block by block, and the hash of a whole file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace zelfw {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  // The digest of everything fed so far; the hash starts over afterwards.
  Sha256Digest Finish();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
};

Sha256Digest Sha256Of(std::string_view bytes);

// The hash and size of a PC file, read once; nullopt when it cannot be read.
struct FileHash {
  uint64_t size = 0;
  Sha256Digest digest{};
};
std::optional<FileHash> HashFile(const std::string& path);

// Lower-case hexadecimal, and back (nullopt for anything but 64 hex digits).
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Sha256Digest& digest) { return ToHex(digest.data(), digest.size()); }
bool FromHex(std::string_view hex, uint8_t* out, size_t size);

}  // namespace zelfw
