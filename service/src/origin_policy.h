// Who may talk to the service. The Host header must name the service itself
// (a loopback name or a --listen address, with the service's port), which
// stops pages that rebind their own DNS name to 127.0.0.1. A request that
// carries an Origin must come from the service's own page or an allow-listed
// origin; requests without one come from programs, not pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvdserve {

enum class OriginVerdict { Absent, Own, Listed, Refused };

class OriginPolicy {
 public:
  OriginPolicy(std::vector<std::string> allowOrigins, std::vector<std::string> listenAddresses);
  // The port is known once the listener is bound.
  void setPort(unsigned short port);

  bool hostAllowed(std::string_view host) const;
  OriginVerdict judge(std::string_view origin, bool present) const;

 private:
  std::vector<std::string> allowOrigins_;
  std::vector<std::string> names_;  // host names as they appear in Host and Origin, lower case
  std::vector<std::string> hosts_;  // "name:port"
  std::vector<std::string> own_;    // "http://name:port"
};

}  // namespace qvdserve
