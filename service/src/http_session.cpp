#include "http_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "server.h"

namespace qvdserve {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr auto kWriteTime = std::chrono::seconds(30);
}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket socket, Server& server)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), server_(server), idleSince_(Clock::now()) {}

void HttpSession::start() { readRequest(); }

void HttpSession::close() {
  if (!open_) return;
  open_ = false;
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  timer_.cancel();
}

void HttpSession::arm(Clock::duration d) {
  timer_.expires_after(d);
  timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;  // re-armed or cancelled
    if (auto self = weak.lock()) self->close();
  });
}

void HttpSession::readRequest() {
  idle_ = true;
  idleSince_ = Clock::now();
  parser_.emplace();
  parser_->body_limit(kMaxBodyBytes);
  parser_->header_limit(kMaxHeaderBytes);
  // The whole request, not only each byte of it, must come within the idle
  // time: a client that trickles its header cannot hold the connection.
  arm(std::chrono::seconds(server_.options().idleSeconds));
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](boost::beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void HttpSession::onRead(boost::beast::error_code ec) {
  if (!open_) return;
  if (ec == http::error::body_limit) {
    return write(server_.api().refuse(RequestHead(parser_->get().base()), 413,
                                      "the body is larger than " + std::to_string(kMaxBodyBytes) + " bytes"));
  }
  if (ec == http::error::header_limit) return write(server_.api().refuse({}, 431, "the header is too large"));
  if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == asio::error::eof ||
      ec == asio::error::connection_reset) {
    return close();
  }
  if (ec) {
    if (ec.category() == http::make_error_code(http::error::bad_target).category() && parser_->got_some()) {
      return write(server_.api().refuse({}, 400, "the request is not valid HTTP"));
    }
    return close();
  }
  try {
    dispatch(parser_->release());
  } catch (const std::exception&) {
    close();  // nothing a request does may stop the network thread
  }
}

void HttpSession::dispatch(Request req) {
  idle_ = false;
  if (auto refused = server_.api().gate(req)) return write(std::move(*refused));
  if (Api::isPreview(req)) {
    if (server_.previewsFull())
      return write(server_.api().refuse(RequestHead(req.base()), 503, "too many pages watch the preview"));
    timer_.cancel();
    open_ = false;  // the socket moves to the preview
    server_.openPreview(std::move(socket_), std::move(req));
    return;
  }
  timer_.cancel();
  call_ = std::make_shared<Call>();
  watchClient();
  server_.api().handle(req, call_, [weak = weak_from_this(), &ioc = server_.io()](Response res) {
    asio::post(ioc, [weak, res = std::move(res)]() mutable {
      if (auto self = weak.lock()) self->write(std::move(res));
    });
  });
}

void HttpSession::watchClient() {
  if (watching_) return;
  watching_ = true;
  socket_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            self->watching_ = false;
                            if (ec) {
                              // Gone (or closed by us): a capture for it has nobody to answer.
                              if (self->call_) self->call_->clientGone = true;
                              self->close();
                              return;
                            }
                            self->buffer_.commit(n);  // the next request came early; it is read after this answer
                            if (self->readAfterWatch_) {
                              self->readAfterWatch_ = false;
                              self->readRequest();
                            }
                          });
}

void HttpSession::write(Response res) {
  if (!open_) return;
  response_ = std::make_shared<Response>(std::move(res));
  arm(kWriteTime);
  http::async_write(socket_, *response_, [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
    const bool keepAlive = self->response_->keep_alive();
    self->response_.reset();
    self->call_.reset();
    if (ec || !keepAlive) return self->close();
    // A read that watched the client during the answer is still pending;
    // it goes on as the wait for the next request.
    if (self->watching_) {
      self->readAfterWatch_ = true;
      self->idle_ = true;
      self->idleSince_ = Clock::now();
      self->arm(std::chrono::seconds(self->server_.options().idleSeconds));
    } else {
      self->readRequest();
    }
  });
}

}  // namespace qvdserve
