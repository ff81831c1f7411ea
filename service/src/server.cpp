#include "server.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <future>

#include "errors.h"
#include "http_session.h"
#include "preview_socket.h"

namespace qvdserve {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr int kMaxPreviews = 16;
constexpr int kPreviewFps = 30;

std::vector<std::string> listenAddresses(const ServiceOptions& o) {
  return o.listen.empty() ? std::vector<std::string>{"127.0.0.1", "::1"} : o.listen;
}

}  // namespace

Server::Server(const ServiceOptions& options, const qvdtool::Sdk& sdk, qvdtool::Gallery* gallery)
    : options_(options),
      sensor_(sdk),
      preview_([this](PreviewHub::Message m,
                      bool isFrame) { asio::post(io_, [this, m = std::move(m), isFrame] { broadcast(m, isFrame); }); },
               kPreviewFps),
      policy_(options.allowOrigins, options.listen),
      page_(options.www),
      api_(ApiParts{sensor_, preview_, policy_, page_, gallery, work_, capture_}) {
  unsigned short port = options.port;
  std::string failures;
  for (const std::string& address : listenAddresses(options)) {
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) throw qvdtool::UsageError("--listen takes an IP address, not '" + address + "'");
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    const tcp::endpoint endpoint(ip, port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && ip.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      // ::1 is missing on hosts without IPv6; the other address still serves.
      failures += (failures.empty() ? "" : "; ") + address + ": " + ec.message();
      continue;
    }
    port = acceptor->local_endpoint().port();  // a port 0 chosen once serves every address
    acceptors_.push_back(std::move(acceptor));
  }
  if (acceptors_.empty()) throw qvdtool::ToolError("cannot listen: " + failures);
  port_ = port;
  policy_.setPort(port_);
  for (auto& a : acceptors_) accept(*a);
  thread_ = std::thread([this] { io_.run(); });
}

Server::~Server() { stop(); }

std::vector<std::string> Server::urls() const {
  std::vector<std::string> out;
  for (const auto& a : acceptors_) {
    boost::system::error_code ec;
    const auto ep = a->local_endpoint(ec);
    if (ec) continue;
    const std::string host = ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string();
    out.push_back("http://" + host + ":" + std::to_string(ep.port()) + "/");
  }
  return out;
}

void Server::stop() {
  if (stopped_) return;
  stopped_ = true;
  std::promise<void> closed;
  asio::post(io_, [this, &closed] {
    for (auto& a : acceptors_) {
      boost::system::error_code ec;
      a->close(ec);
    }
    for (auto& w : sessions_)
      if (auto s = w.lock()) s->close();
    // Closing a preview takes it off the list: go over a copy.
    const auto previews = previews_;
    for (auto& w : previews)
      if (auto p = w.lock()) p->close();
    closed.set_value();
  });
  closed.get_future().wait();
  // A capture sees its client gone and stops; the workers finish what they hold.
  capture_.join();
  work_.join();
  io_.stop();
  thread_.join();
}

void Server::accept(tcp::acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) admit(std::move(socket));
    accept(acceptor);
  });
}

void Server::admit(tcp::socket socket) {
  sessions_.remove_if([](const std::weak_ptr<HttpSession>& w) { return w.expired(); });
  const int open = static_cast<int>(sessions_.size()) + openPreviews();
  if (open >= options_.maxConnections) {
    // Full: the connection idle longest goes, so idle or trickling clients
    // cannot lock a real one out; with none idle, the newcomer goes.
    std::shared_ptr<HttpSession> oldest;
    for (auto& w : sessions_) {
      auto s = w.lock();
      if (s && s->idle() && (!oldest || s->idleSince() < oldest->idleSince())) oldest = s;
    }
    if (!oldest) {
      boost::system::error_code ec;
      socket.close(ec);
      return;
    }
    oldest->close();
  }
  auto session = std::make_shared<HttpSession>(std::move(socket), *this);
  sessions_.push_back(session);
  session->start();
}

void Server::openPreview(tcp::socket socket, Request upgrade) {
  std::make_shared<PreviewSocket>(std::move(socket), *this)->start(std::move(upgrade));
}

bool Server::previewsFull() { return openPreviews() >= kMaxPreviews; }

void Server::previewOpened(const std::shared_ptr<PreviewSocket>& socket) {
  previews_.push_back(socket);
  preview_.setViewers(openPreviews());
}

void Server::previewClosed() { preview_.setViewers(openPreviews()); }

int Server::openPreviews() {
  previews_.remove_if([](const std::weak_ptr<PreviewSocket>& w) {
    auto p = w.lock();
    return !p || !p->open();
  });
  return static_cast<int>(previews_.size());
}

void Server::broadcast(const PreviewHub::Message& message, bool isFrame) {
  const auto previews = previews_;
  for (auto& w : previews)
    if (auto p = w.lock()) p->send(message, isFrame);
}

}  // namespace qvdserve
