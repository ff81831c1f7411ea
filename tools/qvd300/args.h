// Command-line parsing: each command declares its options and positional
// arguments; the parser checks them and renders the --help text.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qvdtool {

struct OptionSyntax {
  std::string name;     // without the leading dashes
  std::string metavar;  // empty: a flag without a value
  std::string help;
};

struct CommandSyntax {
  std::string name;
  std::string arguments;  // positional part of the usage line, e.g. "A B"
  std::string summary;    // one line for the overview
  std::string description;
  std::vector<OptionSyntax> options;
  int minPositional = 0;
  int maxPositional = 0;
};

class Args {
 public:
  bool help = false;
  std::vector<std::string> positional;

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::string text(const std::string& name, const std::string& fallback = "") const;
  // Whole numbers and decimals within [min, max]; a UsageError otherwise.
  int integer(const std::string& name, int fallback, int min, int max) const;
  double number(const std::string& name, double fallback, double min, double max) const;

 private:
  friend Args parseArgs(const CommandSyntax& syntax, const std::vector<std::string>& argv);
  std::map<std::string, std::string> values_;
};

// argv holds the words after the command name. Accepts "--name value",
// "--name=value", "--" to end the options, and -h/--help anywhere.
Args parseArgs(const CommandSyntax& syntax, const std::vector<std::string>& argv);

std::string helpText(const CommandSyntax& syntax);

}  // namespace qvdtool
