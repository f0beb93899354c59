// glove-web's HTTP and WebSocket server (Boost.Beast on the one Asio loop that
// also reads the input): the page's files on GET, the stream of frames on a
// WebSocket at kStreamPath, and a 4xx with a line saying why for every request
// it refuses, after which it goes on serving. Each stream client has its own
// bounded queue (client_queue.h), so none can hold up the input or another.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/web/assets.h"
#include "tools/web/client_queue.h"
#include "tools/web/listen.h"

namespace web {

struct Limits {
  static constexpr std::uint32_t kHeaderBytes = 8192;  // the request line and its headers
  static constexpr std::size_t kHeaderFields = 50;
  static constexpr std::size_t kConnections = 128;         // pages and streams at once
  static constexpr std::chrono::seconds kRequestTime{10};  // to send a request's header
  static constexpr std::chrono::seconds kIdleTime{30};     // between requests on a connection
  // A stream client that answers nothing (not even a ping) this long is cut off.
  static constexpr std::chrono::seconds kStreamSilence{20};
  static constexpr std::size_t kClientMessage = 1024;  // the page sends nothing; more is refused
  static constexpr int kStreamSendBuffer = 16384;      // the kernel's, per stream (it doubles it)
  // After a refusal, what the client still sends is read and dropped, at most
  // this much for at most kLinger, so that it sees the answer before the close.
  static constexpr std::size_t kLingerBytes = std::size_t{1} << 20;
  static constexpr std::chrono::seconds kLinger{2};
};

class Server {
 public:
  // hello builds the first frame a new stream client gets: the run so far.
  Server(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, Access access,
         const Assets& assets, std::function<std::string()> hello);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void start();
  // A frame for every stream client.
  void broadcast(Frame frame, ClientQueue::Kind kind);

  struct Shared;  // what every session reaches

 private:
  void accept();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace web
