/*
 * Checks the conversion of RTF to HTML paragraphs. A table of small documents compares whole
 * outputs, a sample licence is searched for fragments that must or must not appear, and a last
 * test feeds deeply nested, oversized and malformed input and expects bounded output. The tests
 * share no state, and the expected text is UTF-8 whatever code page the input uses.
 */
#include "platform/formats/rtf/rtf_reader.h"

#include <gtest/gtest.h>

#include "tests/support/testing.h"

namespace zelfw {
namespace {

struct RtfCase {
  const char* name;
  const char* rtf;
  const char* html;
};

const RtfCase kCases[] = {
    {"Paragraphs", R"({\rtf1 Hello\par World\par})", "<p>Hello</p>\n<p>World</p>\n"},
    {"EmptyParagraphKeepsItsLine", R"({\rtf1 a\par\par b})", "<p>a</p>\n<p>&nbsp;</p>\n<p>b</p>\n"},
    {"LineBreakAndTab", R"({\rtf1 a\line b\tab c})", "<p>a<br>b&nbsp;&nbsp;&nbsp;&nbsp;c</p>\n"},
    {"SourceLineBreaksIgnored", "{\\rtf1 a\r\nb\n\\\nc}", "<p>ab</p>\n<p>c</p>\n"},
    {"BoldItalicUnderlineAndTheirZeroForms", R"({\rtf1 \b b\b0 \i i\i0 \ul u\ul0 \ul v\ulnone w})",
     "<p><span style=\"font-weight:bold;\">b</span><span style=\"font-style:italic;\">i</span>"
     "<span style=\"text-decoration:underline;\">uv</span>w</p>\n"},
    {"GroupRestoresFormat", R"({\rtf1 a{\b\i b}c})",
     "<p>a<span style=\"font-weight:bold;font-style:italic;\">b</span>c</p>\n"},
    {"PlainResetsFormat", R"({\rtf1\b\fs40 a\plain b})",
     "<p><span style=\"font-weight:bold;font-size:20pt;\">a</span>b</p>\n"},
    {"FontSizeInHalfPoints", R"({\rtf1\fs21 a})",
     "<p><span style=\"font-size:10.5pt;\">a</span></p>\n"},
    {"Alignment", R"({\rtf1\qc a\par\pard b})", "<p align=\"center\">a</p>\n<p>b</p>\n"},
    {"HexBytesDefaultTo1252", R"({\rtf1 \'e9\'80})", "<p>é€</p>\n"},
    {"HexBytesIn1250", R"({\rtf1\ansi\ansicpg1250 P\'f8\'edli\'9a})", "<p>Příliš</p>\n"},
    {"HexBytesIn1251", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", "<p>Привет</p>\n"},
    {"FontCharsetWinsOverDocumentCodePage",
     R"({\rtf1\ansicpg1252{\fonttbl{\f0\fcharset0 Arial;}{\f1\fcharset204 Arial;}}\f1\'c4\f0\'c4})",
     "<p>ДÄ</p>\n"},
    {"UnicodeSkipsOneFallbackByDefault", R"({\rtf1 \u252 u\u-3913 ?x})", "<p>ü\xEF\x82\xB7x</p>\n"},
    {"UnicodeSkipCountFromUc", R"({\rtf1\uc2\u8364 EUx{\uc0\u8364 y}\u8364 EU})", "<p>€x€y€</p>\n"},
    {"UnicodeSkipCountsHexByteAsOne", R"({\rtf1\u269 \'e8x})", "<p>čx</p>\n"},
    {"SurrogatePair", R"({\rtf1 \u-10179?\u-8704?})", "<p>\xF0\x9F\x98\x80</p>\n"},
    {"LoneSurrogateReplaced", R"({\rtf1 \u-10179?x})", "<p>\xEF\xBF\xBDx</p>\n"},
    {"SkippedDestinations",
     R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red0;}{\stylesheet{Normal;}}{\info{\title T}})"
     R"({\pict 89504e47}{\*\generator Gen;}{\*\anything {deep}text}shown})",
     "<p>shown</p>\n"},
    {"FieldShowsItsResult", R"({\rtf1{\field{\*\fldinst HYPERLINK "u"}{\fldrslt link}}})",
     "<p>link</p>\n"},
    {"BinaryDataSkipped", "{\\rtf1 a\\bin4 {}\\\\b}", "<p>ab</p>\n"},
    {"HtmlSpecialCharactersEscaped", R"({\rtf1 <a href="x">&amp;\{\}\\</a>})",
     "<p>&lt;a href=&quot;x&quot;&gt;&amp;amp;{}\\&lt;/a&gt;</p>\n"},
    {"NamedPunctuation", R"({\rtf1\ldblquote a\rdblquote\emdash\~b})",
     "<p>“a”—\xC2\xA0"
     "b</p>\n"},
    {"TextAfterDocumentEndIgnored", R"({\rtf1 a}b)", "<p>a</p>\n"},
    {"TruncatedInputClosesWhatIsOpen", R"({\rtf1 a{\b b)",
     "<p>a<span style=\"font-weight:bold;\">b</span></p>\n"},
    {"DamagedHexDropped", R"({\rtf1 a\'zzb\'4})", "<p>azzb4</p>\n"},
    {"NotRtfShownAsPlainText", "line <1>\nline 2", "<p>line &lt;1&gt;</p>\n<p>line 2</p>\n"},
};

TEST(RtfReaderTest, ConvertsLikeTheRichEditView) {
  for (const RtfCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RtfToHtml(c.rtf), c.html);
  }
}

TEST(RtfReaderTest, SampleLicenceShowsHeadingsInBoldAndNoTables) {
  std::string html =
      RtfToHtml(testing::ReadFileBytes(testing::SourceDir() + "/examples/package/License.rtf"));
  EXPECT_NE(html.find("<p align=\"center\"><span style=\"font-weight:bold;font-size:12pt;\">"
                      "END-USER LICENCE AGREEMENT"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<span style=\"font-weight:bold;font-size:10pt;\">1. Licence</span>"),
            std::string::npos);
  EXPECT_NE(html.find("Copyright © Dunvarro"), std::string::npos);
  // These would appear if a skipped table or a control word leaked into the text. The check holds
  // only while the licence wording itself contains none of them.
  for (const char* absent : {"Arial", "Msftedit", "Times New Roman", "red0", "\\"})
    EXPECT_EQ(html.find(absent), std::string::npos) << absent;
}

TEST(RtfReaderTest, HostileInputIsBounded) {
  // nesting far deeper than any document stops at the limit with the text so far
  std::string deep = "{\\rtf1 before" + std::string(100000, '{') + "inside";
  // The braces are never closed: "inside" lies beyond the depth limit and is dropped, yet the open
  // paragraph still gets its end tag.
  EXPECT_EQ(RtfToHtml(deep), "<p>before</p>\n");
  // a huge document is cut at the output limit (4 MiB), still well formed
  std::string huge = "{\\rtf1 " + std::string((1u << 20) + 1000, '<') + "}";
  std::string html = RtfToHtml(huge);
  // Each '<' grows to the four bytes of &lt;, so the input would yield 4 MiB + 4000 bytes, just
  // over the limit. The 64 bytes leave room for closing tags after the cut.
  EXPECT_LT(html.size(), (4u << 20) + 64);
  EXPECT_TRUE(html.ends_with("</p>\n"));
  // A length beyond the remaining bytes skips to the end of the input.
  EXPECT_EQ(RtfToHtml("{\\rtf1 a\\bin2147483647 xyz"), "<p>a</p>\n");
  // The oversized number ends up as U+FFFF and its fallback '?' is still skipped. A negative size
  // gives 12pt, and surplus closing braces are ignored.
  EXPECT_EQ(RtfToHtml("{\\rtf1 a\\u99999999999999 ?\\fs-4 b}}}}"),
            "<p>a\xEF\xBF\xBF<span style=\"font-size:12pt;\">b</span></p>\n");
  EXPECT_EQ(RtfToHtml(""), "");
  // Already counts as RTF; otherwise it would be shown as plain text.
  EXPECT_EQ(RtfToHtml("{\\rtf"), "");
}

}  // namespace
}  // namespace zelfw
