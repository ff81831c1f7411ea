// The HTTP API, version 1: the checks every request passes, then one handler
// per call. Handlers that wait for the sensor, the gallery or the matcher run
// on worker threads and answer through a callback, so the network thread
// never blocks.
#pragma once

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api_errors.h"
#include "gallery_library.h"
#include "origin_policy.h"
#include "page_files.h"
#include "preview_hub.h"
#include "sensor_link.h"

namespace qvdserve {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// What an answer needs of its request once the body is gone.
using RequestHead = http::request<http::empty_body>;

inline std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

// The largest body a request may carry: room for a WSQ codestream (never
// larger than its image) of a 1280 x 720 image in base64, with JSON around it.
inline constexpr std::size_t kMaxBodyBytes = 1280 * 720 / 3 * 4 + 64 * 1024;

// One request in flight, as its connection sees it.
struct Call {
  std::atomic<bool> clientGone{false};
};

struct ApiParts {
  SensorLink& sensor;
  PreviewHub& preview;
  const OriginPolicy& policy;
  const PageFiles& page;
  qvdtool::Gallery* gallery;          // null: started without --gallery
  boost::asio::thread_pool& work;     // status, matching, the gallery
  boost::asio::thread_pool& capture;  // one thread: the sensor
};

class Api {
 public:
  explicit Api(ApiParts parts) : p_(parts) {}

  // Host and Origin; a response when the request is refused.
  std::optional<Response> gate(const Request& req) const;
  // GET /v1/preview asking for a WebSocket (after the gate).
  static bool isPreview(const http::request_header<>& req);
  // An error answer to a request the connection could not read whole (413, 400).
  Response refuse(const RequestHead& req, int status, const std::string& message) const;

  // Answers a request that passed the gate; `done` is called once, on any thread.
  void handle(const Request& req, std::shared_ptr<Call> call, std::function<void(Response)> done);

  bool captureRunning() const { return captureBusy_; }

 private:
  using Done = std::function<void(Response)>;
  Response reply(const RequestHead& req, http::status status, const nlohmann::json& body) const;
  Response error(const RequestHead& req, const ApiError& e) const;
  void corsHeaders(const http::request_header<>& req, Response& res) const;
  // Runs `job` on `pool`; its JSON or its ApiError becomes the answer.
  void async(boost::asio::thread_pool& pool, const Request& req, Done done,
             std::function<std::pair<http::status, nlohmann::json>()> job);

  Response preflight(const Request& req) const;
  Response pageFile(const Request& req) const;
  void status(const Request& req, Done done);
  void capture(const Request& req, std::shared_ptr<Call> call, Done done);
  void match(const Request& req, Done done);
  void enrol(const Request& req, Done done);
  void identify(const Request& req, Done done);
  void listGallery(const Request& req, Done done);
  qvdtool::Gallery& needGallery() const;

  ApiParts p_;
  std::atomic<bool> captureBusy_{false};
};

}  // namespace qvdserve
