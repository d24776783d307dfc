#pragma once
// The commands of zelfwupd-cli, one per file.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace zelfw::cli {

// What the chosen command does once the language libraries are loaded; it
// returns the exit status.
using Action = std::function<int()>;

// Each registers its subcommand; parsing it stores the action.
void AddUpdateCommand(CLI::App& app, const std::string& exe_dir, Action& action);
void AddSimUnitCommand(CLI::App& app, Action& action);

}  // namespace zelfw::cli
