/*
 * Turns the argument list of one command into positional words and named flag values, and lays out
 * the help from the same syntax table. The constructor does the parsing in one left-to-right pass
 * and throws at the first problem, so a finished object holds only accepted flags. Find ties
 * either spelling of a flag to its table entry, and values are stored as text under the long name.
 * Conversion waits until Number or Integer is called, so a malformed number is reported there and
 * not while parsing.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "ModhostError.h"

std::optional<double> ParseDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  // No progress means there was no number at all; a leftover character means only a prefix was
  // one, so "12x" is refused although strtod read 12.
  if (end == begin || *end != '\0') return std::nullopt;
  return value;
}

namespace {

// An argument that the parser reads as a flag: a dash and more, not a number.
bool LooksLikeFlag(const std::string& arg) {
  // The number test lets "-6" through as a positional or a flag's value, while "-x" and "--" count
  // as flags. A lone "-" is too short and stays an ordinary argument.
  return arg.size() >= 2 && arg[0] == '-' && !ParseDouble(arg);
}

}  // namespace

// The table is kept by reference, not copied, so it must outlive this object.
CommandLine::CommandLine(const CommandSyntax& syntax, const std::vector<std::string>& args)
    : m_syntax(syntax) {
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || !LooksLikeFlag(arg)) {
      m_positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // Parsing goes on after a help request, so a bad flag later in the list still throws.
    if (arg == "--help" || arg == "-h") {
      m_help = true;
      continue;
    }
    std::string name;
    std::optional<std::string> inline_value;
    const FlagSyntax* option = nullptr;
    if (arg[1] == '-') {
      name = arg.substr(2);
      const size_t eq = name.find('=');
      // Splitting at the first '=' lets the value contain more of them: "--set=a=b" gives "set"
      // and "a=b". "--set=" gives an empty value, which still counts as given.
      if (eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      option = Find(name, 0);
    } else {
      option = Find("", arg[1]);
      // The rest of a short flag is its value, so "-b64" means b with "64"; short flags can't be
      // bundled behind one dash.
      if (arg.size() > 2) inline_value = arg.substr(2);
    }
    if (option == nullptr) {
      throw ModhostError(ModhostError::kUsage,
                         arg + ": unknown flag (see modhost " + syntax.name + " --help)");
    }
    const std::string shown = "--" + option->name;
    std::string value;
    if (option->value_name.empty()) {
      if (inline_value) throw ModhostError(ModhostError::kUsage, shown + ": takes no value");
    } else if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size() && !LooksLikeFlag(args[i + 1])) {
      // Advancing i consumes the value, which would otherwise come round again as a positional.
      value = args[++i];
    } else {
      // A flag never takes the next flag as its value; write --name=-x for one
      // that starts with a dash.
      throw ModhostError(ModhostError::kUsage,
                         shown + ": needs a value " + option->value_name +
                             (i + 1 < args.size() ? " before " + args[i + 1] : std::string()));
    }
    // The lookup creates the entry, and a flag without a value stores an empty string in it. That
    // entry is what Has tests.
    std::vector<std::string>& values = m_values[option->name];
    if (!values.empty() && !option->repeatable) {
      throw ModhostError(ModhostError::kUsage, shown + ": given more than once");
    }
    // Reached with earlier values only for a repeatable flag. The comparison is on text, so "1"
    // and "1.0" count as different.
    if (std::find(values.begin(), values.end(), value) != values.end()) {
      throw ModhostError(ModhostError::kUsage, shown + ": '" + value + "' given twice");
    }
    values.push_back(value);
  }
  // Help must work without the required arguments, so this comes before the count checks.
  if (m_help) return;
  const int n = static_cast<int>(m_positional.size());
  if (n < syntax.min_positional) {
    throw ModhostError(ModhostError::kUsage, "missing argument (usage: modhost " + syntax.name +
                                                 " " + syntax.usage + ")");
  }
  if (n > syntax.max_positional) {
    // Indexing with the maximum picks the first surplus word: with a maximum of 1, that is element
    // 1, the second word.
    throw ModhostError(ModhostError::kUsage, m_positional[syntax.max_positional] +
                                                 ": unexpected argument (usage: modhost " +
                                                 syntax.name + " " + syntax.usage + ")");
  }
}

const FlagSyntax* CommandLine::Find(const std::string& long_name, char short_name) const {
  for (const FlagSyntax& option : m_syntax.options) {
    // Callers pass an empty name or a zero character for the spelling they don't use. Without
    // these two tests, a long-name lookup would match the first flag that has no short name.
    if (!long_name.empty() && option.name == long_name) return &option;
    if (short_name != 0 && option.short_name == short_name) return &option;
  }
  return nullptr;
}

std::string CommandLine::Value(const std::string& name, const std::string& fallback) const {
  auto it = m_values.find(name);
  // back() is fine here because the constructor stores a value in every entry it creates.
  return it == m_values.end() ? fallback : it->second.back();
}

std::vector<std::string> CommandLine::Values(const std::string& name) const {
  auto it = m_values.find(name);
  return it == m_values.end() ? std::vector<std::string>{} : it->second;
}

double CommandLine::Number(const std::string& name, double fallback, double low,
                           double high) const {
  // The fallback is returned as it is, without a range check, so it may lie outside [low, high] to
  // mark an absent flag.
  if (!Has(name)) return fallback;
  const std::string text = Value(name);
  const std::optional<double> value = ParseDouble(text);
  // ParseDouble accepts "nan" and "inf". NaN has to be stopped here, since both range comparisons
  // below are false for it.
  if (!value || !std::isfinite(*value)) {
    throw ModhostError(ModhostError::kUsage, "--" + name + ": '" + text + "' is no number");
  }
  if (*value < low || *value > high) {
    std::ostringstream range;
    range << low << " to " << high;
    throw ModhostError(ModhostError::kUsage,
                       "--" + name + ": " + text + " is outside " + range.str());
  }
  return *value;
}

long long CommandLine::Integer(const std::string& name, long long fallback, long long low,
                               long long high) const {
  if (!Has(name)) return fallback;
  const std::string text = Value(name);
  const std::optional<double> value = ParseDouble(text);
  // Going through double allows "1e3" for 1000. NaN fails this test because it never equals
  // itself; infinity passes it and is caught by the range check.
  if (!value || std::floor(*value) != *value) {
    throw ModhostError(ModhostError::kUsage, "--" + name + ": '" + text + "' is no whole number");
  }
  if (*value < static_cast<double>(low) || *value > static_cast<double>(high)) {
    throw ModhostError(ModhostError::kUsage, "--" + name + ": " + text + " is outside " +
                                                 std::to_string(low) + " to " +
                                                 std::to_string(high));
  }
  return static_cast<long long>(*value);
}

std::string CommandLine::HelpText(const CommandSyntax& syntax) {
  std::ostringstream out;
  out << "usage: modhost " << syntax.name << " " << syntax.usage << "\n\n"
      << syntax.summary << "\n";
  if (!syntax.description.empty()) out << "\n" << syntax.description << "\n";
  out << "\noptions:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const FlagSyntax& option : syntax.options) {
    // Four spaces take the place of "-b, ", so the long names line up.
    std::string left =
        option.short_name != 0 ? std::string("-") + option.short_name + ", " : "    ";
    left += "--" + option.name;
    if (!option.value_name.empty()) left += " " + option.value_name;
    rows.emplace_back(left, option.help + (option.repeatable ? " (repeatable)" : ""));
  }
  rows.emplace_back("-h, --help", "show this help and exit");
  size_t width = 0;
  // The widest left column is needed before any row is printed; each row is then padded to that
  // width plus two spaces.
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& row : rows) {
    out << "  " << row.first << std::string(width - row.first.size() + 2, ' ') << row.second
        << "\n";
  }
  return out.str();
}

std::string CommandLine::ErrorLine(const std::string& command, const std::string& message) {
  return "modhost: " + command + ": " + message;
}
