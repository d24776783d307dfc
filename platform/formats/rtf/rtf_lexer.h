#pragma once
// Splits RTF text into tokens: group braces, control words with their
// numeric parameter, control symbols, \'hh bytes, \bin data and single text
// bytes. Every token is bounded by the input; nothing here can run away.
#include <cstdint>
#include <string_view>

namespace zelfw::rtf {

struct Token {
  enum class Kind { kEnd, kGroupOpen, kGroupClose, kWord, kSymbol, kHexByte, kText, kBinary };
  Kind kind = Kind::kEnd;
  std::string_view word{};  // kWord: the letters
  bool has_param = false;
  int32_t param = 0;
  char ch = 0;              // kSymbol: the symbol; kText: the byte
  uint8_t byte = 0;         // kHexByte
  std::string_view data{};  // kBinary
};

class Lexer {
 public:
  explicit Lexer(std::string_view rtf) : rtf_(rtf) {}
  Token Next();

 private:
  Token ReadControl();
  Token ReadWord();

  std::string_view rtf_;
  size_t pos_ = 0;
};

}  // namespace zelfw::rtf
