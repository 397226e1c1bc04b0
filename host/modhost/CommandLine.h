// The arguments of one modhost command, parsed against the command's table of
// flags. The same table prints the command's help, so every flag the parser
// accepts is documented.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct FlagSyntax {
  std::string name;        // long name without the dashes: "block"
  char short_name = 0;     // 'b', or 0
  std::string value_name;  // "BLOCK"; empty for a flag that takes no value
  std::string help;        // one line
  bool repeatable = false;
};

struct CommandSyntax {
  std::string name;         // "render"
  std::string usage;        // "MODULE -o OUT.wav [options]"
  std::string summary;      // one line for the command list
  std::string description;  // paragraphs printed under the usage
  int min_positional = 0;
  int max_positional = 0;
  std::vector<FlagSyntax> options;  // --help is always there
};

class CommandLine {
 public:
  // Throws ModhostError kUsage naming the flag and the reason.
  CommandLine(const CommandSyntax& syntax, const std::vector<std::string>& args);

  bool WantsHelp() const { return m_help; }
  bool Has(const std::string& name) const { return m_values.count(name) != 0; }
  const std::vector<std::string>& Positional() const { return m_positional; }
  std::string Value(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> Values(const std::string& name) const;
  // A number within [low, high]; throws kUsage naming the flag otherwise.
  double Number(const std::string& name, double fallback, double low, double high) const;
  long long Integer(const std::string& name, long long fallback, long long low,
                    long long high) const;

  static std::string HelpText(const CommandSyntax& syntax);
  // "modhost: <command>: <message>", the line every error prints.
  static std::string ErrorLine(const std::string& command, const std::string& message);

 private:
  const FlagSyntax* Find(const std::string& long_name, char short_name) const;

  const CommandSyntax& m_syntax;
  bool m_help = false;
  std::map<std::string, std::vector<std::string>> m_values;
  std::vector<std::string> m_positional;
};

// Reads a whole text as a number (strtod syntax, "nan" and "inf" included).
std::optional<double> ParseDouble(const std::string& text);
