// How zelfwupd-cli answers a command line it cannot take: the option,
// subcommand or value at fault named, and a status of 105 and up.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/commands.h"

namespace zelfw::cli {

// main.cpp sets this as the footer of --help. The numbers are written out by hand, so a changed
// constant in commands.h has to be changed here too.
const char* const kExitStatusHelp =
    "Exit status:\n"
    "  0    the run finished and every item of the package was applied (package check: no errors)\n"
    "  1    the run failed (package check: the package has errors)\n"
    "  2    a bad unit choice: unknown, malformed, or a unit that cannot be used\n"
    "  3    the language libraries beside the program are missing\n"
    "  4    the run finished, but one or more transactions were undone\n"
    "  5    the package was refused before the unit was touched (signature or files)\n"
    "  6    every item was applied, but the link was lost before clean-up or the restart\n"
    "  7    another program is updating this unit; nothing was touched\n"
    "  130  stopped at your request (Ctrl-C, SIGTERM, SIGHUP) at the next safe point\n"
    "  105  a value that is not accepted (a bad number, a missing folder or package)\n"
    "  106  a required argument or subcommand is missing\n"
    "  107  an option needs another option\n"
    "  108  options that exclude each other\n"
    "  109  an unknown option, subcommand or argument\n"
    "  110 and up  other bad command lines";

// Prints the message for a parse that ended early and picks the status. The parser's own codes
// below 105 are raised to 105: a failed number conversion, 104 in CLI11, comes out as 105, while
// 109 passes unchanged.
int ExitForParseError(CLI::App& app, const CLI::ParseError& error) {
  const int code = error.get_exit_code();
  if (code == 0) return app.exit(error);  // --help, --version
  // an unknown first word is taken for a subcommand, and called so
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && app.get_subcommands().empty()) {
    // For "zelfwupd-cli updat" the leftover words start with "updat", which is named here. A first
    // word with a leading dash is an option and falls through to the parser's own message.
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && !rest.front().empty() && rest.front()[0] != '-') {
      std::fprintf(stderr,
                   "zelfwupd-cli: unknown subcommand: %s\nRun with --help for more information.\n",
                   rest.front().c_str());
      return kExitUnknown;
    }
  }
  // Called for the message it prints; the status it returns is dropped in favour of the one worked
  // out below.
  app.exit(error);
  return code < kExitBadValue ? kExitBadValue : code;
}

int ExitForMissingSubcommand(CLI::App& app) {
  // the last command named, and the subcommands it offers
  CLI::App* command = &app;
  std::string path = app.get_name();
  // Without a filter, get_subcommands gives the subcommands found on the command line, so the walk
  // ends at the deepest one the user typed.
  while (!command->get_subcommands().empty()) {
    command = command->get_subcommands().front();
    path += " " + command->get_name();
  }
  std::string choices;
  // With a filter it searches the defined subcommands instead, and this filter accepts them all.
  for (const CLI::App* sub : command->get_subcommands([](CLI::App*) { return true; }))
    choices += (choices.empty() ? "" : ", ") + sub->get_name();
  std::fprintf(stderr, "%s: a subcommand is required: %s\nRun with --help for more information.\n",
               path.c_str(), choices.c_str());
  return kExitMissing;
}

}  // namespace zelfw::cli
