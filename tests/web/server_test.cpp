// glove-web as it runs, without a browser: what it says where, the frames its
// stream clients get (many at once, and beside one that never reads), the
// requests it refuses (each a 4xx, after which it still serves), a port that is
// taken, and the ending signals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sim_process.h"
#include "support/child_process.h"
#include "web_server.h"

namespace web_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Looks only at each client's newest sample, so it tells when to stop waiting, not that nothing
// was lost. The tests compare the full list with oneTo() afterwards.
bool allGot(const StreamClients& clients, std::uint64_t seq) {
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto seqs = clients.sampleSeqs(i);
    if (seqs.empty() || seqs.back() < seq) return false;
  }
  return true;
}

// The numbers a client must have if it got n samples with no gap, repeat or swap, as the first
// sample of a run is number 1.
std::vector<std::uint64_t> oneTo(std::uint64_t n) {
  std::vector<std::uint64_t> all;
  for (std::uint64_t i = 1; i <= n; ++i) all.push_back(i);
  return all;
}

TEST(WebServer, SaysWhereItServesRelaysMessagesAndWritesNoFile) {
  const e2e::ScratchDir dir;
  {
    // The inner block ends the server before the directory is looked at, and the directory is the
    // server's working directory, so a file written there at any time would show.
    WebServer server({}, dir.path());
    ASSERT_TRUE(server.serving()) << server.errors();
    server.write("Reading GLOVE.INI...\n" + sampleLine(27, 1, 2, 3, 4, -1) + "Goodbye\n");
    // "Goodbye" is the last line written, so once it is on standard error everything before it is
    // there too and the exact comparison can be made.
    ASSERT_TRUE(server.waitForError("Goodbye\n")) << server.errors();
    // The address first, then the messages as they came, and no sample line.
    EXPECT_EQ(server.errors(), "glove-web: serving http://" + server.host() +
                                   "/ (Ctrl+C ends it)\nReading GLOVE.INI...\nGoodbye\n");
    EXPECT_EQ(get(server.port(), "/"), 200);
    server.closeInput();
    EXPECT_TRUE(server.waitForError("the input has ended")) << server.errors();
    EXPECT_EQ(get(server.port(), "/"), 200) << "it serves on after the end";
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WebServer, BeyondLoopbackItWarnsThatAnyoneCanWatch) {
  // It listens on every address; the test talks to it on loopback only.
  WebServer server({"--listen", "0.0.0.0:0"});
  ASSERT_TRUE(server.serving()) << server.errors();
  EXPECT_NE(server.errors().find("anyone on that network can watch"), std::string::npos)
      << server.errors();
  EXPECT_EQ(get(server.port(), "/"), 200);
  WebServer local;
  EXPECT_EQ(local.errors().find("anyone"), std::string::npos) << local.errors();
}

TEST(WebServer, StreamsHelloSamplesMessagesAndTheEnd) {
  WebServer server;
  ASSERT_TRUE(server.serving()) << server.errors();
  // Both lines are written before any client connects, so they must reach the client inside its
  // hello and not as frames of their own.
  server.write("Reading GLOVE.INI...\n" + sampleLine(27, -5, 100, -100, 0, -1));
  ASSERT_TRUE(server.waitForError("Reading")) << server.errors();
  StreamClients clients(server.port());
  clients.connect();
  ASSERT_TRUE(clients.runUntil([&] { return !clients.client(0).frames.empty(); }));
  const nlohmann::json hello = clients.client(0).frames[0];
  EXPECT_EQ(hello["type"], "hello");
  EXPECT_EQ(hello["state"], "live");
  EXPECT_EQ(hello["source"], "standard input");
  EXPECT_EQ(hello["messages"], nlohmann::json::array({"Reading GLOVE.INI..."}));
  EXPECT_EQ(hello["sample"]["values"], nlohmann::json::array({27, -5, 100, -100, 0, -1}));

  // -64 is the signed form of the byte 0xC0, whose fields are checked below.
  server.write(sampleLine(-64, 1, 2, 3, 4, 10) + "Press a key\n");
  server.closeInput();
  // Four frames: the hello, the sample, the message and the end.
  ASSERT_TRUE(clients.runUntil([&] { return clients.client(0).frames.size() == 4; }));
  const auto& frames = clients.client(0).frames;
  EXPECT_EQ(frames[1]["type"], "sample");
  EXPECT_EQ(frames[1]["seq"], 2);
  // 0xC0: the thumb's field 3 (bend 0), the others 0 (bend 3).
  EXPECT_EQ(frames[1]["bends"], nlohmann::json::array({0, 3, 3, 3}));
  EXPECT_EQ(frames[1]["keys"], 10);
  EXPECT_EQ(frames[2]["type"], "message");
  // Messages have their own numbering, which goes on from the one the hello carried, as the
  // sample's seq does.
  EXPECT_EQ(frames[2]["n"], 2);
  EXPECT_EQ(frames[2]["text"], "Press a key");
  EXPECT_EQ(frames[3]["type"], "end");

  // A client that comes after the end hears that the run has ended.
  clients.connect();
  ASSERT_TRUE(clients.runUntil([&] { return !clients.client(1).frames.empty(); }));
  EXPECT_EQ(clients.client(1).frames[0]["state"], "ended");
  EXPECT_EQ(clients.client(1).frames[0]["samples"], 2);
}

TEST(WebServer, ASavedRunPlaysAtItsPaceToItsEnd) {
  const fs::path run = fs::path(GLOVE_TEST_DATA_DIR) / "run.txt";
  WebServer server({run.string()});
  ASSERT_TRUE(server.serving()) << server.errors();
  StreamClients clients(server.port());
  clients.connect();
  // The file is played at its own pace, not as fast as it can be read, hence the longer limit of
  // 30 seconds.
  ASSERT_TRUE(clients.runUntil(
      [&] {
        const auto& f = clients.client(0).frames;
        return !f.empty() && f.back()["type"] == "end";
      },
      seconds(30)));
  std::ifstream in(run);
  std::uint64_t samples = 0;
  // A sample line is six columns of eight characters, so its length of 48 tells it from a message.
  // The data file must not hold a message of exactly that length.
  for (std::string line; std::getline(in, line);) samples += line.size() == 48;
  // Guards the comparisons below: a file that could not be opened would count 0 samples and prove
  // nothing.
  ASSERT_GT(samples, 10u);
  // Every sample of the file, in order, after the hello.
  const auto& frames = clients.client(0).frames;
  std::vector<std::uint64_t> seqs = clients.sampleSeqs(0);
  // A sample played before the client connected is in the hello and not in the stream. With sample
  // 1 there, the stream starts at 2 and putting 1 in front completes the list. The hello holds
  // only the newest sample, so the client has to be connected before sample 2 goes out.
  if (frames[0]["sample"].is_object())
    seqs.insert(seqs.begin(), frames[0]["sample"]["seq"].get<std::uint64_t>());
  EXPECT_EQ(seqs, oneTo(samples));
  EXPECT_EQ(frames.back()["samples"], samples);
  EXPECT_EQ(frames[0]["source"], run.string());
}

TEST(WebServer, FiftyClientsAllGetEverySample) {
  WebServer server;
  ASSERT_TRUE(server.serving()) << server.errors();
  StreamClients clients(server.port());
  for (int i = 0; i < 50; ++i) clients.connect();
  // Every client must have its hello before the first sample is written; one that joined later
  // would find only the newest earlier sample in its hello and miss the rest.
  ASSERT_TRUE(clients.runUntil([&] {
    for (std::size_t i = 0; i < clients.size(); ++i)
      if (clients.client(i).frames.empty()) return false;
    return true;
  }));
  constexpr std::uint64_t kSamples = 100;
  for (std::uint64_t i = 1; i <= kSamples; ++i)
    server.write(sampleLine(0, 0, static_cast<int>(i), 0, 0, -1));
  // The clients share one io_context, which runs only inside runUntil(), so all fifty are read
  // here in turn on this thread.
  ASSERT_TRUE(clients.runUntil([&] { return allGot(clients, kSamples); }));
  for (std::size_t i = 0; i < clients.size(); ++i)
    EXPECT_EQ(clients.sampleSeqs(i), oneTo(kSamples)) << "client " << i;
}

// A client that never reads fills its socket and its queue; the others, and the
// server's pages, go on as before, and it loses frames or is cut off.
TEST(WebServer, AClientThatNeverReadsHoldsUpNoOne) {
  WebServer server;
  ASSERT_TRUE(server.serving()) << server.errors();
  StreamClients clients(server.port());
  // The stalled client is connected first and so has index 0, which is why the loops over the
  // readers start at 1.
  const std::size_t stalled = clients.connect(StreamClients::Mode::kStall);
  for (int i = 0; i < 5; ++i) clients.connect();
  const auto readers = [&] {
    for (std::size_t i = 1; i < clients.size(); ++i)
      if (clients.client(i).frames.empty()) return false;
    return true;
  };
  ASSERT_TRUE(clients.runUntil(readers));
  // Long messages fill the stalled client's socket fast; each batch is read by
  // the others before the next goes, so that their own sockets never fill.
  const std::string longMessage(1000, 'm');
  // The number of samples written so far, which is also the seq of the newest one. batch() raises
  // it and waits for it.
  std::uint64_t seq = 0;
  // Writes ten samples, each after a long message if asked, then waits until every reader has the
  // last of them. It returns false if a reader does not get there in time, which is how a stalled
  // client holding up the others would show.
  const auto batch = [&](bool withMessages) {
    for (int i = 0; i < 10; ++i) {
      if (withMessages) server.write(longMessage + "\n");
      // The value wraps at 100 to stay small: sample 100 carries x = 0. The comparisons use seq,
      // which does not wrap.
      server.write(sampleLine(0, 0, static_cast<int>(++seq % 100), 0, 0, -1));
    }
    return clients.runUntil([&] {
      for (std::size_t i = 1; i < clients.size(); ++i) {
        const auto seqs = clients.sampleSeqs(i);
        if (seqs.empty() || seqs.back() < seq) return false;
      }
      return true;
    });
  };
  // Sixty rounds of ten messages put about 600 kB of text in the stalled client's way. The 200
  // samples after that, sent without messages, meet a client already far behind.
  for (int round = 0; round < 60; ++round) ASSERT_TRUE(batch(true)) << "round " << round;
  for (int round = 0; round < 20; ++round) ASSERT_TRUE(batch(false)) << "round " << round;
  // 80 rounds of ten make 800 samples, and each reader must have them all in order.
  for (std::size_t i = 1; i < clients.size(); ++i)
    EXPECT_EQ(clients.sampleSeqs(i), oneTo(seq)) << "client " << i;
  EXPECT_EQ(get(server.port(), "/"), 200);

  // What the stalled client finally reads: a gap, or the end of its stream.
  clients.startReading(stalled);
  // The result is not needed: whether the wait ends by closing, by the last sample or by timeout,
  // the check below judges what arrived.
  clients.runUntil([&] {
    const auto seqs = clients.sampleSeqs(stalled);
    return clients.client(stalled).closed || (!seqs.empty() && seqs.back() == seq);
  });
  const auto seqs = clients.sampleSeqs(stalled);
  // Passes if the server closed the connection or if the samples have a gap. A client still open
  // with no samples at all fails, as that would not show that anything was dropped for it.
  EXPECT_TRUE(clients.client(stalled).closed || (!seqs.empty() && seqs != oneTo(seq)))
      << "the stalled client got all " << seqs.size() << " samples";
}

TEST(WebServer, RefusesEachBadRequestWithA4xxAndServesOn) {
  WebServer server;
  ASSERT_TRUE(server.serving()) << server.errors();
  // The right Host goes into the rows that test something else, since a wrong one is refused with
  // 421 and would hide the fault under test.
  const std::string host = "Host: " + server.host() + "\r\n";
  // The key is left out here so that each row can add its own, or none to test for its absence.
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
  std::string manyFields;
  // Sixty short fields come to only 890 bytes, far below the 20000 of the huge header, so it is
  // their number that has to be refused.
  for (int i = 0; i < 60; ++i) manyFields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  struct Row {
    const char* what;
    std::string request;
    int status;
  };
  const Row rows[] = {
      {"a path up the tree", "GET /../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
      {"an encoded path", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
      {"an encoded slash", "GET /%2Fglove.js HTTP/1.1\r\n" + host + "\r\n", 404},
      {"a file beside the page", "GET /glove.js/../../CMakeLists.txt HTTP/1.1\r\n" + host + "\r\n",
       404},
      {"a huge URL", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"a huge header",
       "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'b') + "\r\n\r\n", 431},
      {"too many header fields", "GET / HTTP/1.1\r\n" + host + manyFields + "\r\n", 431},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"another Host",
       "GET / HTTP/1.1\r\nHost: glove.example:" + std::to_string(server.port()) + "\r\n\r\n", 421},
      {"our address on another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 421},
      {"another Origin", "GET / HTTP/1.1\r\n" + host + "Origin: http://glove.example\r\n\r\n", 403},
      {"another Origin on the stream",
       "GET /stream HTTP/1.1\r\n" + host + upgrade +
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Origin: http://glove.example\r\n\r\n",
       403},
      {"a handshake without its key", "GET /stream HTTP/1.1\r\n" + host + upgrade + "\r\n", 400},
      {"a handshake of another version",
       "GET /stream HTTP/1.1\r\n" + host +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       426},
      {"the stream without a handshake", "GET /stream HTTP/1.1\r\n" + host + "\r\n", 426},
      {"a body", "GET / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 413},
      {"another method", "DELETE / HTTP/1.1\r\n" + host + "\r\n", 405},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each request gets a connection of its own, so what one row leaves unread cannot spill into
    // the next.
    const Exchange answer = ask(server.port(), row.request);
    EXPECT_EQ(answer.status, row.status) << answer.response.substr(0, 300);
    EXPECT_NE(answer.response.find("glove-web: "), std::string::npos) << "it says why";
    EXPECT_EQ(get(server.port(), "/"), 200) << "it serves on";
  }
  // What it does serve, and HEAD.
  for (const char* path :
       {"/", "/?x=1", "/glove.js", "/hand.js", "/chart.js", "/style.css", "/three.min.js"})
    EXPECT_EQ(get(server.port(), path), 200) << path;
  // A HEAD answer may state the length of a body it does not send, so ask() cannot tell from the
  // length that it has everything. "Connection: close" makes the server end the wait.
  const Exchange head =
      ask(server.port(), "HEAD / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.response.substr(head.response.find("\r\n\r\n") + 4), "") << "HEAD has no body";
}

TEST(WebServer, APortInUseIsOneMessageAndStatus1) {
  WebServer first;
  ASSERT_TRUE(first.serving()) << first.errors();
  // host() includes the port the kernel gave the first server, so the second asks for exactly the
  // address in use.
  WebServer second({"--listen", first.host()});
  // The constructor comes back as soon as the process has ended, so this does not wait out its
  // time limit.
  EXPECT_FALSE(second.serving());
  const std::optional<int> status = second.process().waitFor(seconds(10));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  // Its line may still be on its way through the reader when it has ended.
  const std::string said = second.errorsToTheEnd();
  // The first newline must be the last character, so there is exactly one line. With no output
  // both sides are npos and this passes; the check of the line's start then fails.
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
  EXPECT_EQ(said.rfind("glove-web: cannot listen on " + first.host() + ": ", 0), 0u) << said;
  EXPECT_NE(said.find("give another with --listen"), std::string::npos) << said;
}

TEST(WebServer, AnEndingSignalStopsItAndNamesItself) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    WebServer server;
    ASSERT_TRUE(server.serving()) << server.errors();
    // An open stream must not keep the server from stopping, so one client is connected when the
    // signal comes.
    StreamClients clients(server.port());
    clients.connect();
    const std::optional<int> status = server.stop(signal);
    ASSERT_TRUE(status.has_value());
    // The process must die of the signal itself and not exit with a status of its own, so that a
    // shell or a parent sees what ended it.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
    // 0 is what get() gives when no connection can be made.
    EXPECT_EQ(get(server.port(), "/"), 0) << "nothing serves there any more";
  }
}

TEST(WebServer, AtMost128ConnectionsAtOnceTheNextToldSo) {
  WebServer server;
  ASSERT_TRUE(server.serving()) << server.errors();
  std::vector<int> held;
  // These connections send nothing yet; being open is enough to count towards the limit.
  for (int i = 0; i < 128; ++i) {
    const int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // The server has taken them all once it answers on the first of them.
  const std::string request = "GET / HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
  // The request does not ask for the connection to be closed, so this one stays among the 128
  // after its answer.
  ASSERT_EQ(::write(held.front(), request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  while (answer.find("\r\n\r\n") == std::string::npos &&
         support::readSome(held.front(), answer, 10000)) {
  }
  ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  // ask() opens the 129th connection, which must get an answer and not just be dropped.
  const Exchange turned = ask(server.port(), request);
  EXPECT_EQ(turned.status, 503) << turned.response.substr(0, 200);
  EXPECT_NE(turned.response.find("too many connections"), std::string::npos);
  for (const int fd : held) ::close(fd);
  // Once they have gone, it serves again.
  const auto until = std::chrono::steady_clock::now() + seconds(10);
  // The server notices the closed connections in its own time, so early tries may still be turned
  // away. They are repeated for up to ten seconds.
  while (get(server.port(), "/") != 200 && std::chrono::steady_clock::now() < until) {
  }
  EXPECT_EQ(get(server.port(), "/"), 200);
}

// --open starts xdg-open with the page's address where PATH has one, and says
// where to go where it has none.
TEST(WebServer, OpenStartsXdgOpenWithTheAddress) {
  const e2e::ScratchDir dir;
  dir.write("xdg-open", "#!/bin/sh\necho \"$1\" > \"$0.called\"\n");
  fs::permissions(dir.path() / "xdg-open", fs::perms::owner_all);
  {
    // The scratch directory comes first in PATH, so the script is found before any installed
    // xdg-open.
    WebServer server({"--open"}, {}, {{"PATH", dir.path().string() + ":/usr/bin:/bin"}});
    ASSERT_TRUE(server.serving()) << server.errors();
    const auto until = std::chrono::steady_clock::now() + seconds(10);
    // The script runs as a process of its own, so its file may appear some time after the server
    // says it is serving.
    while (!dir.exists("xdg-open.called") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(dir.read("xdg-open.called"), "http://" + server.host() + "/\n");
  }
  const e2e::ScratchDir empty;
  // PATH names only an empty directory, so the search must fail. The server still has to serve and
  // give the address to open by hand.
  WebServer server({"--open"}, {}, {{"PATH", empty.path().string()}});
  ASSERT_TRUE(server.serving()) << server.errors();
  EXPECT_TRUE(server.waitForError("--open: there is no xdg-open here; open http://" +
                                  server.host() + "/ in a browser"))
      << server.errors();
}

TEST(WebServer, BadArgumentsAndAMissingThreeJsAreRefused) {
  struct Row {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> set;
    int status;
    std::string said;
  };
  // Arguments that are wrong in themselves end with status 2; well-formed ones that cannot be
  // carried out, such as a missing file or library, end with status 1.
  const Row rows[] = {
      {{"--listen", "127.0.0.1"}, {}, 2, "--listen takes ADDR:PORT"},
      {{"--listen", "glove.example:80"}, {}, 2, "--listen takes an IP address"},
      {{"--listen"}, {}, 2, "--listen needs ADDR:PORT"},
      {{"--open=yes"}, {}, 2, "--open takes no value"},
      {{"a", "b"}, {}, 2, "takes at most one FILE"},
      {{"no-such-run.txt"}, {}, 1, "cannot open 'no-such-run.txt'"},
      {{}, {{"GLOVE_WEB_THREE", "/no/such/three.js"}}, 1, "install Debian's libjs-three"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said);
    // Run directly and not through WebServer, which would add a --listen of its own to the rows
    // without one and so change the arguments under test.
    support::Child child;
    child.program = kGloveWeb;
    child.arguments = row.arguments;
    child.set = row.set;
    const support::Finished done = support::runToEnd(child);
    EXPECT_EQ(done.exitStatus(), row.status) << done.err;
    EXPECT_NE(done.err.find(row.said), std::string::npos) << done.err;
  }
}

}  // namespace
}  // namespace web_test
