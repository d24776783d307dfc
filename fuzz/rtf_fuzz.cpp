// Fuzzes the agreement reader: any bytes must come back as HTML of bounded
// size without a crash, with every tag the writer opens closed again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/formats/rtf/rtf_reader.h"

namespace {

size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string html = zelfw::RtfToHtml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (html.size() > (8u << 20)) std::abort();
  if (Count(html, "<p") != Count(html, "</p>")) std::abort();
  if (Count(html, "<span") != Count(html, "</span>")) std::abort();
  return 0;
}
