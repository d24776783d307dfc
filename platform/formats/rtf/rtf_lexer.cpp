#include "platform/formats/rtf/rtf_lexer.h"

#include <algorithm>

namespace zelfw::rtf {
namespace {

// The RTF format caps control words at 32 letters and parameters at 10
// digits; longer letter runs are cut there.
constexpr size_t kMaxWord = 32;
constexpr size_t kMaxDigits = 10;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Token Lexer::Next() {
  while (pos_ < rtf_.size()) {
    char c = rtf_[pos_++];
    switch (c) {
      case '{':
        return {.kind = Token::Kind::kGroupOpen};
      case '}':
        return {.kind = Token::Kind::kGroupClose};
      case '\\':
        return ReadControl();
      case '\r':
      case '\n':
        continue;  // line breaks in the source carry no meaning
      default:
        return {.kind = Token::Kind::kText, .ch = c};
    }
  }
  return {};
}

Token Lexer::ReadControl() {
  if (pos_ >= rtf_.size()) return {};
  char c = rtf_[pos_];
  if (IsLetter(c)) return ReadWord();
  ++pos_;
  if (c == '\'') {
    int hi = pos_ < rtf_.size() ? HexValue(rtf_[pos_]) : -1;
    int lo = pos_ + 1 < rtf_.size() ? HexValue(rtf_[pos_ + 1]) : -1;
    if (hi < 0 || lo < 0) return Next();  // a damaged \' is dropped
    pos_ += 2;
    return {.kind = Token::Kind::kHexByte, .byte = static_cast<uint8_t>(hi * 16 + lo)};
  }
  return {.kind = Token::Kind::kSymbol, .ch = c};
}

Token Lexer::ReadWord() {
  Token t{.kind = Token::Kind::kWord};
  size_t start = pos_;
  while (pos_ < rtf_.size() && IsLetter(rtf_[pos_]) && pos_ - start < kMaxWord) ++pos_;
  t.word = rtf_.substr(start, pos_ - start);
  bool negative = pos_ + 1 < rtf_.size() && rtf_[pos_] == '-' && IsDigit(rtf_[pos_ + 1]);
  if (negative) ++pos_;
  int64_t value = 0;
  size_t digits = 0;
  // digits past the tenth still belong to the word but no longer count
  for (; pos_ < rtf_.size() && IsDigit(rtf_[pos_]); ++pos_, ++digits)
    if (digits < kMaxDigits) value = value * 10 + (rtf_[pos_] - '0');
  if (digits > 0) {
    t.has_param = true;
    value = std::clamp<int64_t>(negative ? -value : value, INT32_MIN, INT32_MAX);
    t.param = static_cast<int32_t>(value);
  }
  if (pos_ < rtf_.size() && rtf_[pos_] == ' ') ++pos_;  // the delimiting space
  if (t.word == "bin" && t.has_param) {
    size_t n = std::min(static_cast<size_t>(std::max(t.param, 0)), rtf_.size() - pos_);
    t.kind = Token::Kind::kBinary;
    t.data = rtf_.substr(pos_, n);
    pos_ += n;
  }
  return t;
}

}  // namespace zelfw::rtf
