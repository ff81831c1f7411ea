// The service: listeners on the loopback addresses (or --listen), one network
// thread for every connection, a worker pool for status, matching and the
// gallery, and one thread for the sensor. Connections are bounded in number;
// when all are taken, the one idle longest makes room for a newcomer.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "options.h"

namespace qvdserve {

class HttpSession;
class PreviewSocket;

class Server {
 public:
  // Binds the listeners (throws when none can be bound) and starts serving
  // on a thread of its own.
  Server(const ServiceOptions& options, const qvdtool::Sdk& sdk, qvdtool::Gallery* gallery);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:8300/", one per listener.
  std::vector<std::string> urls() const;
  const std::string& pageDir() const { return page_.dir(); }
  // Closes every connection (which stops a capture in progress), then waits
  // for the workers. Called by the destructor too.
  void stop();

  // For the connections, on the network thread.
  const ServiceOptions& options() const { return options_; }
  Api& api() { return api_; }
  boost::asio::io_context& io() { return io_; }
  bool previewsFull();
  void openPreview(boost::asio::ip::tcp::socket socket, Request upgrade);
  void previewOpened(const std::shared_ptr<PreviewSocket>& socket);
  void previewClosed();

 private:
  void accept(boost::asio::ip::tcp::acceptor& acceptor);
  void admit(boost::asio::ip::tcp::socket socket);
  void broadcast(const PreviewHub::Message& message, bool isFrame);
  int openPreviews();

  ServiceOptions options_;
  boost::asio::io_context io_;
  boost::asio::thread_pool work_{4};
  boost::asio::thread_pool capture_{1};
  SensorLink sensor_;
  PreviewHub preview_;
  OriginPolicy policy_;
  PageFiles page_;
  Api api_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::list<std::weak_ptr<HttpSession>> sessions_;
  std::list<std::weak_ptr<PreviewSocket>> previews_;
  unsigned short port_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace qvdserve
