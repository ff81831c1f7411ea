/*
 * Turns the words of a command line into named option values and positional words, checked against
 * the command's declared syntax, and renders that syntax as help. parseArgs stores each value as
 * plain text; integer and number convert it and check its range only when a command asks, so a bad
 * number is reported then and not during parsing. Problems with the words are thrown as
 * UsageError.
 */
#include "args.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "errors.h"

namespace qvdtool {

namespace {

// The pointer leads into syntax.options, so it is good only while syntax lives and its options
// stay unchanged.
const OptionSyntax* findOption(const CommandSyntax& syntax, const std::string& name) {
  for (const OptionSyntax& o : syntax.options)
    if (o.name == name) return &o;
  return nullptr;
}

std::string seeHelp(const CommandSyntax& syntax) { return " (see qvd300 " + syntax.name + " --help)"; }

}  // namespace

// The fallback stands in for an option that is absent; one given as --name= yields the empty text.
std::string Args::text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

int Args::integer(const std::string& name, int fallback, int min, int max) const {
  auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  const std::string& s = it->second;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it. The ERANGE test matters where long is as
  // wide as int: the clamped result could then equal max and pass.
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno == ERANGE || v < min || v > max)
    throw UsageError("--" + name + " takes a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not '" + s + "'");
  return static_cast<int>(v);
}

double Args::number(const std::string& name, double fallback, double min, double max) const {
  auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  const std::string& s = it->second;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod also accepts inf and nan, and nan would slip through both range comparisons, hence
  // isfinite.
  if (s.empty() || *end != '\0' || !std::isfinite(v) || v < min || v > max) {
    char range[96];
    std::snprintf(range, sizeof range, "a number from %g to %g", min, max);
    throw UsageError("--" + name + " takes " + range + ", not '" + s + "'");
  }
  return v;
}

Args parseArgs(const CommandSyntax& syntax, const std::vector<std::string>& argv) {
  Args args;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    // A lone dash and an empty word count as positional.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      args.positional.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      args.help = true;
      continue;
    }
    if (word.rfind("--", 0) != 0) throw UsageError("unknown option " + word + seeHelp(syntax));
    std::string name = word.substr(2), value;
    bool inlineValue = false;
    // Splits at the first equals sign, so --name=a=b gives the value a=b.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    const OptionSyntax* opt = findOption(syntax, name);
    if (!opt) throw UsageError("unknown option --" + name + seeHelp(syntax));
    if (opt->metavar.empty()) {
      if (inlineValue) throw UsageError("--" + name + " takes no value");
      value = "1";
    } else if (!inlineValue) {
      if (i + 1 >= argv.size()) throw UsageError("--" + name + " needs a value: --" + name + " " + opt->metavar);
      // The next word is taken whatever it looks like, so a value may start with a dash.
      value = argv[++i];
    }
    // A repeated option keeps its last value.
    args.values_[name] = value;
  }
  // Help skips the counts below, so it works without the required arguments; unknown options have
  // already been refused.
  if (args.help) return args;
  const int n = static_cast<int>(args.positional.size());
  if (n < syntax.minPositional)
    throw UsageError("missing arguments: qvd300 " + syntax.name + " " + syntax.arguments + seeHelp(syntax));
  if (n > syntax.maxPositional)
    throw UsageError("unexpected argument '" + args.positional[static_cast<std::size_t>(syntax.maxPositional)] + "'" +
                     seeHelp(syntax));
  return args;
}

std::string helpText(const CommandSyntax& syntax) {
  std::string out = "usage: qvd300 " + syntax.name + (syntax.options.empty() ? "" : " [options]") +
                    (syntax.arguments.empty() ? "" : " " + syntax.arguments) + "\n\n" + syntax.description + "\n";
  std::size_t width = 8;
  if (!syntax.options.empty()) {
    out += "\noptions:\n";
    // The width leaves out the two dashes, so the longest entry gets four spaces after it. With
    // width 8, "--out DIR" is 9 long and gets 5, and every help text starts at column 16, -h
    // included.
    for (const OptionSyntax& o : syntax.options)
      width = std::max(width, o.name.size() + (o.metavar.empty() ? 0 : o.metavar.size() + 1));
    for (const OptionSyntax& o : syntax.options) {
      std::string left = "--" + o.name + (o.metavar.empty() ? "" : " " + o.metavar);
      out += "  " + left + std::string(width + 4 - left.size() + 2, ' ') + o.help + "\n";
    }
  }
  out += "  -h, --help" + std::string(width + 4 - 8, ' ') + "show this help\n";
  return out;
}

}  // namespace qvdtool
