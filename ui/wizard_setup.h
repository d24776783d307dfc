#pragma once
// What the wizard is given at start: where the package sits, the maker's web
// address, and how an update run is started.
#include <filesystem>
#include <functional>
#include <string>

#include "run/update_host.h"

namespace zelfw {

// Runs one update on the calling thread (the progress page's worker thread).
using UpdateRunner = std::function<void(UpdateHost& host)>;

struct WizardSetup {
  // Holds zelFWUpd.xml, its payload and License.rtf; normally the program's folder.
  std::filesystem::path program_dir;
  // Shown on the welcome page and opened by its link.
  std::string maker_url;
  // Empty: RunUpdate over program_dir.
  UpdateRunner runner;
};

}  // namespace zelfw
