/*
 * Reads and writes the three-line signature file. ParseSignatureFile takes the lines in fixed
 * order through NextLine, which shortens the caller's view as it goes, and ReadHexField decodes
 * the two labelled values. FormatSignatureFile writes the form that the parser accepts.
 */
#include "package/signing/signature_file.h"

#include "package/signing/sha256.h"
#include "platform/base/error.h"

namespace zelfw {
namespace {

constexpr std::string_view kFirstLine = "zelfwupd-signature 1";

// The next line, without its line feed; a line without one is not a line.
std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) throw Error("the signature is truncated");
  const std::string_view line = text.substr(0, end);
  // Given "a\nb\n", this returns "a" and leaves "b\n" for the next call.
  text.remove_prefix(end + 1);
  return line;
}

// "<label> <hex>" of exactly out_size bytes.
void ReadHexField(std::string_view line, std::string_view label, uint8_t* out, size_t out_size) {
  // The length test comes first so that line[label.size()] exists. For "key" the space is at index
  // 3 and the digits start at 4; FromHex then insists on exactly two digits per byte.
  if (line.size() <= label.size() || line.substr(0, label.size()) != label ||
      line[label.size()] != ' ' || !FromHex(line.substr(label.size() + 1), out, out_size))
    throw Error("the signature's " + std::string(label) + " line is not valid");
}

}  // namespace

ManifestSignature ParseSignatureFile(std::string_view text) {
  if (text.size() > kSignatureFileMaxBytes) throw Error("the signature file is too large");
  if (NextLine(text) != kFirstLine) throw Error("not a zelfwupd signature of version 1");
  ManifestSignature result;
  ReadHexField(NextLine(text), "key", result.key_id.data(), result.key_id.size());
  ReadHexField(NextLine(text), "ed25519", result.signature.data(), result.signature.size());
  // Bytes after the third line feed are refused.
  if (!text.empty()) throw Error("the signature file holds more than a signature");
  return result;
}

std::string FormatSignatureFile(const ManifestSignature& signature) {
  return std::string(kFirstLine) + "\nkey " + ToHex(signature.key_id.data(), signature.key_id.size()) +
         "\ned25519 " + ToHex(signature.signature.data(), signature.signature.size()) + "\n";
}

}  // namespace zelfw
