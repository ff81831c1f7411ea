/*
 * Runs the service inside the test process and talks to it over loopback TCP. TestService loads
 * the library, swaps the sensor on the bus for one whose finger lands after a few frames, and
 * starts the server; request() then opens a new connection for each call and returns the answer in
 * parts. The two wait functions poll, one over HTTP and one on the sensor object, to line a test
 * up with a capture on another thread. The bus belongs to the whole process, so each new
 * TestService resets it.
 */
#include "service_client.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <thread>

#include "base64.h"
#include "image_io.h"
#include "library.h"

namespace qvdtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Throws when nothing listens. The socket is tied to io, which has to outlive it.
tcp::socket connectRaw(asio::io_context& io, unsigned short port) {
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return s;
}

Reply request(unsigned short port, const std::string& method, const std::string& target, const std::string& body,
              const Headers& h) {
  asio::io_context io;
  tcp::socket s = connectRaw(io, port);
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, h.host.empty() ? "127.0.0.1:" + std::to_string(port) : h.host);
  if (!h.origin.empty()) req.set(http::field::origin, h.origin);
  if (!body.empty()) {
    req.set(http::field::content_type, h.contentType);
    req.body() = body;
  }
  // Sets Content-Length from the body, so it has to come after the body is filled in.
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(s, buffer, parser);
  const auto& res = parser.get();
  Reply r;
  r.status = static_cast<int>(res.result_int());
  r.text = res.body();
  for (const auto& f : res) {
    std::string name(f.name_string());
    // The cast to unsigned char matters: tolower is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = std::string(f.value());
  }
  // Any other content type leaves body null, with the answer in text only.
  if (r.headers["content-type"] == "application/json") r.body = json::parse(r.text);
  return r;
}

qvdsim::SensorConfig sensorConfig() {
  const qvdtool::Image finger = qvdtool::readImage(std::string(QVD_TEST_DATA_DIR) + "/fvc/fvc2002_db1_b/101_1.png");
  qvdsim::Picture picture{finger.width, finger.height, finger.pixels};
  qvdsim::SensorConfig config = qvdsim::SensorConfig::forVariant(52);
  // At 1280 x 720 bytes a raw frame this is about 43 frames a second, so the finger rests after 7
  // frames, some 0.16 s.
  config.bytesPerSecond = 40e6;
  qvdsim::FingerScenario scenario;
  scenario.emptyFrames = 3;
  scenario.placingFrames = 4;
  config.frames = qvdsim::fingerSource(52, picture, scenario);
  return config;
}

std::shared_ptr<qvdsim::Sensor> plugSensor() { return qvdsim::Bus::instance().plug(sensorConfig()); }

qvdserve::ServiceOptions TestService::defaults() {
  qvdserve::ServiceOptions o;
  o.sensor.backend = qvdtool::Backend::Sim;
  o.sensor.finger = "none";
  // Port 0 lets the system pick a free one; port() tells which.
  o.port = 0;
  o.listen = {"127.0.0.1"};
  o.allowOrigins = {"https://desk.example.org"};
  return o;
}

TestService::TestService(qvdserve::ServiceOptions options, bool withGallery) {
  const qvdtool::Sdk& sdk = qvdtool::loadSdk(options.sensor);
  qvdsim::Bus::instance().reset();  // the tool's sensor gives way to the test's own
  sensor = plugSensor();
  if (withGallery) gallery = std::make_unique<qvdtool::Gallery>(":memory:", qvdtool::GalleryAccess::Create);
  server = std::make_unique<qvdserve::Server>(options, sdk, gallery.get());
}

TestService::~TestService() {
  // The server goes first, because it holds a plain pointer to the gallery.
  server.reset();
  gallery.reset();
}

bool waitCapturing(unsigned short port, bool capturing) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    // A reply without the member counts as the opposite of what is awaited, so polling goes on.
    if (get(port, "/v1/status").body.value("capturing", !capturing) == capturing) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool waitStreaming(const qvdsim::Sensor& sensor, bool streaming) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (sensor.streaming() == streaming) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Bad base64 gives an empty vector, which the callers' size and format checks then catch.
std::vector<std::uint8_t> bytesOf(const json& base64) {
  auto b = qvdserve::fromBase64(base64.get<std::string>());
  return b ? *b : std::vector<std::uint8_t>{};
}

}  // namespace qvdtest
