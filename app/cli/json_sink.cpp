/*
 * Turns the events of a run into JSON objects, one a line, and reads such lines back. The event
 * methods build a line and hand it to Write, which holds the mutex for the whole line so that
 * threads cannot mix their output. The same mutex guards the last bar positions and must be
 * released before Write is called, because it is not recursive. ParseJsonEvent goes the other way:
 * the runner for several units uses it to follow its child processes.
 */
#include "app/cli/json_sink.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/cli/terminal_sink.h"
#include "platform/output/output.h"
#include "platform/text/text.h"

namespace zelfw::cli {
namespace {

const char* BarName(ProgressBar bar) { return bar == ProgressBar::Overall ? "overall" : "phase"; }

void SkipSpace(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
}

// Reads four hex digits in either letter case, most significant first: "00e9" gives 233. Too few
// characters or any other character gives nothing.
std::optional<uint32_t> Hex4(const std::string& s, size_t i) {
  if (i + 4 > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

// A string literal at s[i] (the opening quote); i ends after the closing one.
std::optional<std::string> ParseString(const std::string& s, size_t& i) {
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      ++i;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character has nothing to escape, so the literal is refused.
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Here i is on the letter u and the digits follow it. Adding 4 leaves i on the last digit,
        // and the loop's own step moves past it.
        std::optional<uint32_t> cp = Hex4(s, i + 1);
        if (!cp) return std::nullopt;
        i += 4;
        // a surrogate pair is one code point
        if (*cp >= 0xD800 && *cp < 0xDC00 && i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
          std::optional<uint32_t> low = Hex4(s, i + 3);
          if (low && *low >= 0xDC00 && *low < 0xE000) {
            cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          }
        }
        // A surrogate without its partner has no valid UTF-8 form, so U+FFFD takes its place.
        AppendUtf8(out, *cp >= 0xD800 && *cp < 0xE000 ? U'\uFFFD' : static_cast<char32_t>(*cp));
        break;
      }
      default: return std::nullopt;
    }
  }
  // The text ended before a closing quote.
  return std::nullopt;
}

}  // namespace

std::optional<std::map<std::string, std::string>> ParseJsonEvent(const std::string& line) {
  std::map<std::string, std::string> fields;
  size_t i = 0;
  SkipSpace(line, i);
  if (i >= line.size() || line[i++] != '{') return std::nullopt;
  SkipSpace(line, i);
  // An empty object is valid and gives an empty map, not nullopt. Text after the closing brace is
  // not looked at, here or at the end of the loop.
  if (i < line.size() && line[i] == '}') return fields;
  while (true) {
    SkipSpace(line, i);
    std::optional<std::string> key = ParseString(line, i);
    if (!key) return std::nullopt;
    SkipSpace(line, i);
    if (i >= line.size() || line[i++] != ':') return std::nullopt;
    SkipSpace(line, i);
    std::string value;
    if (i < line.size() && line[i] == '"') {
      std::optional<std::string> text = ParseString(line, i);
      if (!text) return std::nullopt;
      value = std::move(*text);
    } else {
      const size_t start = i;
      while (i < line.size() && line[i] != ',' && line[i] != '}' && line[i] != ' ') ++i;
      // A bare value is kept as its characters, without checking that it is a number, true, false
      // or null.
      value = line.substr(start, i - start);
      if (value.empty() || value[0] == '{' || value[0] == '[') return std::nullopt;
    }
    // If a key occurs twice, the later value replaces the earlier one.
    fields[*key] = std::move(value);
    SkipSpace(line, i);
    if (i >= line.size()) return std::nullopt;
    if (line[i] == '}') break;
    if (line[i++] != ',') return std::nullopt;
  }
  return fields;
}

// Works on code points, not bytes. Line breaks and other control characters are escaped, which
// keeps an event on a single line whatever the text holds.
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
  // In a fmt format string a doubled brace stands for one literal brace.
  Write(fmt::format(R"({{"event":"range","bar":"{}","low":{},"high":{}}})", BarName(bar), low, high));
}

void JsonSink::OnBarPosition(ProgressBar bar, int pos) {
  {
    // a file copy reports every block; only a new position is an event
    std::lock_guard lock(mu_);
    // Both start at -1, so a first position of 0 is still reported. The lock covers the comparison
    // and the update together; otherwise two threads could both report the same position.
    int& last = bar == ProgressBar::Overall ? overall_ : phase_;
    if (last == pos) return;
    last = pos;
  }
  // the overall bar carries the time remaining once it has settled
  std::string remaining;
  if (bar == ProgressBar::Overall)
    if (const std::optional<TimeRemaining> r = CurrentTimeRemaining())
      remaining = fmt::format(R"(,"eta_s":{},"bytes_per_s":{})", r->seconds, r->bytes_per_s);
  Write(fmt::format(R"({{"event":"progress","bar":"{}","pos":{}{}}})", BarName(bar), pos, remaining));
}

void JsonSink::OnStepState(int step, StepIconKind kind) {
  Write(fmt::format(R"({{"event":"step","step":{},"state":"{}"}})", step, StepKindName(kind)));
}

void JsonSink::OnLogEntry(const std::string& text) { Emit("log", "text", text); }

void JsonSink::OnNotice(const std::string& text) { Emit("notice", "text", text); }

// The optional parts are built with their own leading comma and stay empty when there is nothing
// to say, so the object is well formed with either, both or neither.
void JsonSink::Result(bool ok, const std::string& text, size_t undone,
                      const FailureReason* reason) {
  const std::string why =
      reason ? fmt::format(R"(,"reason":{},"reason_kind":{})", JsonString(reason->text),
                           JsonString(reason->kind))
             : std::string();
  // a log that could not be written is said so beside what the result names
  std::string log_error;
  if (const std::optional<std::string> failure = LogWriteFailure())
    log_error = fmt::format(R"(,"log_error":{})",
                            JsonString(FormatText(LoadLanguageString(text_id::kCliLogNotWritten),
                                                  std::filesystem::absolute(LogFilePath()).string(),
                                                  *failure)));
  Write(fmt::format(R"({{"event":"result","ok":{},"text":{},"undone":{}{}{}}})", ok ? "true" : "false",
                    JsonString(text), undone, why, log_error));
}

void JsonSink::Undone(size_t position, const std::string& target, const std::string& text) {
  Write(fmt::format(R"({{"event":"undone","position":{},"target":{},"text":{}}})", position,
                    JsonString(target), JsonString(text)));
}

// The event and key names go in without escaping and must be plain words; the value is escaped.
void JsonSink::Emit(const char* event, const char* key, const std::string& value) {
  Write(fmt::format(R"({{"event":"{}","{}":{}}})", event, key, JsonString(value)));
}

void JsonSink::Write(const std::string& line) {
  std::lock_guard lock(mu_);
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  // A stream to a pipe is normally buffered in blocks, so without the flush a reader would get the
  // events late and in bunches.
  std::fflush(out_);
}

}  // namespace zelfw::cli
