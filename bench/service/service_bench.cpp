// qvd_service_bench [--data=DIR] [--captures=N]: the service's own cost on
// the simulated sensor (variant 52 at a USB 2.0 pace, FVC 101_1 as finger).
//  - capture: QVD300AutoCapture called directly, then POST /v1/capture on the
//    service in this process (same sensor, same finger, same minimum), each
//    N times; the median of each and their difference;
//  - preview: a WebSocket client on /v1/preview during captures that run
//    for 3 s each: frames a second that reach it, and the latency from the
//    frame's rating in the capture loop to its arrival (one steady clock).
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "image_io.h"
#include "library.h"
#include "preview_hub.h"
#include "qvdsim/sim.h"
#include "server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void plugSensor(const std::string& dataDir) {
  const qvdtool::Image finger = qvdtool::readImage(dataDir + "/fvc/fvc2002_db1_b/101_1.png");
  qvdsim::SensorConfig config = qvdsim::SensorConfig::forVariant(52);
  config.bytesPerSecond = 40e6;
  qvdsim::FingerScenario scenario;
  scenario.emptyFrames = 3;
  scenario.placingFrames = 4;
  config.frames = qvdsim::fingerSource(52, qvdsim::Picture{finger.width, finger.height, finger.pixels}, scenario);
  qvdsim::Bus::instance().reset();
  qvdsim::Bus::instance().plug(config);
}

// The status, and the capture loop's own seconds from the answer.
std::pair<int, double> postCapture(unsigned short port, const json& body) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::post, "/v1/capture", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::content_type, "application/json");
  req.body() = body.dump();
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 << 20);
  http::read(s, buffer, parser);
  const int status = static_cast<int>(parser.get().result_int());
  const json answer = json::parse(parser.get().body(), nullptr, false);
  return {status, status == 200 ? answer["seconds"].get<double>() : 0.0};
}

}  // namespace

int main(int argc, char** argv) {
  qvdbench::takeDataFlag(argc, argv);
  int captures = 10;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--captures=", 11) == 0) captures = std::max(1, std::atoi(argv[i] + 11));

  qvdtool::SensorChoice choice;
  choice.backend = qvdtool::Backend::Sim;
  choice.finger = "none";
  const qvdtool::Sdk& sdk = qvdtool::loadSdk(choice);
  plugSensor(qvdbench::dataDir());

  // The C interface, as an application would call it.
  std::vector<double> direct;
  {
    unsigned char serial[QVD300_SERIAL_SIZE];
    if (sdk.Init(serial) != QVD300_OK) return std::fprintf(stderr, "no simulated sensor\n"), 1;
    const std::size_t n = static_cast<std::size_t>(sdk.GetWidth()) * static_cast<std::size_t>(sdk.GetHeight());
    std::vector<unsigned char> image(n), bmp(n + QVD300_BMP_HEADER_SIZE), iso(QVD300_TEMPLATE_SIZE),
        ansi(QVD300_TEMPLATE_SIZE);
    for (int i = 0; i < captures; ++i) {
      int isoSize = 0, ansiSize = 0, quality = 0, nfiq = 0;
      const auto t0 = Clock::now();
      const int rc = sdk.AutoCapture(nullptr, 10000, 50, image.data(), bmp.data(), iso.data(), &isoSize, ansi.data(),
                                     &ansiSize, &quality, &nfiq);
      direct.push_back(ms(Clock::now() - t0));
      if (rc != QVD300_OK) return std::fprintf(stderr, "AutoCapture: %d\n", rc), 1;
    }
    sdk.Uninit();
  }

  qvdserve::ServiceOptions options;
  options.sensor = choice;
  options.port = 0;
  options.listen = {"127.0.0.1"};
  qvdserve::Server server(options, sdk, nullptr);
  std::vector<double> served, loop;
  for (int i = 0; i < captures; ++i) {
    const auto t0 = Clock::now();
    const auto [status, seconds] = postCapture(server.port(), json::object());
    served.push_back(ms(Clock::now() - t0));
    loop.push_back(seconds * 1000);
    if (status != 200) return std::fprintf(stderr, "POST /v1/capture: %d\n", status), 1;
  }
  std::printf(
      "capture, median of %d: C interface %.1f ms, service %.1f ms (%+.1f ms), of which its scan loop "
      "(start to stop) %.1f ms\n",
      captures, median(direct), median(served), median(served) - median(direct), median(loop));

  // The preview, during captures that never find a frame good enough.
  asio::io_context io;
  beast::websocket::stream<tcp::socket> client(io);
  client.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  client.handshake("127.0.0.1:" + std::to_string(server.port()), "/v1/preview");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int runs = 3;
  std::thread capture([&] {
    for (int i = 0; i < runs; ++i) postCapture(server.port(), {{"min_quality", 100}, {"timeout_ms", 3000}});
  });
  std::vector<double> latency;
  int frames = 0, intervals = 0, ends = 0;
  double span = 0;  // seconds from the first frame to the last, summed over the captures
  Clock::time_point first{}, last{};
  while (ends < runs) {
    beast::flat_buffer buffer;
    client.read(buffer);
    const auto now = Clock::now();
    const json m = json::parse(beast::buffers_to_string(buffer.data()));
    if (m["type"] == "frame") {
      if (frames++ == 0) first = now;
      last = now;
      latency.push_back(static_cast<double>(qvdserve::steadyMicros(now) - m["taken_us"].get<long long>()) / 1000);
    } else if (m["type"] == "end") {
      ++ends;
      if (frames > 1) {
        intervals += frames - 1;
        span += std::chrono::duration<double>(last - first).count();
      }
      frames = 0;
    }
  }
  capture.join();
  std::printf(
      "preview: %.1f frames/s to the client (at most 30 sent); latency from rating to arrival median %.1f ms, "
      "95th percentile %.1f ms\n",
      span > 0 ? intervals / span : 0.0, median(latency), percentile(latency, 0.95));
  return 0;
}
