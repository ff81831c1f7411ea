#include "preview_socket.h"

#include <boost/asio/buffer.hpp>

#include "server.h"

namespace qvdserve {

namespace websocket = boost::beast::websocket;

namespace {
constexpr std::size_t kMaxQueued = 8;  // start/end messages behind a frame on its way
}

PreviewSocket::PreviewSocket(boost::asio::ip::tcp::socket socket, Server& server)
    : ws_(std::move(socket)), server_(server) {}

void PreviewSocket::start(Request upgrade) {
  ws_.set_option(websocket::stream_base::timeout::suggested(boost::beast::role_type::server));
  ws_.read_message_max(4096);  // the page sends nothing but control frames
  ws_.async_accept(upgrade, [self = shared_from_this()](boost::beast::error_code ec) {
    if (ec) return self->finish();
    self->open_ = true;
    self->server_.previewOpened(self);
    self->readLoop();
  });
}

void PreviewSocket::readLoop() {
  ws_.async_read(incoming_, [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
    if (ec) return self->finish();
    self->incoming_.consume(self->incoming_.size());
    self->readLoop();
  });
}

void PreviewSocket::send(const PreviewHub::Message& message, bool isFrame) {
  if (!open_) return;
  // A frame still waiting at the back gives way to the newer one.
  if (isFrame && !queue_.empty() && queue_.back().isFrame && !(writing_ && queue_.size() == 1)) {
    queue_.back() = Out{message, true};
    return;
  }
  if (queue_.size() >= kMaxQueued) return;
  queue_.push_back(Out{message, isFrame});
  if (!writing_) writeNext();
}

void PreviewSocket::writeNext() {
  if (queue_.empty() || !open_) return;
  writing_ = true;
  ws_.text(true);
  ws_.async_write(boost::asio::buffer(*queue_.front().message),
                  [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                    self->writing_ = false;
                    self->queue_.pop_front();
                    if (ec) return self->finish();
                    self->writeNext();
                  });
}

void PreviewSocket::close() {
  if (!open_) return;
  boost::system::error_code ec;
  ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  ws_.next_layer().close(ec);
  finish();
}

void PreviewSocket::finish() {
  const bool wasOpen = open_;
  open_ = false;
  if (finished_) return;
  finished_ = true;
  if (wasOpen) server_.previewClosed();
}

}  // namespace qvdserve
