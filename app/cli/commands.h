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
// Refused at once: another program is updating this unit (nothing touched).
constexpr int kExitUnitBusy = 6;

// What the chosen command does once the language libraries are loaded; it
// returns the exit status.
using Action = std::function<int()>;

// Each registers its subcommand; parsing it stores the action.
void AddUpdateCommand(CLI::App& app, const std::string& exe_dir, Action& action);
void AddSimUnitCommand(CLI::App& app, Action& action);
void AddPackageCommand(CLI::App& app, const std::string& exe_dir, Action& action);
// The desk's tools for one unit: its journal (show, discard) and its NAND
// backup (restore).
void AddJournalCommand(CLI::App& app, const std::string& exe_dir, Action& action);
void AddNandCommand(CLI::App& app, const std::string& exe_dir, Action& action);

// A package's plan on standard output, as package check prints it (with the
// unit's free space and what would not fit, after a dry run), and as JSON.
void PrintPlan(const PackagePlan& plan);
std::string PlanJson(const PackagePlan& plan);

}  // namespace zelfw::cli
