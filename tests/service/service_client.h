// A small HTTP and WebSocket client for the service tests, and the service
// itself on the simulated sensor in this process.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qvdsim/sim.h"
#include "server.h"

namespace qvdtest {

using nlohmann::json;

struct Reply {
  int status = 0;
  json body;
  std::string text;                            // the raw body
  std::map<std::string, std::string> headers;  // lower-case names
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Headers {
  std::string origin;  // none when empty
  std::string host;    // "127.0.0.1:PORT" when empty
  std::string contentType = "application/json";
};
inline Headers fromOrigin(const std::string& origin) {
  Headers h;
  h.origin = origin;
  return h;
}
inline Headers forHost(const std::string& host) {
  Headers h;
  h.host = host;
  return h;
}
inline Headers ofType(const std::string& type) {
  Headers h;
  h.contentType = type;
  return h;
}

Reply request(unsigned short port, const std::string& method, const std::string& target, const std::string& body = "",
              const Headers& headers = {});
inline Reply get(unsigned short port, const std::string& target, const Headers& h = {}) {
  return request(port, "GET", target, "", h);
}
inline Reply post(unsigned short port, const std::string& target, const json& body, const Headers& h = {}) {
  return request(port, "POST", target, body.dump(), h);
}

// A connection left open by the test: raw bytes, no HTTP.
boost::asio::ip::tcp::socket connectRaw(boost::asio::io_context& io, unsigned short port);

// The simulated sensor with a finger (FVC 101_1) that lands after a few
// frames, at a USB 2.0 pace; returns it for the test to unplug.
std::shared_ptr<qvdsim::Sensor> plugSensor();
qvdsim::SensorConfig sensorConfig();

// The service on the simulated sensor, on a free port of 127.0.0.1, with
// an in-memory gallery when asked.
struct TestService {
  explicit TestService(qvdserve::ServiceOptions options = defaults(), bool gallery = true);
  ~TestService();
  static qvdserve::ServiceOptions defaults();
  unsigned short port() const { return server->port(); }
  std::shared_ptr<qvdsim::Sensor> sensor;
  std::unique_ptr<qvdtool::Gallery> gallery;
  std::unique_ptr<qvdserve::Server> server;
};

// Polls status until `capturing` is as wanted; false after 5 s.
bool waitCapturing(unsigned short port, bool capturing);
// Polls the simulated sensor until its stream is on or off as wanted; false after 5 s.
bool waitStreaming(const qvdsim::Sensor& sensor, bool streaming);

std::vector<std::uint8_t> bytesOf(const json& base64);

}  // namespace qvdtest
