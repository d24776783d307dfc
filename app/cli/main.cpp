// zelfwupd-cli: the update run without the wizard, for scripts and CI, and
// the tools to make and plug simulated units.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <exception>

#include "app/cli/commands.h"
#include "app/program_start.h"
#include "platform/base/clock.h"
#include "platform/io/standard_descriptors.h"
#include "platform/lang/language.h"

int main(int argc, char** argv) {
  // before any file is opened: a closed 1 or 2 would go to the lock or the journal
  if (!zelfw::OpenStandardDescriptors()) return 2;
  // a reader that goes away (a pager quit early: "update ... | head") never
  // stops an update: the output is dropped, the run and its log go on
  std::signal(SIGPIPE, SIG_IGN);
  const std::string exe_dir = zelfw::ProgramDir();
  // ZELFW_CLOCK=instant lets scripted runs against simulated units skip the
  // link's fixed waits (500 ms per connect attempt, 1 s per shell poll).
  static zelfw::FakeClock instant_clock;
  if (const char* clock = std::getenv("ZELFW_CLOCK"); clock && std::string(clock) == "instant")
    zelfw::SetClock(&instant_clock);
  CLI::App app{"Firmware and content updater for handheld GPS units (terminal front end)",
               "zelfwupd-cli"};
  app.set_version_flag("-V,--version", std::string("zelfwupd-cli ") + zelfw::ProgramVersion());
  app.footer(zelfw::cli::kExitStatusHelp);
  // No subcommand is required by the parser itself: it would report that
  // before an unknown option, which is then never named.
  zelfw::cli::Action action;
  zelfw::cli::AddUpdateCommand(app, exe_dir, action);
  zelfw::cli::AddSimUnitCommand(app, action);
  zelfw::cli::AddPackageCommand(app, exe_dir, action);
  zelfw::cli::AddSigningCommands(app, exe_dir, action);
  zelfw::cli::AddJournalCommand(app, exe_dir, action);
  zelfw::cli::AddNandCommand(app, exe_dir, action);
  zelfw::cli::AddMarkCommand(app, exe_dir, action);
  zelfw::cli::AddHistoryCommand(app, exe_dir, action);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return zelfw::cli::ExitForParseError(app, e);
  }
  if (!action) return zelfw::cli::ExitForMissingSubcommand(app);

  // Texts come from the language libraries beside the program, as in the wizard.
  auto loaded = zelfw::LoadLanguageLibraries(exe_dir);
  if (loaded != zelfw::LanguageLoadResult::kOk) {
    std::fprintf(stderr, "zelfwupd-cli: %s (in %s)\n", zelfw::LanguageLoadMessage(loaded),
                 exe_dir.c_str());
    return 3;
  }
  try {
    return action ? action() : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelfwupd-cli: %s\n", e.what());
    return 2;
  }
}
