#pragma once
// The commands of zelfwupd-cli, one per file.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "package/plan/package_plan.h"

namespace zelfw::cli {

// Exit statuses of an update, for one unit or several (the README's table).
constexpr int kExitFailed = 1;
constexpr int kExitBadUnit = 2;
constexpr int kExitTransactionsUndone = 4;
// The package was refused before the unit was touched: a signature or file
// that does not check out, or no signature where one is required.
constexpr int kExitPackageRefused = 5;
// Every item applied, but the link went before clean-up or the restart.
constexpr int kExitAppliedLinkLost = 6;

// A bad command line: 105 and up. A value the parser cannot take (a bad
// number, a folder that is not there) is 105, whatever the parser's own
// code; the parser's codes from 106 on stand as they are.
constexpr int kExitBadValue = 105;
constexpr int kExitMissing = 106;  // an argument or subcommand that is required
constexpr int kExitUnknown = 109;  // an option, subcommand or argument not known

// The exit statuses, as --help lists them.
extern const char* const kExitStatusHelp;

// Tells the user what is wrong with the command line and gives the status.
int ExitForParseError(CLI::App& app, const CLI::ParseError& error);
// A command line that names a command with subcommands but none of them.
int ExitForMissingSubcommand(CLI::App& app);
// Refused at once: another program is updating this unit (nothing touched).
constexpr int kExitUnitBusy = 7;
// Stopped at the user's request (a signal) at the next safe point.
constexpr int kExitStopped = 130;

// What the chosen command does once the language libraries are loaded; it
// returns the exit status.
using Action = std::function<int()>;

// Each registers its subcommand; parsing it stores the action.
void AddUpdateCommand(CLI::App& app, const std::string& exe_dir, Action& action);
void AddSimUnitCommand(CLI::App& app, Action& action);
void AddPackageCommand(CLI::App& app, const std::string& exe_dir, Action& action);
// package sign and key list; after AddPackageCommand.
void AddSigningCommands(CLI::App& app, const std::string& exe_dir, Action& action);
// The desk's tools for one unit: its journal (show, discard) and its NAND
// backup (restore).
void AddJournalCommand(CLI::App& app, const std::string& exe_dir, Action& action);
void AddNandCommand(CLI::App& app, const std::string& exe_dir, Action& action);
// The unit's mark of an unfinished update (show, clear).
void AddMarkCommand(CLI::App& app, const std::string& exe_dir, Action& action);
// The history of update attempts (and its sync with a service desk).
void AddHistoryCommand(CLI::App& app, const std::string& exe_dir, Action& action);

// A package's plan on standard output, as package check prints it (with the
// unit's free space and what would not fit, after a dry run), ending with how
// long it takes over the link preset named (see platform/base/link_presets.h);
// and as JSON.
void PrintPlan(const PackagePlan& plan, const std::string& link);
// The option "--link PRESET" of the commands that print a plan.
void AddLinkOption(CLI::App& command, std::string& link);
std::string PlanJson(const PackagePlan& plan);

}  // namespace zelfw::cli
