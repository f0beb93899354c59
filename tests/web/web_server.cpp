// The glove-web of one test, and clients of it; see web_server.h.
#include "web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cstdio>

namespace web_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The decimal number that starts at text[at], if one does.
// The number at `at`, once something that is not a digit follows it: a read
// of standard error may end inside the number.
std::optional<std::size_t> numberAt(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // A number that reaches the end of the text may go on in the next read: "84" gives nothing yet,
  // "8414/" gives 8414. The limit of nine digits keeps std::stoul from overflowing.
  if (end == at || end - at > 9 || end == text.size()) return std::nullopt;
  return std::stoul(text.substr(at, end - at));
}

}  // namespace

std::string sampleLine(int fingers, int rotation, int x, int y, int z, int keys) {
  char line[64];
  // Values of up to eight characters fill 48 columns, and with the newline and the ending null
  // take 50 of the 64 bytes. A wider value would shift the columns after it.
  std::snprintf(line, sizeof line, "%8d%8d%8d%8d%8d%8d\n", fingers, rotation, x, y, z, keys);
  return line;
}

// Starts the server, then waits up to 20 seconds for it to print its address. It returns with
// port_ set, or without it if the process did not start, ended early or stayed silent.
WebServer::WebServer(std::vector<std::string> arguments, std::filesystem::path dir,
                     std::map<std::string, std::string> set, int in) {
  bool listens = false;
  for (const std::string& a : arguments) listens = listens || a.starts_with("--listen");
  // Port 0 lets the kernel choose a free one, so tests that run at the same time do not collide.
  // The real port is read from standard error below.
  if (!listens) arguments.insert(arguments.begin(), {"--listen", "127.0.0.1:0"});
  support::Child child;
  child.program = kGloveWeb;
  child.arguments = std::move(arguments);
  child.dir = std::move(dir);
  child.set = std::move(set);
  child.in = in;
  child.out = support::kNull;
  child.err = support::kPipe;
  process_ = std::make_unique<support::ChildProcess>(child);
  if (!process_->started()) return;
  // Standard error is read for as long as the server lives; if nobody emptied the pipe, a server
  // with much to say would block once it was full. errors_ is shared with the test's thread, hence
  // the lock.
  reader_ = std::thread([this, fd = process_->err()] {
    std::string got;
    for (;;) {
      // What came with the last read is stored before the end is acted on, so the final words are
      // not lost.
      const bool open = support::readSome(fd, got, 100);
      if (!got.empty()) {
        const std::lock_guard lock(mutex_);
        errors_ += got;
        got.clear();
      }
      if (!open) return;
    }
  });
  // Up when it says where, or never once it has ended.
  const std::string serving = "serving http://127.0.0.1:";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    const std::string said = errors();
    if (const std::size_t at = said.find(serving); at != std::string::npos) {
      // If the text so far stops inside the port number there is no port yet, and the next round
      // looks again.
      if (const auto port = numberAt(said, at + serving.size())) {
        port_ = static_cast<std::uint16_t>(*port);
        return;
      }
    }
    if (process_->poll()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

WebServer::~WebServer() {
  // The order matters: the reader stops only when standard error ends, so joining it while the
  // server still runs would wait forever.
  process_.reset();  // kills it; its standard error then ends
  if (reader_.joinable()) reader_.join();
}

// A pipe may take only part of the text, so the rest is sent in further rounds. A failed write
// ends it silently, and the test finds out from what does not arrive.
void WebServer::write(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(process_->in(), rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Waits without a limit for standard error to end, so call it only once the server has ended or is
// about to.
std::string WebServer::errorsToTheEnd() {
  if (reader_.joinable()) reader_.join();
  return errors();
}

std::string WebServer::errors() const {
  const std::lock_guard lock(mutex_);
  return errors_;
}

// Searches everything said since the start, so text that came before the call counts too.
bool WebServer::waitForError(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (errors().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Empty if the server is still running ten seconds after the signal.
std::optional<int> WebServer::stop(int signal) {
  process_->signal(signal);
  return process_->waitFor(std::chrono::seconds(10));
}

// The caller owns the descriptor and must close it; -1 means that nothing accepted the connection.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

Exchange ask(std::uint16_t port, const std::string& request, std::chrono::milliseconds timeout) {
  Exchange result;
  const int fd = connectTo(port);
  if (fd < 0) return result;
  // The server may answer and stop reading before all of it is sent.
  std::string_view rest = request;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the server into an error here, where SIGPIPE would
    // end the whole test program.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    // Goes on to read and does not return: a server that refuses a huge request early may already
    // have sent its answer.
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is taken from one deadline, so an answer that trickles in cannot stretch the
    // wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    result.response.append(buffer, static_cast<std::size_t>(n));
    // A kept-alive answer ends with its body; one whole answer is enough.
    const std::size_t head = result.response.find("\r\n\r\n");
    const std::string field = "\r\ncontent-length: ";
    std::string header = result.response.substr(0, head);
    // Header names may come in any case, so they are compared in lower case.
    std::transform(header.begin(), header.end(), header.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = header.find(field);
    const auto length =
        at == std::string::npos ? std::nullopt : numberAt(header, at + field.size());
    // With the blank line found at 100 and a length of 50, the answer is whole at 154 bytes.
    // Without a length the loop runs until the server closes or time is up.
    if (head != std::string::npos && length && result.response.size() >= head + 4 + *length) break;
  }
  ::close(fd);
  // In "HTTP/1.1 404 Not Found" the status is the three characters from position 9.
  if (result.response.starts_with("HTTP/1.1 ") && result.response.size() >= 12)
    result.status = std::stoi(result.response.substr(9, 3));
  return result;
}

int get(std::uint16_t port, const std::string& path) {
  return ask(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\n\r\n")
      .status;
}

// One client's connection. Each pending read holds a shared pointer to it, so it stays alive until
// its last handler has run, even after StreamClients lets go of it.
struct StreamClients::Session : std::enable_shared_from_this<Session> {
  Session(asio::io_context& io, bool keep) : ws(io), keep(keep) {}
  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // Any error ends the reading, an orderly close by the server included, so closed means only
      // that no more will come.
      if (ec) {
        self->client.closed = true;
        return;
      }
      self->take(beast::buffers_to_string(self->buffer.data()));
      // The buffer must be emptied before the next read, which would otherwise add its message
      // after this one.
      self->buffer.consume(self->buffer.size());
      self->read();
    });
  }
  void take(const std::string& message) {
    ++client.messages;
    // Samples are counted in the raw text, so a client that only counts is spared the parsing. A
    // message quoting these words does not match, as its quotes are escaped in JSON.
    constexpr std::string_view kSample = "\"type\":\"sample\"";
    for (auto at = message.find(kSample); at != std::string::npos;
         at = message.find(kSample, at + 1))
      ++client.samples;
    if (!keep) return;
    // Frames that waited come together, as an array.
    auto data = nlohmann::json::parse(message);
    if (!data.is_array()) data = nlohmann::json::array({data});
    for (auto& frame : data) client.frames.push_back(std::move(frame));
  }
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buffer;
  bool keep;
  Client client;
};

StreamClients::~StreamClients() {
  for (auto& s : sessions_) {
    beast::error_code ignored;
    // Closing makes each pending read finish with an error. The run below lets those handlers go,
    // and with them their hold on the sessions.
    s->ws.next_layer().close(ignored);
  }
  io_.run_for(std::chrono::milliseconds(200));
}

std::size_t StreamClients::connect(Mode mode) {
  auto session = std::make_shared<Session>(io_, mode != Mode::kCount);
  tcp::socket& socket = session->ws.next_layer();
  socket.open(tcp::v4());
  // Set before connecting, as the buffer's size shapes the window offered to the server. A small
  // one makes the server feel the stall sooner.
  if (mode == Mode::kStall) socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect({asio::ip::make_address("127.0.0.1"), port_});
  session->ws.handshake("127.0.0.1:" + std::to_string(port_), "/stream");
  // A stalled client completes its handshake and then leaves everything in its socket until
  // startReading().
  if (mode != Mode::kStall) session->read();
  sessions_.push_back(session);
  return sessions_.size() - 1;
}

const StreamClients::Client& StreamClients::client(std::size_t i) const {
  return sessions_.at(i)->client;
}

std::size_t StreamClients::size() const {
  return sessions_.size();
}

// Clients receive only while this runs, on the caller's thread, so done() can look at their frames
// without a lock. It is asked before the first wait, so a condition already met costs nothing.
bool StreamClients::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    io_.run_for(std::chrono::milliseconds(10));
    // A context that has run out of work stays stopped, and later runs would return at once
    // without this.
    io_.restart();
  }
  return true;
}

// Only for a client connected with kStall: the others already have a read pending, and a websocket
// stream allows one at a time.
void StreamClients::startReading(std::size_t i) {
  sessions_.at(i)->read();
}

// A sample inside a hello is not included, as that frame's type is "hello". A client that only
// counts keeps no frames and gives an empty list.
std::vector<std::uint64_t> StreamClients::sampleSeqs(std::size_t i) const {
  std::vector<std::uint64_t> seqs;
  for (const auto& frame : client(i).frames)
    if (frame["type"] == "sample") seqs.push_back(frame["seq"]);
  return seqs;
}

}  // namespace web_test
