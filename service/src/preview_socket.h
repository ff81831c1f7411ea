// One page watching the live preview over a WebSocket. Frames are sent one
// at a time: while one is on its way, only the newest frame waits behind it
// (older ones are dropped), so a slow page sees fewer frames, never old ones.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>

#include "api.h"

namespace qvdserve {

class Server;

class PreviewSocket : public std::enable_shared_from_this<PreviewSocket> {
 public:
  PreviewSocket(boost::asio::ip::tcp::socket socket, Server& server);
  void start(Request upgrade);
  void send(const PreviewHub::Message& message, bool isFrame);
  bool open() const { return open_; }
  void close();

 private:
  void readLoop();
  void writeNext();
  void finish();

  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  Server& server_;
  boost::beast::flat_buffer incoming_;
  struct Out {
    PreviewHub::Message message;
    bool isFrame;
  };
  std::deque<Out> queue_;
  bool open_ = false, writing_ = false, finished_ = false;
};

}  // namespace qvdserve
