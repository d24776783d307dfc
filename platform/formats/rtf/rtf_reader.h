#pragma once
// Reads an RTF document (License.rtf) into HTML for a read-only rich-text
// view: paragraphs, bold, italic, underline, font sizes, \'hh in the
// document's code page, \uN with \ucN; ignorable destinations skipped.
// Bounded: damaged or hostile input yields partial text, never a crash.
#include <string>
#include <string_view>

namespace zelfw {

std::string RtfToHtml(std::string_view rtf);

}  // namespace zelfw
