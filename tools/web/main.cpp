// glove-web: the glove program's samples as a live 3D hand in a web browser.
// One thread and one Asio loop: the input, the pace of a saved run, the server
// and the ending signals all wait there.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "cli/options.h"
#include "tools/web/assets.h"
#include "tools/web/feed.h"
#include "tools/web/frames.h"
#include "tools/web/listen.h"
#include "tools/web/server.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Joins the parts and runs them. Options, three.js and the listening socket are settled first, as
// each can still end the program with a plain error. Then Input reads bytes into the Feed, the
// Feed calls the Relay, and the Relay broadcasts frames through the Server. The Feed needs a sink
// and the Server's greeting needs the Feed, so the Relay is made first and attached to the Server
// last. An ending signal stops the loop, and main raises it again so that the parent process sees
// the real cause.
const cli::Program kProgram{
    "glove-web", "a live 3D hand of the glove program's output, in a web browser",
    "glove-web [--listen ADDR:PORT] [--open] [FILE]",
    "Reads the program's standard output (or FILE, a saved copy of it) and serves\n"
    "a page that shows it live: a 3D hand whose four fingers bend as the fingers\n"
    "byte says, whose wrist turns with the rotation and which moves in a box with\n"
    "X, Y and Z; the keys byte on a keypad; a strip chart of the six numbers over\n"
    "the last seconds; whether the glove is live, stale (no sample for a second)\n"
    "or the run has ended; and the lines that are not samples. Those lines also\n"
    "go to standard error, so the program's prompt still shows.\n"
    "\n"
    "  FILE               a saved run, played at about 14 samples a second;\n"
    "                     without FILE (or with -), standard input, as it comes\n"
    "  --listen ADDR:PORT where to serve (default 127.0.0.1:8414, this machine\n"
    "                     only; [::1]:PORT for IPv6, 0.0.0.0:PORT for every\n"
    "                     network, port 0 for any free port)\n"
    "  --open             open the page with xdg-open once it is served\n"
    "\n"
    "It prints the address on standard error and serves until Ctrl+C or another\n"
    "ending signal, also after the input has ended. It serves its own page only,\n"
    "to requests that name its own address, and writes no file.\n"
    "\n"
    "  GLOVE_WEB_THREE    the three.js to serve (default: Debian's libjs-three)\n"
    "\n"
    "  glove-sim 2>&1 | glove-web\n"
    "  glove 2>&1 | glove-web --open\n"
    "  glove-web saved-run.txt\n"};

constexpr int kRuntimeStatus = 1;
// Also the step by which a saved run is read ahead: wantsMore is asked between reads, not within
// one.
constexpr std::size_t kReadSize = 4096;

// The signals that end the process by default; each stops the server, and then
// ends the process as it would have.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,
                                  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

struct Options {
  web::ListenAddress listen;
  bool open = false;
  std::optional<std::string> input;
};

// Gives the options to run with, or an exit status that main returns at once, as after help or a
// usage error.
std::variant<Options, int> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (const auto status = cli::helpOrVersion(kProgram, argument)) return *status;
    auto [name, value] = cli::splitOption(argument);
    if (name == "--listen") {
      // Without a value of its own, --listen takes the next argument, and i steps past it so that
      // the address is not then taken for FILE. When --listen is repeated, the last one counts.
      if (!value) {
        if (i + 1 == argc) return cli::usageError(kProgram, "--listen needs ADDR:PORT");
        value = argv[++i];
      }
      std::string error;
      const auto listen = web::parseListen(*value, error);
      if (!listen) return cli::usageError(kProgram, error);
      options.listen = *listen;
    } else if (value) {
      return cli::usageError(kProgram, std::string(name) + " takes no value");
    } else if (name == "--open") {
      options.open = true;
    } else if (const auto status = cli::takeFile(kProgram, argument, options.input)) {
      return *status;
    }
  }
  return options;
}

double wallMs() {
  using namespace std::chrono;
  // Dividing microseconds by 1000.0 keeps the fraction: 1500 microseconds give 1.5 ms.
  return static_cast<double>(
             duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) /
         1000.0;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take only part of the text, so the loop goes on with what is left.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed standard error raises SIGPIPE, which ends the run
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string hostName() {
  // The array is zeroed and its last byte is kept from gethostname, so a name cut short still ends
  // in a null.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// xdg-open, where PATH has one.
std::optional<std::filesystem::path> findXdgOpen() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(0, colon)) / "xdg-open";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // The last entry has no colon after it. It needs its own case: npos + 1 wraps to 0, and the
    // same text would be searched forever.
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
  }
  return std::nullopt;
}

// Starts xdg-open on url without waiting for it (a child that forks it and
// ends, so that nothing is left to reap).
void openInBrowser(const std::string& url) {
  const auto xdgOpen = findXdgOpen();
  if (!xdgOpen) {
    std::cerr << "glove-web: --open: there is no xdg-open here; open " << url << " in a browser"
              << std::endl;
    return;
  }
  const pid_t child = ::fork();
  // Both children leave by _exit or exec, so neither flushes the parent's buffered streams nor
  // runs its exit handlers. The parent waits only for the first child, which ends at once.
  if (child == 0) {
    if (::fork() == 0) {
      // Standard error is left as it is, so what xdg-open complains of still shows.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::execl(xdgOpen->c_str(), "xdg-open", url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::_exit(0);
  }
  if (child > 0) ::waitpid(child, nullptr, 0);
}

// The program's output into the feed: a pipe or terminal as it comes, a saved
// run read ahead only as far as its pace needs.
class Input {
 public:
  Input(asio::io_context& io, int fd, web::Feed& feed)
      : io_(io), fd_(fd), feed_(feed), descriptor_(io), timer_(io) {
    struct stat info {};
    // epoll does not take regular files, so these are read straight from the loop, without waiting
    // for readiness.
    direct_ = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!direct_) {
      boost::system::error_code ec;
      // The descriptor object closes what it owns, so it gets a duplicate and fd_ stays open for
      // the reads. If it cannot be set up, plain reads take over.
      descriptor_.assign(::dup(fd), ec);
      direct_ = ec.failed();
    }
  }

  void start() { next(); }

 private:
  web::Moment moment() const {
    // Counted from start_, the zero that pace adds back when it sets the timer.
    return {std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count(),
            wallMs()};
  }

  void next() {
    // At most one read is pending: this runs at the start, after a finished read, or from the
    // timer when reading had stopped.
    if (open_ && feed_.wantsMore()) {
      if (direct_) {
        // Posted rather than called: the server's handlers get their turn between blocks, and next
        // and readNow do not nest deeper with each block of a file.
        asio::post(io_, [this] { readNow(); });
      } else {
        // Readiness only: a descriptor shared with the shell (a terminal) is
        // never made non-blocking; the read below then does not wait.
        descriptor_.async_wait(asio::posix::descriptor::wait_read,
                               [this](boost::system::error_code ec) {
                                 if (ec) direct_ = true;  // a device epoll does not take
                                 readNow();
                               });
      }
    }
    pace();
  }

  void readNow() {
    char buffer[kReadSize];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    // Nothing was taken from the input, so this is no end: wait for it again.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return next();
    if (got < 0) {
      std::cerr << "glove-web: cannot read the input: " << std::strerror(errno)
                << "; the page shows the run as ended" << std::endl;
    }
    // A failed read ends the run just as the end of the input does, so the pages get their end
    // frame either way.
    if (got <= 0) {
      open_ = false;
      feed_.finish(moment());
      // Lines of a saved run may still be waiting. Then the run has not ended yet, and the timer's
      // handler in pace reports it later.
      if (feed_.ended())
        std::cerr << "glove-web: the input has ended; the page stays until Ctrl+C" << std::endl;
      return pace();
    }
    feed_.bytes(std::string_view(buffer, static_cast<std::size_t>(got)), moment());
    next();
  }

  // A saved run: a wake-up when its next line is due.
  void pace() {
    const auto due = feed_.nextAt();
    // One wait at a time: setting the timer again would cancel the pending wait and call its
    // handler early.
    if (!due || pacing_) return;
    pacing_ = true;
    timer_.expires_at(start_ + std::chrono::milliseconds(*due));
    timer_.async_wait([this](boost::system::error_code) {
      pacing_ = false;
      // Both are taken before release, which can change them. If more was wanted, next has already
      // arranged a read or the input is over, and another next could start a second read; if not,
      // no read is pending and this handler must restart it.
      const bool wanted = feed_.wantsMore();
      const bool ended = feed_.ended();
      feed_.release(moment());
      if (!ended && feed_.ended())
        std::cerr << "glove-web: the run has ended; the page stays until Ctrl+C" << std::endl;
      // Reading had stopped for the pace; it goes on now that lines have left.
      if (!wanted) return next();
      pace();
    });
  }

  asio::io_context& io_;
  // Used for the reads themselves; descriptor_ only tells when one will not wait.
  int fd_;
  web::Feed& feed_;
  asio::posix::stream_descriptor descriptor_;
  asio::steady_timer timer_;
  bool direct_ = false;
  // False once a read has met the end or failed; next then reads no more but still keeps the pace.
  bool open_ = true;
  bool pacing_ = false;
  const Clock::time_point start_ = Clock::now();
};

// Every frame to every page, and the messages to standard error as well.
class Relay final : public web::Feed::Sink {
 public:
  // The server must outlive the calls that follow, as only its address is kept.
  void attach(web::Server& server) { server_ = &server; }

  void sample(const web::Sample& sample) override {
    send(web::sampleFrame(sample), web::ClientQueue::Kind::kSample);
  }
  void message(std::uint64_t n, const std::string& text) override {
    // Written before the broadcast and whether or not a page is connected, so the program's prompt
    // shows at once.
    writeAll(STDERR_FILENO, text + "\n");
    send(web::messageFrame(n, text), web::ClientQueue::Kind::kMessage);
  }
  void end(std::uint64_t samples) override {
    send(web::endFrame(samples), web::ClientQueue::Kind::kEnd);
  }

 private:
  void send(std::string frame, web::ClientQueue::Kind kind) {
    if (server_ != nullptr)
      server_->broadcast(std::make_shared<const std::string>(std::move(frame)), kind);
  }
  // Null until attach; a frame sent before then is dropped.
  web::Server* server_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parse(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Options& options = std::get<Options>(parsed);

  int input = STDIN_FILENO;
  std::string source = "standard input";
  if (options.input && *options.input != "-") {
    // Close-on-exec keeps the file from being handed on to xdg-open.
    input = ::open(options.input->c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
      std::cerr << "glove-web: cannot open '" << cli::shown(*options.input)
                << "': " << std::strerror(errno)
                << " (give a file of the program's output, or none to read standard input)"
                << std::endl;
      return kRuntimeStatus;
    }
    source = *options.input;
  }

  const char* threeOverride = std::getenv(std::string(web::kThreeVariable).c_str());
  // A variable that is set but empty counts as not set.
  const std::string threePath = threeOverride != nullptr && *threeOverride != '\0'
                                    ? threeOverride
                                    : std::string(web::defaultThreePath());
  std::string three, error;
  if (!web::readThree(threePath, three, error)) {
    std::cerr << "glove-web: " << error << std::endl;
    return kRuntimeStatus;
  }
  // Declared before the loop and the server, and so destroyed after them: responses still being
  // sent point into these texts.
  const web::Assets assets(std::move(three));

  asio::io_context io(1);
  // Before the socket: a signal from now on stops the server.
  asio::signal_set signals(io);
  for (const int signal : kEndingSignals) {
    struct sigaction current {};
    // A signal the parent had ignored, such as SIGHUP under nohup, stays ignored; adding it to the
    // set would install a handler.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    signals.add(signal);
  }

  tcp::acceptor acceptor(io);
  web::ListenAddress bound = options.listen;
  {
    boost::system::error_code ec;
    // parseListen leaves only an IP literal in ip, so make_address has no name to fail on.
    const tcp::endpoint endpoint(asio::ip::make_address(bound.ip), bound.port);
    acceptor.open(endpoint.protocol(), ec);
    // Lets a restarted server bind while old connections of the last run still linger in the
    // kernel.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // Has to come between open and bind. "::" takes IPv4 connections as well; any other IPv6
    // address takes IPv6 only.
    if (!ec && bound.v6()) acceptor.set_option(asio::ip::v6_only(bound.ip != "::"), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::cerr << "glove-web: cannot listen on " << bound.authority() << ": " << ec.message()
                << (ec == asio::error::address_in_use
                        ? " (another program has that port: give another with --listen "
                          "ADDR:PORT)"
                        : " (give another address with --listen ADDR:PORT)")
                << std::endl;
      return kRuntimeStatus;
    }
    // With port 0 the kernel has chosen one. The Host check and the printed address need the real
    // number, so this comes before Access is made.
    bound.port = acceptor.local_endpoint().port();
  }
  const std::string host = hostName();
  const web::Access access(bound, host);
  if (!bound.loopback())
    std::cerr << "glove-web: listening on " << bound.authority()
              << ", beyond this machine: anyone on that network can watch the glove" << std::endl;
  // A wildcard is no address to open in a browser, so the loopback address of the same family is
  // shown.
  const std::string url = bound.wildcard()
                              ? "http://" + std::string(bound.v6() ? "[::1]" : "127.0.0.1") + ":" +
                                    std::to_string(bound.port) + "/"
                              : access.address();
  std::cerr << "glove-web: serving " << url;
  if (bound.wildcard() && !host.empty())
    std::cerr << " here, http://" << host << ":" << bound.port << "/ from other machines";
  std::cerr << " (Ctrl+C ends it)" << std::endl;

  Relay relay;
  struct stat info {};
  // The same test as in Input: a file redirected to standard input is paced too.
  const bool paced = ::fstat(input, &info) == 0 && S_ISREG(info.st_mode);
  web::Feed feed(paced, relay);
  // The process id alone may come round again; with the start time it tells a restart apart.
  const std::string run = std::to_string(::getpid()) + "-" + std::to_string(wallMs());
  // Called for each page that connects, while the loop runs, so it greets with the run as it is
  // then. It holds references, so feed, run and source must outlive the sessions' use of it.
  web::Server server(io, std::move(acceptor), access, assets, [&] {
    web::Snapshot snapshot = feed.snapshot();
    snapshot.run = run;
    snapshot.source = source;
    return web::helloFrame(snapshot);
  });
  relay.attach(server);
  server.start();
  Input reader(io, input, feed);
  reader.start();
  // The socket is already listening, so a browser that is quick waits in the backlog until the
  // loop runs.
  if (options.open) openInBrowser(url);

  int ending = 0;
  signals.async_wait([&](boost::system::error_code ec, int signal) {
    if (ec) return;
    ending = signal;
    // Returns control to main without waiting for open connections; their handlers are dropped
    // when the loop is destroyed.
    io.stop();
  });
  io.run();
  if (ending == 0) return kRuntimeStatus;
  // The server has stopped: the signal now ends the process as it would have.
  signals.clear();
  std::signal(ending, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, ending);
  // A signal blocked by an inherited mask would only stay pending after raise, and main would
  // return an ordinary status.
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(ending);
  return kRuntimeStatus;
}
