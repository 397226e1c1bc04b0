/*
 * Loads a module, asks it to describe itself and its pins, and prints the result as text and, on
 * request, as JSON. Run checks the paths, loads the library, reads its properties and lets
 * ReadPins query the module pin by pin. Each pin becomes a table row and a JSON object built from
 * the same PinInfo, so the two outputs agree. The report is gathered in memory and written once
 * the pins have been read. Run tells ModuleStage the current phase before it enters it.
 */
#include "InfoCommand.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "CrashGuard.h"
#include "EscapedText.h"
#include "FileIdentity.h"
#include "HostedModule.h"
#include "ModuleFile.h"
#include "ModuleLibrary.h"
#include "ModuleStage.h"
#include "OutputFile.h"
#include "PinInfo.h"
#include "PinSettings.h"

namespace {

const char* DirectionName(int32_t direction) {
  return direction == DR_OUT ? "out" : "in";
}

// An unknown type keeps its number in the text, so it stays visible in the table.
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

// The hex value comes first, so bits without a name here are not lost; known bits follow in
// brackets, as in "(private,audio)".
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

// For a list the default is an item value, shown as that item's text. If no item has the value,
// say 3, the result is "3 (no item)".
std::string DefaultText(const PinInfo& pin) {
  if (!pin.IsInput()) return "-";
  if (pin.IsList()) {
    const int16_t item = pin.DefaultItem();
    const std::optional<std::string> text = pin.ItemText(item);
    return text ? *text : std::to_string(item) + " (no item)";
  }
  return pin.default_text ? *pin.default_text : "0 (none given)";
}

// A list reads like "Sine=0, Saw=1". A numeric range needs both ends; with only one the result is
// "-".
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

// 17 significant digits are enough to read back the same double: 0.1 is written as
// 0.10000000000000001.
std::string JsonNumber(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A negative host_index, used for GUI-only pins, becomes null, while described_index is still
// given. Range and items are left out when the pin has none.
std::string PinJson(const PinInfo& pin, int32_t host_index) {
  std::ostringstream out;
  out << "    {\"index\": " << (host_index < 0 ? "null" : std::to_string(host_index))
      << ", \"described_index\": " << pin.described_index
      << ", \"label\": " << EscapedText::Json(pin.label) << ", \"direction\": \""
      << DirectionName(pin.direction) << "\", \"datatype\": " << pin.datatype
      << ", \"default_text\": "
      << (pin.default_text ? EscapedText::Json(*pin.default_text) : "null")
      << ", \"type_detail\": " << (pin.type_detail ? EscapedText::Json(*pin.type_detail) : "null");
  if (pin.range_low && pin.range_high) {
    out << ", \"range_low\": " << JsonNumber(*pin.range_low)
        << ", \"range_high\": " << JsonNumber(*pin.range_high);
  }
  if (pin.IsList()) {
    out << ", \"items\": [";
    for (size_t k = 0; k < pin.items.size(); ++k) {
      out << (k ? ", " : "") << "{\"text\": " << EscapedText::Json(pin.items[k].text)
          << ", \"value\": " << pin.items[k].value << "}";
    }
    out << "]";
  }
  out << ", \"flags\": " << pin.flags << "}";
  return out.str();
}

// The pins: a row of text per description, GUI-only pins included (they
// take no host index), under a row of headings; and the pins as JSON.
struct PinTable {
  struct Row {
    std::string cells[7];
  };
  // The first row holds the headings, so there is one row more than there are pins.
  std::vector<Row> rows;
  // The pin objects joined by commas, without the enclosing brackets, which Run adds.
  std::string json;
  bool any_range = false;
};

PinTable ReadPins(HostedModule& module) {
  PinTable table;
  table.rows.push_back({{"#", "label", "dir", "type", "default", "range / items", "flags"}});
  int32_t host_index = 0;
  // The module ends the list by returning 0; the cap stops the loop for one that never does.
  for (int32_t j = 0; j < 4096; ++j) {
    SEPinProperties p;
    // Cleared for each pin, so a field the module leaves unset reads as zero or null and not as
    // leftover memory.
    std::memset(&p, 0, sizeof p);
    if (module.Dispatch(MD_DESCRIBE_PIN, j, 0, &p) == 0) break;
    const PinInfo pin = MakePinInfo(j, p);
    // GUI-only pins do not advance the host index: an ordinary, a GUI-only and another ordinary
    // pin get 0, "gui" and 1, while their described indexes are 0, 1 and 2.
    const int32_t index = pin.IsGuiOnly() ? -1 : host_index++;
    table.any_range = table.any_range || (pin.range_low && pin.range_high);
    // Escaped before it is stored, so the column widths are measured on the text that is printed.
    table.rows.push_back({{index < 0 ? "gui" : std::to_string(index),
                           EscapedText::Printable(pin.label), DirectionName(pin.direction),
                           TypeName(pin.datatype), EscapedText::Printable(DefaultText(pin)),
                           EscapedText::Printable(RangeText(pin)), FlagNames(pin.flags)}});
    table.json += (table.json.empty() ? "" : ",\n") + PinJson(pin, index);
  }
  return table;
}

// The table in columns as wide as their widest cell.
void PrintPins(std::ostream& out, const PinTable& table) {
  size_t width[7] = {0};
  for (const PinTable::Row& row : table.rows) {
    for (int k = 0; k < 7; ++k) width[k] = std::max(width[k], row.cells[k].size());
  }
  // The subtraction leaves out the heading row, which ReadPins puts in even when there are no
  // pins.
  out << "\npins (" << table.rows.size() - 1 << "; volts pins: the buffer holds volts / 10)\n";
  for (const PinTable::Row& row : table.rows) {
    std::string line = " ";
    for (int k = 0; k < 7; ++k) {
      line += " " + row.cells[k];
      // The last column is not padded, which avoids trailing blanks.
      if (k < 6) line += std::string(width[k] - row.cells[k].size(), ' ');
    }
    out << line << "\n";
  }
  if (table.any_range) {
    out << "ranges are the host's slider ranges; a control connected to a pin may go beyond them\n";
  }
}

}  // namespace

const CommandSyntax& InfoCommand::Syntax() {
  static const CommandSyntax syntax{
      "info",
      "MODULE [--json FILE]",
      "Show the module's description and its pin table; no audio is processed.",
      "No audio is processed. The pin table gives each pin's host index, label, direction,\n"
      "type, default, range or list items (with their values) and flags. Values of volts\n"
      "pins are shown as the host shows them: a pin buffer holds volts / 10. A range is the\n"
      "host's slider range; a control connected to the pin may go beyond it. Text from the\n"
      "module is printed with control characters escaped (\\n, \\e, \\xNN).",
      1,
      1,
      {
          {"json", 0, "FILE",
           "also write the description and pins as JSON to FILE (- for stdout; the table then "
           "goes to stderr)"},
      }};
  return syntax;
}

int InfoCommand::Run(const CommandLine& args) {
  const std::string path = args.Positional()[0];
  // Comes before loading, so a --json path that names the module itself ends the command with the
  // file untouched.
  FileIdentity::RefuseOverwrite(args.Value("json"), {{"the module", path}});
  ModuleFile::Check(path, "info");
  // Declared before the library and the module, so it is destroyed after both and still exists
  // while they are torn down.
  const CrashGuard guard("info", path);
  ModuleStage::Set("load");
  ModuleLibrary library(path);
  ModuleStage::Set("describe");
  const ModuleProperties properties = library.Describe();
  HostOptions options;
  // Destroyed before the library it was built from, since locals go in reverse order.
  HostedModule module(library, options);
  // A null string becomes empty, so the JSON holds "" here and not null.
  const std::string id = properties.id != nullptr ? properties.id : "";
  const std::string name = properties.name != nullptr ? properties.name : "";
  const std::string help_text = properties.help != nullptr ? properties.help : "";

  std::ostringstream out;
  out << "module     " << EscapedText::Printable(path) << "\n";
  out << "id         " << EscapedText::Printable(id) << "\n";
  out << "name       " << EscapedText::Printable(name) << "\n";
  out << "interface  " << properties.interface_version << "\n";
  out << "help\n";
  // Split into lines before escaping; otherwise each line break in the help would print as "\n".
  std::istringstream help(help_text);
  for (std::string line; std::getline(help, line);) {
    out << "  | " << EscapedText::Printable(line) << "\n";
  }

  const PinTable table = ReadPins(module);
  PrintPins(out, table);
  // With the JSON on standard output, the table goes to stderr.
  (args.Value("json") == "-" ? std::cerr : std::cout) << out.str();
  if (args.Has("json")) {
    std::ostringstream json;
    json << "{\n  \"module\": " << EscapedText::Json(path)
         << ",\n  \"id\": " << EscapedText::Json(id) << ",\n  \"name\": " << EscapedText::Json(name)
         << ",\n  \"interface_version\": " << properties.interface_version
         << ",\n  \"help\": " << EscapedText::Json(help_text) << ",\n  \"pins\": [\n"
         << table.json << "\n  ]\n}\n";
    OutputFile::WriteText(args.Value("json"), json.str());
  }
  // The module and library are destroyed when Run returns, so the output is pushed out first and
  // is not lost if that teardown crashes. The "close" stage is set for the same teardown.
  std::cout.flush();
  ModuleStage::Set("close");
  return 0;
}
