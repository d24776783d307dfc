/*
 * Turns single characters and breaks into HTML. Open starts the paragraph and the styled run on
 * demand and keeps the run going while the format stays the same; EndParagraph and Finish close
 * the run before the paragraph so that the tags nest. The size limit is tested before a call adds
 * anything, so the output can end a little past it, and Finish ignores it so that cut-off text
 * still gets its closing tags.
 */
#include "platform/formats/rtf/rtf_html.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/text/text.h"

namespace zelfw::rtf {
namespace {

constexpr const char* kAlignAttribute[] = {"", " align=\"center\"", " align=\"right\"",
                                           " align=\"justify\""};

// The largest size a rich-edit control accepts, in half-points.
constexpr int kMaxHalfPoints = 3276;

std::string Style(const CharFormat& f) {
  std::string style;
  if (f.bold) style += "font-weight:bold;";
  if (f.italic) style += "font-style:italic;";
  if (f.underline) style += "text-decoration:underline;";
  if (f.half_points > 0) {
    // 23 half-points give 11.5pt; anything above the maximum gives 1638pt.
    int size = std::min(f.half_points, kMaxHalfPoints);
    style += fmt::format("font-size:{}{}pt;", size / 2, size % 2 ? ".5" : "");
  }
  return style;
}

}  // namespace

void HtmlWriter::Open(const CharFormat& format, Align align) {
  if (!in_paragraph_) {
    // The alignment is fixed by the first output of a paragraph; a later change within it has no
    // effect.
    out_ += fmt::format("<p{}>", kAlignAttribute[static_cast<int>(align)]);
    in_paragraph_ = true;
  }
  if (in_run_ && run_ == format) return;
  CloseRun();
  std::string style = Style(format);
  if (!style.empty()) out_ += "<span style=\"" + style + "\">";
  in_run_ = true;
  run_ = format;
}

void HtmlWriter::CloseRun() {
  // A run without a style wrote no opening tag, so the same test tells whether there is one to
  // close.
  if (in_run_ && !Style(run_).empty()) out_ += "</span>";
  in_run_ = false;
}

void HtmlWriter::Char(char32_t cp, const CharFormat& format, Align align) {
  if (full() || (cp < 0x20 && cp != '\t') || cp == 0x7F) return;
  Open(format, align);
  switch (cp) {
    case '&':
      out_ += "&amp;";
      break;
    case '<':
      out_ += "&lt;";
      break;
    case '>':
      out_ += "&gt;";
      break;
    case '"':
      out_ += "&quot;";
      break;
    case '\t':
      out_ += "&nbsp;&nbsp;&nbsp;&nbsp;";
      break;
    default:
      AppendUtf8(out_, cp);
  }
}

void HtmlWriter::LineBreak(const CharFormat& format, Align align) {
  if (full()) return;
  Open(format, align);
  out_ += "<br>";
}

void HtmlWriter::EndParagraph(Align align) {
  if (full()) return;
  if (!in_paragraph_) {
    // an empty paragraph still takes a line, as in the rich-edit view
    out_ += fmt::format("<p{}>&nbsp;</p>\n", kAlignAttribute[static_cast<int>(align)]);
    return;
  }
  CloseRun();
  out_ += "</p>\n";
  in_paragraph_ = false;
}

std::string HtmlWriter::Finish() {
  CloseRun();
  if (in_paragraph_) out_ += "</p>\n";
  in_paragraph_ = false;
  return std::move(out_);
}

}  // namespace zelfw::rtf
