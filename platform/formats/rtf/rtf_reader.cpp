/*
 * Converts RTF to HTML by running the lexer's tokens through a stack of group states. An opening
 * brace copies the current state and a closing one drops it, which restores the format, alignment,
 * font and visibility that held outside. Words change the top state or document-wide values such
 * as the code pages; characters go through Emit or OnUnicode to Show, which hands them to the HTML
 * writer unless the group is hidden. Words in hidden groups still take effect, since the font
 * table is one and supplies the code pages for later bytes. Input that does not begin as RTF is
 * shown as plain text.
 */
#include "platform/formats/rtf/rtf_reader.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/code_pages.h"
#include "platform/formats/rtf/rtf_html.h"
#include "platform/formats/rtf/rtf_lexer.h"
#include "platform/formats/rtf/rtf_words.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

using rtf::Act;
using rtf::Token;

// Bounds that keep a hostile file from costing more than a real one could.
constexpr size_t kMaxDepth = 200;
constexpr size_t kMaxHtmlBytes = 4u << 20;
constexpr size_t kMaxFonts = 4096;
constexpr int32_t kMaxUnicodeSkip = 64;
constexpr int kDefaultHalfPoints = 24;

struct GroupState {
  rtf::CharFormat format;
  rtf::Align align = rtf::Align::kLeft;
  int32_t unicode_skip = 1;  // \ucN: characters after \uN that stand in for it
  bool hidden = false;       // inside a destination that is not shown
  bool font_table = false;
  // -1 until a \f word names a font; the document's default font applies then.
  int32_t font = -1;
};

uint32_t CharsetCodePage(int32_t charset) {
  switch (charset) {
    case 0:
      return 1252;
    case 238:
      return 1250;
    case 204:
      return 1251;
    default:
      return 0;  // not one we read: the document's code page applies
  }
}

class Reader {
 public:
  explicit Reader(std::string_view rtf) : lexer_(rtf), html_(kMaxHtmlBytes) {}

  // The bottom entry stands outside the document's group, so the stack holds one entry more than
  // there are open groups. RtfToHtml makes sure that the first token is an opening brace, and the
  // loop ends once a pop leaves one entry, so State() always has a top to return.
  std::string Run() {
    stack_.emplace_back();
    for (Token t = lexer_.Next(); t.kind != Token::Kind::kEnd && !html_.full(); t = lexer_.Next()) {
      if (t.kind == Token::Kind::kGroupOpen) {
        pending_skip_ = 0;
        if (stack_.size() > kMaxDepth) break;
        stack_.push_back(stack_.back());
      } else if (t.kind == Token::Kind::kGroupClose) {
        pending_skip_ = 0;
        stack_.pop_back();
        if (stack_.size() <= 1) break;  // the document's group has ended
      } else if (pending_skip_ > 0) {
        --pending_skip_;
      } else {
        OnToken(t);
      }
    }
    return html_.Finish();
  }

 private:
  GroupState& State() { return stack_.back(); }

  void OnToken(const Token& t) {
    switch (t.kind) {
      case Token::Kind::kWord:
        if (const rtf::WordRule* rule = rtf::FindWord(t.word)) OnWord(*rule, t);
        break;
      case Token::Kind::kSymbol:
        OnSymbol(t.ch);
        break;
      case Token::Kind::kHexByte:
        Emit(CodePageToUnicode(CodePage(), t.byte));
        break;
      case Token::Kind::kText:
        if (State().font_table) {
          // Font names are not shown; the ';' after a name ends that font's definition, so charset
          // words that follow no longer apply to it.
          if (t.ch == ';') font_being_defined_ = -1;
        } else {
          auto byte = static_cast<uint8_t>(t.ch);
          Emit(byte < 0x80 ? byte : CodePageToUnicode(CodePage(), byte));
        }
        break;
      default:
        break;
    }
  }

  void OnSymbol(char c) {
    switch (c) {
      case '\\':
      case '{':
      case '}':
        Emit(static_cast<char32_t>(c));
        break;
      case '~':
        Emit(0xA0);
        break;
      case '_':
        Emit(0x2011);
        break;
      case '*':
        State().hidden = true;
        break;
      case '\r':
      case '\n':
        Paragraph();
        break;
      default:
        break;  // \- optional hyphen and the rest show nothing
    }
  }

  void OnWord(const rtf::WordRule& rule, const Token& t) {
    GroupState& s = State();
    // \b and \b1 turn a property on, \b0 turns it off.
    bool on = !t.has_param || t.param != 0;
    switch (rule.act) {
      case Act::kParagraph:
        Paragraph();
        break;
      case Act::kLine:
        if (!s.hidden) html_.LineBreak(s.format, s.align);
        break;
      case Act::kTab:
        Emit('\t');
        break;
      case Act::kChar:
        Emit(rule.ch);
        break;
      case Act::kBold:
        s.format.bold = on;
        break;
      case Act::kItalic:
        s.format.italic = on;
        break;
      case Act::kUnderline:
        s.format.underline = on;
        break;
      case Act::kUnderlineNone:
        s.format.underline = false;
        break;
      case Act::kFontSize:
        s.format.half_points = t.has_param && t.param > 0 ? t.param : kDefaultHalfPoints;
        break;
      case Act::kPlain:
        s.format = {};
        break;
      case Act::kParagraphDefaults:
      case Act::kAlignLeft:
        s.align = rtf::Align::kLeft;
        break;
      case Act::kAlignCenter:
        s.align = rtf::Align::kCenter;
        break;
      case Act::kAlignRight:
        s.align = rtf::Align::kRight;
        break;
      case Act::kAlignJustify:
        s.align = rtf::Align::kJustify;
        break;
      default:
        OnDocumentWord(rule.act, t);
    }
  }

  // Words about fonts, code pages, Unicode and destinations.
  void OnDocumentWord(Act act, const Token& t) {
    GroupState& s = State();
    switch (act) {
      case Act::kFont:
        if (s.font_table) {
          font_being_defined_ = t.param;
        } else {
          s.font = t.param;
        }
        break;
      case Act::kDefaultFont:
        default_font_ = t.param;
        break;
      case Act::kAnsiCodePage:
        if (t.param > 0) code_page_ = static_cast<uint32_t>(t.param);
        break;
      case Act::kAnsi:
        code_page_ = kDefaultCodePage;
        break;
      case Act::kFontCharset:
        DefineFontCodePage(CharsetCodePage(t.param));
        break;
      case Act::kFontCodePage:
        DefineFontCodePage(t.param > 0 ? static_cast<uint32_t>(t.param) : 0);
        break;
      case Act::kUnicodeSkip:
        s.unicode_skip = std::clamp(t.param, 0, kMaxUnicodeSkip);
        break;
      case Act::kUnicode:
        OnUnicode(t.param);
        pending_skip_ = s.unicode_skip;
        break;
      case Act::kFontTable:
        s.font_table = true;
        s.hidden = true;
        break;
      case Act::kHiddenDestination:
        s.hidden = true;
        break;
      case Act::kShownDestination:
        if (!s.font_table) s.hidden = false;
        break;
      default:
        break;
    }
  }

  void DefineFontCodePage(uint32_t code_page) {
    // An unsupported code page leaves the map as it is; for a font without an entry CodePage()
    // uses the document's.
    if (font_being_defined_ < 0 || !IsSupportedCodePage(code_page)) return;
    if (font_code_pages_.size() < kMaxFonts || font_code_pages_.count(font_being_defined_))
      font_code_pages_[font_being_defined_] = code_page;
  }

  uint32_t CodePage() const {
    // Looked up anew for each byte, so \deff may come before the font table it refers to. When no
    // font is set at all, -1 finds nothing, because DefineFontCodePage stores no negative number.
    int32_t font = stack_.back().font >= 0 ? stack_.back().font : default_font_;
    auto it = font_code_pages_.find(font);
    return it != font_code_pages_.end() ? it->second : code_page_;
  }

  // \uN is a signed 16-bit UTF-16 unit; characters beyond the BMP come as
  // a surrogate pair of two \u words. A half pair shows as U+FFFD.
  void OnUnicode(int32_t param) {
    auto unit = static_cast<char32_t>(param < 0 ? param + 65536 : param) & 0xFFFF;
    char32_t high = std::exchange(high_surrogate_, 0);
    bool is_high = unit >= 0xD800 && unit <= 0xDBFF;
    bool is_low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (is_low && high != 0) return Show(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
    if (high != 0) Show(0xFFFD);
    if (is_high) {
      high_surrogate_ = unit;
    } else {
      Show(is_low ? 0xFFFD : unit);
    }
  }

  void Emit(char32_t cp) {
    if (std::exchange(high_surrogate_, 0) != 0) Show(0xFFFD);
    Show(cp);
  }

  void Show(char32_t cp) {
    const GroupState& s = State();
    if (!s.hidden) html_.Char(cp, s.format, s.align);
  }

  void Paragraph() {
    if (!State().hidden) html_.EndParagraph(State().align);
  }

  rtf::Lexer lexer_;
  rtf::HtmlWriter html_;
  std::vector<GroupState> stack_;
  uint32_t code_page_ = kDefaultCodePage;
  std::unordered_map<int32_t, uint32_t> font_code_pages_;
  // The font that charset and code-page words apply to; at -1 they are ignored.
  int32_t font_being_defined_ = -1;
  int32_t default_font_ = -1;
  int32_t pending_skip_ = 0;
  // The first half of a surrogate pair, 0 when none is waiting. It is kept outside GroupState, so
  // a brace between the two halves does not separate them.
  char32_t high_surrogate_ = 0;
};

// A file that is not rich text shows as its plain text, one paragraph a line.
std::string PlainTextToHtml(std::string_view bytes) {
  rtf::HtmlWriter html(kMaxHtmlBytes);
  for (char32_t cp : Utf8ToCodePoints(NarrowToUtf8(bytes))) {
    // Only '\n' ends a paragraph and '\r' is dropped, so CR LF does not give an extra empty one.
    if (cp == '\n') {
      html.EndParagraph(rtf::Align::kLeft);
    } else if (cp != '\r') {
      html.Char(cp, {}, rtf::Align::kLeft);
    }
    if (html.full()) break;
  }
  return html.Finish();
}

}  // namespace

std::string RtfToHtml(std::string_view rtf) {
  // Blanks before "{\rtf" are allowed and cut off for the Reader; the plain-text path gets the
  // input with its blanks.
  size_t start = rtf.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || rtf.substr(start, 5) != "{\\rtf")
    return PlainTextToHtml(rtf);
  return Reader(rtf.substr(start)).Run();
}

}  // namespace zelfw
