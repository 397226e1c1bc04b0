#include "InfoCommand.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "CrashGuard.h"
#include "HostedModule.h"
#include "ModuleLibrary.h"
#include "ModuleStage.h"
#include "PinInfo.h"
#include "PinSettings.h"

namespace {

const char* DirectionName(int32_t direction) {
  return direction == DR_OUT ? "out" : "in";
}

std::string TypeName(int32_t datatype) {
  switch (datatype) {
    case DT_FSAMPLE:
      return "volts";
    case DT_LIST:
      return "list";
    default:
      return "type " + std::to_string(datatype);
  }
}

std::string FlagNames(uint32_t flags) {
  if (flags == 0) return "-";
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{IO_REPEATING, "repeating"},   {IO_PRIVATE, "private"},
                {IO_AUDIO_HINT, "audio"},      {IO_UI_COMMUNICATION, "gui"},
                {IO_UI_DSP_SHARED, "gui+dsp"}, {IO_PATCH_STORE, "patch-store"}};
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", flags);
  std::string text = hex;
  std::string names;
  for (const auto& entry : kNames) {
    if (flags & entry.bit) {
      names += (names.empty() ? "" : ",") + std::string(entry.name);
    }
  }
  if (!names.empty()) text += " (" + names + ")";
  return text;
}

std::string DefaultText(const PinInfo& pin) {
  if (!pin.IsInput()) return "-";
  if (pin.IsList()) {
    const int16_t item = pin.DefaultItem();
    const std::optional<std::string> text = pin.ItemText(item);
    return text ? *text : std::to_string(item) + " (no item)";
  }
  return pin.default_text ? *pin.default_text : "0 (none given)";
}

std::string RangeText(const PinInfo& pin) {
  if (pin.IsList()) {
    std::string text;
    for (const ListItem& item : pin.items) {
      text += (text.empty() ? "" : ", ") + item.text + "=" + std::to_string(item.value);
    }
    return text.empty() ? "(no items)" : text;
  }
  if (pin.range_low && pin.range_high) {
    return FormatVolts(*pin.range_low) + " to " + FormatVolts(*pin.range_high);
  }
  return "-";
}

}  // namespace

const CommandSyntax& InfoCommand::Syntax() {
  static const CommandSyntax syntax{
      "info",
      "MODULE",
      "Show the module's description and its pin table; no audio is processed.",
      "No audio is processed. The pin table gives each pin's host index, label, direction,\n"
      "type, default, range or list items (with their values) and flags. Values of volts\n"
      "pins are shown as the host shows them: a pin buffer holds volts / 10.",
      1,
      1,
      {}};
  return syntax;
}

int InfoCommand::Run(const CommandLine& args) {
  const std::string path = args.Positional()[0];
  const CrashGuard guard("info", path);
  ModuleStage::Set("load");
  ModuleLibrary library(path);
  ModuleStage::Set("describe");
  const ModuleProperties properties = library.Describe();
  HostOptions options;
  HostedModule module(library, options);

  std::ostringstream out;
  out << "module     " << path << "\n";
  out << "id         " << properties.id << "\n";
  out << "name       " << properties.name << "\n";
  out << "interface  " << properties.interface_version << "\n";
  out << "help\n";
  std::istringstream help(properties.help != nullptr ? properties.help : "");
  for (std::string line; std::getline(help, line);) out << "  | " << line << "\n";

  // Every description, GUI-only pins included (they take no host index).
  struct Row {
    std::string cells[7];
  };
  std::vector<Row> rows;
  rows.push_back({{"#", "label", "dir", "type", "default", "range / items", "flags"}});
  int32_t host_index = 0;
  for (int32_t j = 0; j < 4096; ++j) {
    SEPinProperties p;
    std::memset(&p, 0, sizeof p);
    if (module.Dispatch(MD_DESCRIBE_PIN, j, 0, &p) == 0) break;
    const PinInfo pin = MakePinInfo(j, p);
    const std::string index = pin.IsGuiOnly() ? "gui" : std::to_string(host_index++);
    rows.push_back({{index, pin.label, DirectionName(pin.direction), TypeName(pin.datatype),
                     DefaultText(pin), RangeText(pin), FlagNames(pin.flags)}});
  }
  size_t width[7] = {0};
  for (const Row& row : rows) {
    for (int k = 0; k < 7; ++k) width[k] = std::max(width[k], row.cells[k].size());
  }
  out << "\npins (" << rows.size() - 1 << "; volts pins: the buffer holds volts / 10)\n";
  for (const Row& row : rows) {
    std::string line = " ";
    for (int k = 0; k < 7; ++k) {
      line += " " + row.cells[k];
      if (k < 6) line += std::string(width[k] - row.cells[k].size(), ' ');
    }
    out << line << "\n";
  }
  std::cout << out.str();
  std::cout.flush();
  ModuleStage::Set("close");
  return 0;
}
