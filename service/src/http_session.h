// One HTTP connection: reads a request at a time (the whole request within
// the idle time, at most kMaxBodyBytes of body), passes it through the API's
// gate and handlers, and writes the answer. While a handler works, the
// connection watches its socket, so a client that goes away mid-capture is
// noticed and its scan stopped.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "api.h"

namespace qvdserve {

class Server;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket socket, Server& server);
  void start();
  // Waiting for a request or still reading one: may be closed to let a new
  // connection in when the service is full.
  bool idle() const { return idle_ && open_; }
  std::chrono::steady_clock::time_point idleSince() const { return idleSince_; }
  void close();

 private:
  void readRequest();
  void onRead(boost::beast::error_code ec);
  void dispatch(Request req);
  void watchClient();
  void write(Response res);
  void arm(std::chrono::steady_clock::duration d);

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  Server& server_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Call> call_;
  std::shared_ptr<Response> response_;
  bool open_ = true, idle_ = true, watching_ = false, readAfterWatch_ = false;
  std::chrono::steady_clock::time_point idleSince_;
};

}  // namespace qvdserve
