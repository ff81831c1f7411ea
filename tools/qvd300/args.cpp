#include "args.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "errors.h"

namespace qvdtool {

namespace {

const OptionSpec* findOption(const CommandSpec& spec, const std::string& name) {
  for (const OptionSpec& o : spec.options)
    if (o.name == name) return &o;
  return nullptr;
}

std::string seeHelp(const CommandSpec& spec) { return " (see qvd300 " + spec.name + " --help)"; }

}  // namespace

std::string Args::text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

int Args::integer(const std::string& name, int fallback, int min, int max) const {
  auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  const std::string& s = it->second;
  char* end = nullptr;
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
  if (s.empty() || *end != '\0' || !std::isfinite(v) || v < min || v > max) {
    char range[96];
    std::snprintf(range, sizeof range, "a number from %g to %g", min, max);
    throw UsageError("--" + name + " takes " + range + ", not '" + s + "'");
  }
  return v;
}

Args parseArgs(const CommandSpec& spec, const std::vector<std::string>& argv) {
  Args args;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& word = argv[i];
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
    if (word.rfind("--", 0) != 0) throw UsageError("unknown option " + word + seeHelp(spec));
    std::string name = word.substr(2), value;
    bool inlineValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    const OptionSpec* opt = findOption(spec, name);
    if (!opt) throw UsageError("unknown option --" + name + seeHelp(spec));
    if (opt->metavar.empty()) {
      if (inlineValue) throw UsageError("--" + name + " takes no value");
      value = "1";
    } else if (!inlineValue) {
      if (i + 1 >= argv.size()) throw UsageError("--" + name + " needs a value: --" + name + " " + opt->metavar);
      value = argv[++i];
    }
    args.values_[name] = value;
  }
  if (args.help) return args;
  const int n = static_cast<int>(args.positional.size());
  if (n < spec.minPositional)
    throw UsageError("missing arguments: qvd300 " + spec.name + " " + spec.arguments + seeHelp(spec));
  if (n > spec.maxPositional)
    throw UsageError("unexpected argument '" + args.positional[static_cast<std::size_t>(spec.maxPositional)] + "'" +
                     seeHelp(spec));
  return args;
}

std::string helpText(const CommandSpec& spec) {
  std::string out = "usage: qvd300 " + spec.name + (spec.options.empty() ? "" : " [options]") +
                    (spec.arguments.empty() ? "" : " " + spec.arguments) + "\n\n" + spec.description + "\n";
  std::size_t width = 8;
  if (!spec.options.empty()) {
    out += "\noptions:\n";
    for (const OptionSpec& o : spec.options)
      width = std::max(width, o.name.size() + (o.metavar.empty() ? 0 : o.metavar.size() + 1));
    for (const OptionSpec& o : spec.options) {
      std::string left = "--" + o.name + (o.metavar.empty() ? "" : " " + o.metavar);
      out += "  " + left + std::string(width + 4 - left.size() + 2, ' ') + o.help + "\n";
    }
  }
  out += "  -h, --help" + std::string(width + 4 - 8, ' ') + "show this help\n";
  return out;
}

}  // namespace qvdtool
