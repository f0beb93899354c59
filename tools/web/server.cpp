// The server; see server.h. One thread: every handler runs on the loop, so the
// shared state needs no lock.
#include "tools/web/server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "cli/options.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

// Serves the files and the live stream. accept gives each socket to an HttpSession, which reads a
// header, checks it, answers, and reads again while the connection is kept. A request for the
// stream moves the socket to a StreamSession, which greets the page with the run so far and then
// sends what broadcast puts in its queue. Sessions have no owner but their pending handlers. They
// share the connection count and the set of open streams through Shared, which they keep alive
// themselves.
constexpr std::string_view kServerName = "glove-web";

// Only the page's own files, scripts and stream; nothing framed, nothing sent
// on to another site.
constexpr std::string_view kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// RFC 6455: the key is 16 random bytes, 24 characters of base64.
constexpr std::size_t kWebSocketKeyLength = 24;

class StreamSession;

}  // namespace

// Held by shared_ptr from the Server and its sessions: handlers dropped with the loop can destroy
// a session after the Server has gone, and its destructor still uses this.
struct Server::Shared {
  Shared(Access a, const Assets& files, std::function<std::string()> h)
      : access(std::move(a)), assets(files), hello(std::move(h)) {}
  Access access;
  // Not owned: the caller keeps the files for as long as a response may point into them.
  const Assets& assets;
  std::function<std::string()> hello;
  std::size_t connections = 0;
  // Plain pointers: a stream enters after its handshake and is erased in end or, at the latest, in
  // its destructor, so none is left dangling.
  std::set<StreamSession*> streams;
};

namespace {

// Counts a connection for as long as its session lives.
class Counted {
 public:
  explicit Counted(std::shared_ptr<Server::Shared> shared) : shared_(std::move(shared)) {
    ++shared_->connections;
  }
  ~Counted() { --shared_->connections; }
  // A copy would be counted down without ever having been counted up.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  Server::Shared& shared() const { return *shared_; }
  // Lets the stream that takes over a connection count itself with the same state.
  std::shared_ptr<Server::Shared> share() const { return shared_; }

 private:
  std::shared_ptr<Server::Shared> shared_;
};

void setCommonHeaders(http::response_header<>& header) {
  header.set(http::field::server, kServerName);
  header.set(http::field::cache_control, "no-store");
  header.set("X-Content-Type-Options", "nosniff");
  header.set("Content-Security-Policy", kSecurityPolicy);
  header.set("Referrer-Policy", "no-referrer");
  header.set("Cross-Origin-Resource-Policy", "same-origin");
}

// A refused request: the status and a line saying why, and the connection
// closes after it.
http::response<http::string_body> refusal(http::status status, const std::string& why,
                                          unsigned version = 11) {
  http::response<http::string_body> response{status, version};
  setCommonHeaders(response.base());
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(kServerName) + ": " + why + "\n";
  // HttpSession::send sees this and drains the connection instead of reading another request from
  // it.
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

// After a refusal: stops sending, reads and drops what the client still sends
// (bounded), then closes, so the client reads the answer instead of a reset.
void lingerAndClose(std::shared_ptr<beast::tcp_stream> stream, std::size_t drained = 0) {
  error_code ignored;
  stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  // Set on the first round only, so the time limits the whole drain and not each read.
  if (drained == 0) stream->expires_after(Limits::kLinger);
  // The handler holds the buffer, which must last until the read has finished.
  auto scratch = std::make_shared<std::array<char, 16384>>();
  stream->async_read_some(asio::buffer(*scratch),
                          [stream, scratch, drained](error_code ec, std::size_t n) {
                            // The client closing its side, the deadline and the byte limit all end
                            // the drain here.
                            if (ec || drained + n >= Limits::kLingerBytes) {
                              error_code ignoredToo;
                              stream->socket().close(ignoredToo);
                              return;
                            }
                            lingerAndClose(stream, drained + n);
                          });
}

// One page's WebSocket, kept alive by its pending read and write. When end closes the socket, both
// fail and the last handler to go destroys the session. Beast allows one write at a time, so a
// frame pushed during a write waits in queue_.
class StreamSession : public std::enable_shared_from_this<StreamSession> {
 public:
  StreamSession(tcp::socket socket, std::shared_ptr<Server::Shared> shared)
      : ws_(std::move(socket)), counted_(std::move(shared)) {
    // A small kernel buffer: what a slow client has not taken waits in its
    // queue, which drops the oldest samples, not in megabytes of old frames.
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(
        asio::socket_base::send_buffer_size(Limits::kStreamSendBuffer), ignored);
  }
  // Covers a session that ends without end, as when its handlers are dropped with the loop.
  // Erasing what is not there does nothing.
  ~StreamSession() { counted_.shared().streams.erase(this); }

  void start(http::request<http::empty_body> request) {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = Limits::kRequestTime;
    timeout.idle_timeout = Limits::kStreamSilence;
    // A quiet page is pinged and its pong counts as a sign of life, so only one that no longer
    // answers runs into the idle timeout.
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, kServerName);
    }));
    // The page has no messages to send, so a large one is refused rather than gathered in memory.
    ws_.read_message_max(Limits::kClientMessage);
    ws_.text(true);
    // A handshake that is not right gets its 4xx from Beast, and the session ends.
    ws_.async_accept(request, [self = shared_from_this()](error_code ec) {
      if (!ec) self->accepted();
    });
  }

  void push(Frame frame, ClientQueue::Kind kind) {
    queue_.push(std::move(frame), kind);
    // With no write under way nothing else would start one; otherwise the write's handler comes
    // back for this frame.
    if (!writing_) writeNext();
  }

 private:
  void accepted() {
    // Joining the set and taking the snapshot happen in one handler, so no broadcast falls between
    // them: a frame is either in the greeting or sent after it.
    counted_.shared().streams.insert(this);
    // Pushed as kEnd, the kind the queue never drops.
    push(std::make_shared<const std::string>(counted_.shared().hello()), ClientQueue::Kind::kEnd);
    read();
  }

  // Whatever waits goes as one message: one frame as it is, more as a JSON
  // array of them, so that a client that keeps up never lets its queue grow.
  void writeNext() {
    // An empty queue leaves writing_ null, which tells push that the next frame must start a write
    // itself.
    writing_ = queue_.pop();
    if (!writing_) return;
    // With A taken out and B and C waiting, "[A,B,C]" is sent and the queue is empty again.
    if (queue_.size() > 0) {
      std::string batch = "[" + *writing_;
      while (const Frame next = queue_.pop()) batch += "," + *next;
      writing_ = std::make_shared<const std::string>(batch + "]");
    }
    // The buffer only points at the text; writing_ keeps it alive until the handler runs, and is
    // not changed before then.
    ws_.async_write(asio::buffer(*writing_),
                    [self = shared_from_this()](error_code ec, std::size_t) {
                      if (ec) return self->end();
                      self->writeNext();
                    });
  }

  // The page sends nothing but the stream's own control frames (its pongs, its
  // close); reading is what answers them.
  void read() {
    ws_.async_read(in_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->end();
      // Whatever the page sent is thrown away, or in_ would grow with each message.
      self->in_.consume(self->in_.size());
      self->read();
    });
  }

  void end() {
    // The read and the write can both fail and come here; a second erase and close do no harm.
    // Once out of the set, the session gets no more frames.
    counted_.shared().streams.erase(this);
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  Counted counted_;
  ClientQueue queue_;
  Frame writing_;
  beast::flat_buffer in_;
};

// One HTTP connection, answering one request at a time. Each step's handler holds the session, so
// it goes when no step follows: after close, after a refusal, or once a stream has taken the
// socket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Server::Shared> shared)
      : stream_(std::make_shared<beast::tcp_stream>(std::move(socket))),
        counted_(std::move(shared)) {}

  void read(std::chrono::seconds within = Limits::kRequestTime) {
    // A parser serves one message, so each request gets a new one. buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(Limits::kHeaderBytes);
    stream_->expires_after(within);
    // Only the header is read, so a request can be refused before any body is taken in.
    http::async_read_header(
        *stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
  }

 private:
  void onHeader(error_code ec) {
    // The client has gone or stayed silent too long, so there is nobody to answer.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset)
      return close();
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      // The request line is read first: without it, that line alone was too long.
      if (parser_->get().target().empty())
        return refuse(http::status::uri_too_long, "the request's URL is longer than 8192 bytes");
      return refuse(http::status::request_header_fields_too_large,
                    "the request's header is longer than 8192 bytes");
    }
    if (ec) return refuse(http::status::bad_request, "a request it cannot read: " + ec.message());
    handle(parser_->get());
  }

  // Checks the header's size and who is asking before what is asked for, so a foreign page learns
  // nothing of the files or the stream. The first check that fails sends the answer and ends the
  // request.
  void handle(const http::request<http::empty_body>& request) {
    const Server::Shared& shared = counted_.shared();
    const auto fields = std::distance(request.begin(), request.end());
    if (fields > static_cast<std::ptrdiff_t>(Limits::kHeaderFields))
      return refuse(http::status::request_header_fields_too_large,
                    "the request has more than 50 header fields");
    // The lookup below would give just the first of several Host fields, so a repeated one is
    // refused rather than chosen from.
    if (request.count(http::field::host) != 1)
      return refuse(http::status::bad_request, "the request needs one Host header");
    const std::string_view host = request[http::field::host];
    if (!shared.access.hostAllowed(host))
      return refuse(http::status::misdirected_request,
                    "this server answers only to its own address, " + shared.access.address() +
                        ", not to Host '" + cli::shown(host, 200) + "'");
    // Opening the page by its address sends no Origin, so a request without one goes on.
    if (request.count(http::field::origin) != 0 &&
        !shared.access.originAllowed(request[http::field::origin]))
      return refuse(http::status::forbidden, "a page of another site ('" +
                                                 cli::shown(request[http::field::origin], 200) +
                                                 "') may not use this server");
    // After the header alone, a parser that is not done expects a body, which nothing here would
    // read off the connection.
    if (!parser_->is_done())
      return refuse(http::status::payload_too_large, "a request here has no body");
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      auto response = refusal(http::status::method_not_allowed, "only GET and HEAD are served",
                              request.version());
      response.set(http::field::allow, "GET, HEAD");
      return send(std::move(response));
    }
    const std::string_view target = request.target();
    // Without a '?' find gives npos, and the whole target is compared.
    if (target.substr(0, target.find('?')) == kStreamPath) {
      if (!websocket::is_upgrade(request)) {
        auto response =
            refusal(http::status::upgrade_required,
                    "the stream is a WebSocket; the page at / opens it", request.version());
        response.set(http::field::upgrade, "websocket");
        return send(std::move(response));
      }
      if (request[http::field::sec_websocket_version] != "13") {
        auto response = refusal(http::status::upgrade_required,
                                "the stream speaks WebSocket version 13 only", request.version());
        response.set(http::field::sec_websocket_version, "13");
        return send(std::move(response));
      }
      if (request[http::field::sec_websocket_key].size() != kWebSocketKeyLength)
        return refuse(http::status::bad_request,
                      "a WebSocket handshake needs a Sec-WebSocket-Key of 16 bytes in base64");
      // The deadline set for reading the request must not carry over; the stream sets its own
      // timeouts.
      stream_->expires_never();
      // Until this session is gone the connection counts twice, once for each session.
      auto session = std::make_shared<StreamSession>(stream_->release_socket(), counted_.share());
      return session->start(parser_->release());
    }
    const Asset* asset = shared.assets.find(target);
    if (asset == nullptr)
      return refuse(http::status::not_found,
                    "no such page: '" + cli::shown(target, 200) + "' (the page is at /)");
    http::response<http::span_body<const char>> response{http::status::ok, request.version()};
    setCommonHeaders(response.base());
    response.set(http::field::content_type, asset->type);
    // Points at the text held in Assets, without a copy.
    response.body() = {asset->body.data(), asset->body.size()};
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    // HEAD gets the headers GET would have, including the body's length, but no body.
    if (request.method() == http::verb::head) {
      http::response<http::empty_body> head{std::move(response.base())};
      head.content_length(asset->body.size());
      return send(std::move(head));
    }
    send(std::move(response));
  }

  void refuse(http::status status, const std::string& why) {
    // A request that could not be parsed has no version to answer in, so 11, HTTP/1.1, is used.
    send(
        refusal(status, why, parser_ && parser_->is_header_done() ? parser_->get().version() : 11));
  }

  template <typename Response>
  void send(Response response) {
    // async_write needs the response to stay in place until it is done; the handler holds it.
    auto held = std::make_shared<Response>(std::move(response));
    stream_->expires_after(Limits::kRequestTime);
    http::async_write(*stream_, *held,
                      [self = shared_from_this(), held](error_code ec, std::size_t) {
                        if (ec) return self->close();
                        if (!held->keep_alive()) return lingerAndClose(self->stream_);
                        // Waiting for a next request has its own time limit, apart from that of
                        // the first.
                        self->read(Limits::kIdleTime);
                      });
  }

  void close() {
    error_code ignored;
    stream_->socket().close(ignored);
  }

  std::shared_ptr<beast::tcp_stream> stream_;
  Counted counted_;
  // Has room beyond the header limit, so a header that is too long normally meets the parser's
  // limit first.
  beast::flat_buffer buffer_{2 * Limits::kHeaderBytes};
  std::optional<http::request_parser<http::empty_body>> parser_;
};

// The connection over the bound: told so at once, then closed.
void turnAway(tcp::socket socket) {
  // Answers without reading the request. It is not counted, so it takes no place from a later
  // client, and the write and the drain each have a deadline.
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  auto response = std::make_shared<http::response<http::string_body>>(refusal(
      http::status::service_unavailable, "too many connections at once (at most 128); try again"));
  stream->expires_after(Limits::kRequestTime);
  http::async_write(*stream, *response,
                    [stream, response](error_code, std::size_t) { lingerAndClose(stream); });
}

}  // namespace

Server::Server(asio::io_context& io, tcp::acceptor acceptor, Access access, const Assets& assets,
               std::function<std::string()> hello)
    : io_(io),
      acceptor_(std::move(acceptor)),
      shared_(std::make_shared<Shared>(std::move(access), assets, std::move(hello))) {}

Server::~Server() = default;

void Server::start() {
  accept();
}

void Server::accept() {
  acceptor_.async_accept(io_, [this](error_code ec, tcp::socket socket) {
    // The acceptor was closed, perhaps because the Server is being destroyed, so this must not be
    // used.
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, say: the clients that are here go on; try again soon.
      auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(100));
      // The handler holds the timer, which would otherwise be destroyed and cancelled on return.
      timer->async_wait([this, timer](error_code) { accept(); });
      return;
    }
    error_code ignored;
    // Small frames go out at once instead of waiting to be joined with later ones.
    socket.set_option(tcp::no_delay(true), ignored);
    if (shared_->connections >= Limits::kConnections)
      turnAway(std::move(socket));
    else
      std::make_shared<HttpSession>(std::move(socket), shared_)->read();
    // The new session counted itself when it was made, so the next connection is already checked
    // against the new number.
    accept();
  });
}

// A page still in its handshake is not in the set and misses this frame, but the greeting it gets
// afterwards covers it.
void Server::broadcast(Frame frame, ClientQueue::Kind kind) {
  // A push only starts a write, whose end comes later on the loop: the set
  // stays as it is meanwhile.
  for (StreamSession* stream : shared_->streams) stream->push(frame, kind);
}

}  // namespace web
