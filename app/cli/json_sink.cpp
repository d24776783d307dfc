#include "app/cli/json_sink.h"

#include <fmt/format.h>

#include "app/cli/terminal_sink.h"
#include "platform/text/text.h"

namespace zelfw::cli {
namespace {

const char* BarName(ProgressBar bar) { return bar == ProgressBar::Overall ? "overall" : "phase"; }

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char32_t cp : Utf8ToCodePoints(text)) {
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || cp == 0x7F)
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
        else
          AppendUtf8(out, cp);
    }
  }
  return out + "\"";
}

void JsonSink::OnStatusText(const std::string& text) { Emit("status", "text", text); }

void JsonSink::OnDetailText(const std::string& text) { Emit("detail", "text", text); }

void JsonSink::OnBarRange(ProgressBar bar, int low, int high) {
  Write(fmt::format(R"({{"event":"range","bar":"{}","low":{},"high":{}}})", BarName(bar), low, high));
}

void JsonSink::OnBarPosition(ProgressBar bar, int pos) {
  {
    // a file copy reports every block; only a new position is an event
    std::lock_guard lock(mu_);
    int& last = bar == ProgressBar::Overall ? overall_ : phase_;
    if (last == pos) return;
    last = pos;
  }
  Write(fmt::format(R"({{"event":"progress","bar":"{}","pos":{}}})", BarName(bar), pos));
}

void JsonSink::OnStepState(int step, StepIconKind kind) {
  Write(fmt::format(R"({{"event":"step","step":{},"state":"{}"}})", step, StepKindName(kind)));
}

void JsonSink::OnLogEntry(const std::string& text) { Emit("log", "text", text); }

void JsonSink::Result(bool ok, const std::string& text, size_t undone) {
  Write(fmt::format(R"({{"event":"result","ok":{},"text":{},"undone":{}}})", ok ? "true" : "false",
                    JsonString(text), undone));
}

void JsonSink::Undone(size_t position, const std::string& target, const std::string& text) {
  Write(fmt::format(R"({{"event":"undone","position":{},"target":{},"text":{}}})", position,
                    JsonString(target), JsonString(text)));
}

void JsonSink::Emit(const char* event, const char* key, const std::string& value) {
  Write(fmt::format(R"({{"event":"{}","{}":{}}})", event, key, JsonString(value)));
}

void JsonSink::Write(const std::string& line) {
  std::lock_guard lock(mu_);
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace zelfw::cli
