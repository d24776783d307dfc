#pragma once
// What the wizard is given at start: where the package sits, the maker's web
// address, and how an update run is started.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/output/output.h"
#include "run/update_host.h"

class QUrl;

namespace zelfw {

// Runs one update on the calling thread (the progress page's worker thread)
// and says how it ended.
using UpdateRunner = std::function<UpdateOutcome(UpdateHost& host)>;
// Makes a sink that sees the run's output before the page does and passes
// it on to the page's sink.
using OutputFilter = std::function<std::unique_ptr<OutputSink>(OutputSink& page)>;
// Hands a file to the desktop's viewer for it (a file URL, as
// QDesktopServices::openUrl takes it); false when nothing could open it.
using FileOpener = std::function<bool(const QUrl& file)>;

struct WizardSetup {
  // Holds zelFWUpd.xml, its payload and License.rtf; normally the program's folder.
  std::filesystem::path program_dir;
  // Shown on the welcome page and opened by its link.
  std::string maker_url;
  // Empty: RunUpdate over program_dir.
  UpdateRunner runner;
  // Empty: the output goes to the page alone.
  OutputFilter output_filter;
  // Empty: QDesktopServices::openUrl.
  FileOpener open_file;
  // The connected unit's serial, for its last update on this computer on
  // the welcome page; empty: none is shown.
  std::function<std::optional<std::string>()> unit_serial;
};

}  // namespace zelfw
