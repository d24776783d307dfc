#pragma once
// Builds the HTML of the agreement text: paragraphs of runs, each run one
// character format. Output stops growing at a fixed size.
#include <cstddef>
#include <string>

namespace zelfw::rtf {

struct CharFormat {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int half_points = 0;  // 0: the view's own size
  bool operator==(const CharFormat&) const = default;
};

enum class Align { kLeft, kCenter, kRight, kJustify };

class HtmlWriter {
 public:
  explicit HtmlWriter(size_t limit) : limit_(limit) {}

  void Char(char32_t cp, const CharFormat& format, Align align);
  void LineBreak(const CharFormat& format, Align align);
  void EndParagraph(Align align);
  // Closes what is open and hands the HTML over.
  std::string Finish();
  bool full() const { return out_.size() >= limit_; }

 private:
  void Open(const CharFormat& format, Align align);
  void CloseRun();

  std::string out_;
  size_t limit_;
  bool in_paragraph_ = false;
  bool in_run_ = false;
  CharFormat run_;
};

}  // namespace zelfw::rtf
