// zelfwupd-cli sim-unit create|plug|unplug: makes a simulated unit in a
// folder and plugs it in or pulls it out.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/cli/commands.h"
#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "sim/sim_unit.h"

namespace zelfw::cli {
namespace {

// The values as typed on the command line; Create turns them into a unit's configuration. The
// sizes stay text so that the help can show the defaults in the form the user would type.
struct CreateOptions {
  std::string folder;
  std::string model = "2731";
  std::string serial;
  std::string nand;
  // as unit.ini takes them: bytes, or K, M or G
  std::string hdd_size = "1G";
  std::string object_store_size = "64M";
  // Optional, so that a given 0 differs from an option left out, which keeps the value from
  // ConfigFromOptions.
  std::optional<uint32_t> scan_polls;
  std::optional<uint32_t> format_polls;
  std::string files;
};

// "BLOCKSxSIZE", e.g. "300x2048": two numbers of at most ten digits.
void ParseNandGeometry(const std::string& text, sim::SimUnitOptions& options) {
  // The first x of either case splits the text: "300x2048" gives "300" and "2048". In "3x4x5" the
  // second part is "4x5", which the digit test refuses.
  const size_t x = text.find_first_of("xX");
  auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 10 &&
           part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view all(text);
  // The npos test has to come first: npos + 1 wraps to 0, and the second part would then be the
  // whole text.
  if (x == std::string::npos || !digits(all.substr(0, x)) || !digits(all.substr(x + 1)))
    throw Error(LoadLanguageString(text_id::kCliNandGeometryForm));
  // Ten digits always fit 64 bits, so stoull cannot throw here. They can still exceed 32 bits, as
  // 4294967296 does, and the next test catches that before the casts would cut the value.
  uint64_t blocks = std::stoull(text.substr(0, x));
  uint64_t size = std::stoull(text.substr(x + 1));
  if (blocks == 0 || size == 0 || blocks > UINT32_MAX || size > UINT32_MAX)
    throw Error(LoadLanguageString(text_id::kCliNandGeometryRange));
  options.nand_blocks = static_cast<uint32_t>(blocks);
  options.nand_block_size = static_cast<uint32_t>(size);
}

// Everything typed is parsed before CreateSimUnit is called, so a bad NAND geometry throws before
// the unit is made.
int Create(const CreateOptions& o) {
  // The error_code overloads keep a failing lookup from throwing. Only an existing path that is
  // not a folder is refused; a missing path or an existing folder goes on.
  std::error_code ec;
  if (std::filesystem::exists(o.folder, ec) && !std::filesystem::is_directory(o.folder, ec))
    throw Error(FormatText(LoadLanguageString(text_id::kCliNotAFolder), o.folder));
  sim::SimUnitOptions options;
  options.model = o.model;
  options.serial = o.serial;
  // checked when the command line was read
  options.hdd_size = *sim::ParseSize(o.hdd_size);
  // A default value does not pass through the option's validator, so the defaults in CreateOptions
  // must parse too, or this would read an empty result.
  options.object_store_size = *sim::ParseSize(o.object_store_size);
  if (!o.nand.empty()) ParseNandGeometry(o.nand, options);
  sim::SimUnitConfig config = sim::ConfigFromOptions(options);
  if (o.scan_polls) config.scan_polls = *o.scan_polls;
  if (o.format_polls) config.format_polls = *o.format_polls;
  sim::CreateSimUnit(o.folder, config);
  // Comes after CreateSimUnit, and overwrites, so that the user's files win over files of the same
  // name already under fs.
  if (!o.files.empty()) {
    // the unit's file tree: "\" is fs/, "\HDD" is fs/HDD
    std::filesystem::copy(o.files, std::filesystem::path(o.folder) / "fs",
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
  std::printf("%s\n", FormatText(LoadLanguageString(text_id::kCliSimUnitCreated), config.model,
                                o.folder).c_str());
  return 0;
}

// Adds both plug and unplug, which differ only in the flag handed to SetSimUnitPlugged. The
// folder's string is shared because CLI11 writes to it after this function has returned.
void AddPlugCommand(CLI::App& parent, const char* name, bool plugged, Action& action) {
  auto folder = std::make_shared<std::string>();
  CLI::App* cmd = parent.add_subcommand(name, plugged ? "Plug the simulated unit in"
                                                      : "Pull the simulated unit out");
  cmd->add_option("FOLDER", *folder, "The unit's folder")->required()->check(CLI::ExistingDirectory);
  cmd->callback([&action, folder, plugged] {
    action = [folder, plugged] {
      sim::SetSimUnitPlugged(*folder, plugged);
      return 0;
    };
  });
}

}  // namespace

void AddSimUnitCommand(CLI::App& app, Action& action) {
  CLI::App* sim_unit = app.add_subcommand("sim-unit", "Make and handle simulated units");

  // The options bind to the fields of this object, and the action keeps it alive until Create has
  // run.
  auto o = std::make_shared<CreateOptions>();
  CLI::App* create = sim_unit->add_subcommand("create", "Make a simulated unit in FOLDER");
  create->add_option("FOLDER", o->folder, "Folder of the new unit")->required();
  create->add_option("--model", o->model, "Four-character model code")->capture_default_str();
  create->add_option("--serial", o->serial, "USB serial number (default: model + ABCDEFGHIJK)");
  create->add_option("--nand", o->nand, "NAND geometry BLOCKSxSIZE (default 256x2048)");
  // One validator for both sizes. It accepts exactly what ParseSize can read, which lets Create
  // use the parsed result without testing it again.
  const auto size = CLI::Validator(
      [](const std::string& text) {
        return sim::ParseSize(text) ? std::string()
                                    : text + " is not a size: bytes, or a number with K, M or G (64M, 1G)";
      },
      "SIZE");
  create->add_option("--hdd-size", o->hdd_size, "Size of \\HDD: bytes, or with K, M or G")
      ->check(size)
      ->capture_default_str();
  create->add_option("--object-store-size", o->object_store_size, "Size of \\: bytes, or with K, M or G")
      ->check(size)
      ->capture_default_str();
  create->add_option("--scan-polls", o->scan_polls, "Polls before the NAND scan finishes");
  create->add_option("--format-polls", o->format_polls, "Polls before the NAND format finishes");
  create->add_option("--files", o->files, "Folder copied into the unit's file tree (\\)")
      ->check(CLI::ExistingDirectory);
  // Nothing is made while the command line is being parsed; the callback only stores the action.
  create->callback([&action, o] { action = [o] { return Create(*o); }; });

  AddPlugCommand(*sim_unit, "plug", true, action);
  AddPlugCommand(*sim_unit, "unplug", false, action);
}

}  // namespace zelfw::cli
