// A glove-web of the build, started for one test: its standard input a pipe the
// test writes sample lines into, its standard error read all the time on a
// thread of its own (the messages go there too, and a full pipe would stop it),
// and the port it says it serves on. Stream clients to it: WebSocket clients
// on one Asio loop that the test runs, each keeping the frames it read.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace web_test {

inline const std::filesystem::path kGloveWeb =
    std::filesystem::path(GLOVE_BINARY_DIR) / "tools/web/glove-web";

// A sample line as the program prints it: fingers, rotation, X, Y, Z, keys.
std::string sampleLine(int fingers, int rotation, int x, int y, int z, int keys);

class WebServer {
 public:
  // Starts glove-web with these arguments (--listen 127.0.0.1:0 unless they
  // give --listen) in dir, and waits for its address. Its standard input is a
  // pipe for write(), or the descriptor in.
  explicit WebServer(std::vector<std::string> arguments = {}, std::filesystem::path dir = {},
                     std::map<std::string, std::string> set = {}, int in = support::kPipe);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // False when it did not come up; errors() says why.
  bool serving() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  support::ChildProcess& process() { return *process_; }

  void write(const std::string& text);
  void closeInput() { process_->closeInput(); }
  // What it printed on standard error so far.
  std::string errors() const;
  // All of standard error, once the process has ended and it has closed.
  std::string errorsToTheEnd();
  // Waits until its standard error holds text.
  bool waitForError(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Ends it with signal and gives the wait status (nothing after 10 s).
  std::optional<int> stop(int signal);

 private:
  std::unique_ptr<support::ChildProcess> process_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string errors_;
  std::uint16_t port_ = 0;
};

// A connection to the server on loopback that has sent nothing yet; -1 when
// it cannot be made.
int connectTo(std::uint16_t port);

// One raw exchange on a fresh connection: the bytes sent, what came back until
// the server closed (or timeout), and its status code (0: none).
struct Exchange {
  std::string response;
  int status = 0;
};
Exchange ask(std::uint16_t port, const std::string& request,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
// GET path with the right Host: the status.
int get(std::uint16_t port, const std::string& path);

class StreamClients {
 public:
  struct Client {
    std::vector<nlohmann::json> frames;  // kept unless it only counts
    std::uint64_t messages = 0;
    std::uint64_t samples = 0;
    bool closed = false;  // the server ended the stream
  };

  explicit StreamClients(std::uint16_t port) : port_(port) {}
  ~StreamClients();

  enum class Mode {
    kKeep,   // reads and keeps every frame
    kCount,  // reads and only counts its messages and samples (for a benchmark)
    kStall,  // never reads, with a small receive buffer, so that it fills soon
  };
  // A client; its index.
  std::size_t connect(Mode mode = Mode::kKeep);
  const Client& client(std::size_t i) const;
  std::size_t size() const;
  // Runs the loop until done() holds; false when timeout came first.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // A client that never read starts reading now.
  void startReading(std::size_t i);

  // The sample frames client i got: their seq numbers.
  std::vector<std::uint64_t> sampleSeqs(std::size_t i) const;

 private:
  struct Session;
  boost::asio::io_context io_;
  std::uint16_t port_;
  std::vector<std::shared_ptr<Session>> sessions_;
};

}  // namespace web_test
