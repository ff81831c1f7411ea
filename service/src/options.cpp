/*
 * Turns the command line into a ServiceOptions, or throws UsageError with a message for the user.
 * parseOptions splits each argument into a name and a value, has numbers checked by wholeNumber
 * and origins by isOrigin, and stores the result. Rules that involve several options are checked
 * after the loop, so the order of the options does not matter.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "errors.h"

namespace qvdserve {

namespace {

using qvdtool::UsageError;

// The same numbers are spelled out in the error message of --variant and in helpText; change all
// three together.
constexpr int kVariants[] = {31, 33, 41, 52, 53, 54};

// Parses a decimal number and accepts it only within min and max, both included. The option name
// is passed without its dashes and serves only the error message.
long wholeNumber(const std::string& option, const std::string& value, long min, long max) {
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise reject a
  // good number.
  errno = 0;
  const long v = std::strtol(value.c_str(), &end, 10);
  // The empty test is needed because strtol reads "" as 0 with end at the terminator, which would
  // pass where min is 0. The test on end refuses trailing text, as in "80x".
  if (value.empty() || *end != '\0' || errno == ERANGE || v < min || v > max)
    throw UsageError("--" + option + " takes a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not '" + value + "'");
  return v;
}

}  // namespace

bool isOrigin(const std::string& text) {
  // scheme://host[:port], all as a browser writes it: lower case, no path.
  std::size_t i = text.rfind("https://", 0) == 0 ? 8 : text.rfind("http://", 0) == 0 ? 7 : 0;
  // No known scheme was found; this also refuses "null".
  if (i == 0) return false;
  const std::size_t hostStart = i;
  if (i < text.size() && text[i] == '[') {
    while (++i < text.size() && text[i] != ']')
      if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(static_cast<unsigned char>(text[i])))
        if (text[i] != ':' && text[i] != '.') return false;
    // Refuses a missing ']' and an empty "[]".
    if (i >= text.size() || i == hostStart + 1) return false;
    ++i;
  } else {
    while (i < text.size() && (std::islower(static_cast<unsigned char>(text[i])) ||
                               std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' || text[i] == '-'))
      ++i;
    if (i == hostStart) return false;
  }
  if (i == text.size()) return true;
  // After the host only a colon with one to five characters may follow, so a trailing slash or a
  // path fails here.
  if (text[i] != ':' || text.size() - i - 1 < 1 || text.size() - i - 1 > 5) return false;
  return std::all_of(text.begin() + static_cast<long>(i) + 1, text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The defaults quoted here (port 8300, 64 connections, 10 seconds) repeat the initial values in
// ServiceOptions and must be kept in step with them.
std::string helpText() {
  return "usage: qvd300-serve [options]\n\n"
         "Serves the sensor to web pages on this machine: an HTTP API under /v1/, a live preview over\n"
         "a WebSocket at /v1/preview and a demo page at /.\n\noptions:\n"
         "  --sensor usb|sim        the sensor on USB (default) or the simulated one\n"
         "  --variant N             simulated sensor variant: 31, 33, 41, 52 (default), 53 or 54\n"
         "  --finger IMAGE          image (PGM, PNG, BMP) the simulated sensor sees; 'none' for no finger\n"
         "  --port N                TCP port (default 8300; 0 for any free one)\n"
         "  --listen ADDRESS        listen on this address instead of 127.0.0.1 and ::1 (repeatable)\n"
         "  --allow-origin ORIGIN   a web origin allowed to use the sensor, e.g. https://desk.example.org\n"
         "                          (repeatable; the service's own page is always allowed)\n"
         "  --gallery FILE          offer enrolment and identification with this gallery (made when missing)\n"
         "  --www DIR               the demo page's folder (default: found beside the program)\n"
         "  --max-connections N     connections at once (default 64)\n"
         "  --idle-timeout SECONDS  close a connection idle this long (default 10)\n";
}

// Takes the arguments without the program name. When an option that holds a single value is
// repeated, the last one wins; --listen and --allow-origin collect their values.
ServiceOptions parseOptions(const std::vector<std::string>& argv) {
  ServiceOptions o;
  std::string sensor = "usb";
  bool variantGiven = false, fingerGiven = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::string name = argv[i], value;
    if (name == "-h" || name == "--help") {
      // Parsing goes on after --help, so a mistake elsewhere on the line still throws.
      o.help = true;
      continue;
    }
    if (name.rfind("--", 0) != 0) throw UsageError("unexpected argument '" + name + "' (see qvd300-serve --help)");
    name.erase(0, 2);
    // Accepts "--port=9000" as well as "--port 9000". The split is at the first '=', so a value
    // may itself contain one.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else {
      if (i + 1 >= argv.size()) throw UsageError("--" + name + " needs a value");
      value = argv[++i];
    }
    if (name == "sensor") {
      sensor = value;
    } else if (name == "variant") {
      // The range only bounds the number before it is narrowed to int; the list below decides
      // which variants exist.
      o.sensor.variant = static_cast<int>(wholeNumber(name, value, 0, 999));
      if (std::find(std::begin(kVariants), std::end(kVariants), o.sensor.variant) == std::end(kVariants))
        throw UsageError("--variant takes 31, 33, 41, 52, 53 or 54, not " + value);
      variantGiven = true;
    } else if (name == "finger") {
      o.sensor.finger = value;
      fingerGiven = true;
    } else if (name == "port") {
      o.port = static_cast<unsigned short>(wholeNumber(name, value, 0, 65535));
    } else if (name == "listen") {
      o.listen.push_back(value);
    } else if (name == "allow-origin") {
      if (!isOrigin(value))
        throw UsageError(
            "--allow-origin takes an origin as a browser sends it, scheme://host[:port] in lower case "
            "without a path, not '" +
            value + "'");
      o.allowOrigins.push_back(value);
    } else if (name == "gallery") {
      o.gallery = value;
    } else if (name == "www") {
      o.www = value;
    } else if (name == "max-connections") {
      o.maxConnections = static_cast<int>(wholeNumber(name, value, 2, 10000));
    } else if (name == "idle-timeout") {
      o.idleSeconds = static_cast<int>(wholeNumber(name, value, 1, 3600));
    } else {
      throw UsageError("unknown option --" + name + " (see qvd300-serve --help)");
    }
  }
  // Checked after the loop, so that "--variant 41 --sensor sim" works as well as the reverse
  // order.
  if (sensor == "sim") {
    o.sensor.backend = qvdtool::Backend::Sim;
  } else if (sensor != "usb") {
    throw UsageError("--sensor takes usb or sim, not '" + sensor + "'");
  } else if (variantGiven || fingerGiven) {
    // When both options were given, the message names only --variant.
    throw UsageError(std::string("--") + (variantGiven ? "variant" : "finger") + " needs --sensor sim");
  }
  return o;
}

}  // namespace qvdserve
