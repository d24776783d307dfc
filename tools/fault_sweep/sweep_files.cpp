// Small file and text helpers of the sweep, and the reading of a run's
// closing result event.
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/fault_sweep/sweep.h"

namespace zelfw::sweep {

std::optional<std::string> ReadIf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Read(const fs::path& path) {
  auto bytes = ReadIf(path);
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return *bytes;
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool ContainsNoCase(std::string text, std::string what) {
  auto lower = [](std::string& s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  lower(text);
  lower(what);
  return text.find(what) != std::string::npos;
}

// The engine's temporary names: FW, four hexadecimal digits, .tmp.
bool IsUnitTempName(const std::string& name) {
  return name.size() == 10 && ContainsNoCase(name.substr(0, 2), "fw") && ContainsNoCase(name.substr(6), ".tmp");
}

std::optional<ResultEvent> ParseResultEvent(const std::string& out) {
  const std::string marker = R"({"event":"result","ok":)";
  size_t at = out.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  ResultEvent r;
  r.disconnected = out.find(R"({"event":"disconnected")") != std::string::npos;
  at += marker.size();
  r.ok = out.compare(at, 4, "true") == 0;
  const std::string kind_marker = R"("reason_kind":")";
  if (const size_t kind = out.find(kind_marker, at); kind != std::string::npos) {
    const size_t start = kind + kind_marker.size();
    r.reason_kind = out.substr(start, out.find('"', start) - start);
  }
  at = out.find("\"text\":\"", at);
  if (at == std::string::npos) return r;
  for (at += 8; at < out.size() && out[at] != '"'; ++at) {
    if (out[at] == '\\' && at + 1 < out.size()) {
      const char c = out[++at];
      r.text += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'u' ? '?' : c;
      if (c == 'u') at += 4;
    } else {
      r.text += out[at];
    }
  }
  return r;
}


// The files of the unit's folder and of the state folder, for a program
// that must change neither; the pause's own files left out.
std::map<fs::path, std::string> Snapshot(const fs::path& dir) {
  std::map<fs::path, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    // the history records every attempt, a refused one too
    if (name == "paused" || name == "unit.ini" || name.rfind("stdout-", 0) == 0 || name.rfind("stderr-", 0) == 0 ||
        name.rfind("history.sqlite3", 0) == 0)
      continue;
    files[fs::relative(e.path(), dir)] = Read(e.path());
  }
  return files;
}

// The NAND backup the unit's journal still needs: its NAND entry is in the
// formatting or writing phase, so the backup is the only whole copy.
std::optional<fs::path> BackupStillNeeded(const fs::path& state) {
  std::error_code ec;
  std::optional<fs::path> journal, backup;
  for (const auto& e : fs::directory_iterator(state / "zelfwupd", ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".journal")) journal = e.path();
    if (name.ends_with(".Nand.bkp")) backup = e.path();
  }
  if (!journal || !backup) return std::nullopt;
  const std::string text = ReadIf(*journal).value_or("");
  const size_t entry = text.rfind("nand\t");
  const size_t cleared = text.rfind("@-nand");
  if (entry == std::string::npos || (cleared != std::string::npos && cleared > entry)) return std::nullopt;
  const std::string phase = text.substr(entry + 5, text.find('\t', entry + 5) - entry - 5);
  if (phase != "formatting" && phase != "writing") return std::nullopt;
  return backup;
}


}  // namespace zelfw::sweep
