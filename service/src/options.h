// The command line of qvd300-serve.
#pragma once

#include <string>
#include <vector>

#include "library.h"

namespace qvdserve {

struct ServiceOptions {
  qvdtool::SensorChoice sensor;
  unsigned short port = 8300;             // 0: any free port (tests)
  std::vector<std::string> listen;        // empty: 127.0.0.1 and ::1
  std::vector<std::string> allowOrigins;  // exact origins, e.g. https://desk.example.org
  std::string gallery;                    // empty: no enrolment or identification
  std::string www;                        // the demo page's folder; empty: found beside the program
  int maxConnections = 64;
  int idleSeconds = 10;
  bool help = false;
};

// Throws qvdtool::UsageError for a wrong command line.
ServiceOptions parseOptions(const std::vector<std::string>& argv);
std::string helpText();

// "https://desk.example.org:8443" stays as it is; anything that a browser
// would never send as an Origin (a path, a trailing slash, upper case,
// "null", no scheme) is refused, so an allow-list entry cannot silently
// match nothing or match every sandboxed page.
bool isOrigin(const std::string& text);

}  // namespace qvdserve
