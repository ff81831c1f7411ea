/*
 * Decides whether a request's Host and Origin are acceptable by looking them up in lists prepared
 * beforehand. The constructor collects the host names, setPort combines them with the port, and
 * hostAllowed and judge only read the result. Nothing here locks, so setPort must not run while
 * another thread is checking a request.
 */
#include "origin_policy.h"

#include <algorithm>
#include <cctype>

namespace qvdserve {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

OriginPolicy::OriginPolicy(std::vector<std::string> allowOrigins, std::vector<std::string> listenAddresses)
    : allowOrigins_(std::move(allowOrigins)), names_{"127.0.0.1", "localhost", "[::1]"} {
  for (const std::string& a : listenAddresses) {
    // A colon marks an IPv6 address, which Host and Origin carry in brackets: "::1" becomes
    // "[::1]", already in the list and so not added twice.
    const std::string name = a.find(':') != std::string::npos ? "[" + lower(a) + "]" : lower(a);
    if (!contains(names_, name)) names_.push_back(name);
  }
  setPort(8300);
}

void OriginPolicy::setPort(unsigned short port) {
  // Both lists are rebuilt from names_, so a second call leaves no entry with the old port.
  hosts_.clear();
  own_.clear();
  const std::string p = std::to_string(port);
  for (const std::string& n : names_) {
    hosts_.push_back(n + ":" + p);
    own_.push_back("http://" + n + ":" + p);
    if (port == 80) {  // browsers leave the default port out
      hosts_.push_back(n);
      own_.push_back("http://" + n);
    }
  }
}

bool OriginPolicy::hostAllowed(std::string_view host) const { return contains(hosts_, lower(host)); }

// The origin is compared exactly, without lowering its case. One that is both own and listed
// counts as Own.
OriginVerdict OriginPolicy::judge(std::string_view origin, bool present) const {
  if (!present) return OriginVerdict::Absent;
  if (contains(own_, origin)) return OriginVerdict::Own;
  if (contains(allowOrigins_, origin)) return OriginVerdict::Listed;
  return OriginVerdict::Refused;
}

}  // namespace qvdserve
