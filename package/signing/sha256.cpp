/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and converts bytes to and from
 * hexadecimal text. Both one-shot helpers run on a Sha256 object, whose context is ready on
 * construction, takes blocks in order and is made ready again when the digest is taken. OpenSSL
 * failures are thrown as Error, while a file that cannot be read gives an empty result.
 */
#include "package/signing/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/error.h"
#include "platform/io/regular_file.h"
#include "platform/io/unique_fd.h"

namespace zelfw {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    throw Error("SHA-256 is not available", FailureKind::kOutOfMemory);
}

void Sha256::Update(const void* data, size_t size) {
  if (size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw Error("SHA-256 failed", FailureKind::kOutOfMemory);
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // The second init readies the context for the next message; without it a further Update would
  // feed a finished context.
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != digest.size() ||
      EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    throw Error("SHA-256 failed", FailureKind::kOutOfMemory);
  return digest;
}

Sha256Digest Sha256Of(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Finish();
}

std::optional<FileHash> HashFile(const std::string& path) {
  // a FIFO or device behind a package's name is no file of the package
  UniqueFd fd = OpenRegularFileForRead(path);
  if (!fd) return std::nullopt;
  Sha256 hash;
  FileHash result;
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    hash.Update(buffer.data(), static_cast<size_t>(got));
    // Counted from the bytes hashed, so size and digest describe the same content even if the file
    // changes meanwhile.
    result.size += static_cast<uint64_t>(got);
  }
  result.digest = hash.Finish();
  return result;
}

std::string ToHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0x2f gives '2', then 'f'.
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xf];
  }
  return out;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// The text must hold exactly two digits per output byte. On a bad digit the bytes before it are
// already written, so out is meaningful only when the answer is true.
bool FromHex(std::string_view hex, uint8_t* out, size_t size) {
  if (hex.size() != size * 2) return false;
  for (size_t i = 0; i < size; ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace zelfw
