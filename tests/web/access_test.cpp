// The --listen address, and which Host and Origin headers name this server:
// its own address as given, localhost on loopback, the machine's name beyond
// it, every IP literal on every address; and the port must be its own.
#include <gtest/gtest.h>

#include <string>

#include "tools/web/listen.h"

namespace {

// Without --listen glove-web serves on loopback at its own port: an address
// with no IP would stop it before it serves at all.
TEST(Listen, TheDefaultIsLoopbackAtTheDefaultPort) {
  const web::ListenAddress given;
  EXPECT_EQ(given.authority(), "127.0.0.1:8414");
  EXPECT_TRUE(given.loopback());
  EXPECT_FALSE(given.wildcard());
}

TEST(Listen, ReadsTheAddressForms) {
  struct Row {
    const char* text;
    const char* ip;  // nullptr: refused
    int port;
  };
  const Row rows[] = {
      {"127.0.0.1:8414", "127.0.0.1", 8414},
      {"localhost:80", "127.0.0.1", 80},
      {"[::1]:9000", "::1", 9000},
      {"0.0.0.0:0", "0.0.0.0", 0},
      {"[0:0::1]:1", "::1", 1},
      {"127.0.0.1", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:-1", nullptr, 0},
      {"glove.example:80", nullptr, 0},
      {"::1:80", nullptr, 0},
      {"[::1:80", nullptr, 0},
      {"[::1]80", nullptr, 0},
      {":80", nullptr, 0},
      {"300.1.1.1:80", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string error;
    const auto listen = web::parseListen(row.text, error);
    if (row.ip == nullptr) {
      EXPECT_FALSE(listen);
      EXPECT_NE(error.find("--listen takes"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(listen) << error;
    EXPECT_EQ(listen->ip, row.ip);
    EXPECT_EQ(listen->port, row.port);
  }
}

TEST(Access, TakesOnlyHostsAndOriginsThatNameThisServer) {
  struct Row {
    const char* bound;
    const char* host;
    bool allowed;
  };
  const Row rows[] = {
      {"127.0.0.1:8414", "127.0.0.1:8414", true},
      {"127.0.0.1:8414", "localhost:8414", true},
      {"127.0.0.1:8414", "LocalHost:8414", true},
      {"127.0.0.1:8414", "127.0.0.1:8415", false},
      {"127.0.0.1:8414", "127.0.0.1", false},      // port 80
      {"127.0.0.1:8414", "glovebox:8414", false},  // the machine's name, on loopback
      {"127.0.0.1:8414", "rebound.example:8414", false},
      {"127.0.0.1:8414", "127.0.0.2:8414", false},
      {"127.0.0.1:8414", "[::1]:8414", false},
      {"127.0.0.1:8414", "127.0.0.1:8414:1", false},
      {"127.0.0.1:8414", "", false},
      {"127.0.0.1:80", "127.0.0.1", true},
      {"[::1]:8414", "[::1]:8414", true},
      {"[::1]:8414", "[0::1]:8414", true},
      {"[::1]:8414", "localhost:8414", true},
      {"0.0.0.0:8414", "192.0.2.7:8414", true},  // any literal: not rebound
      {"0.0.0.0:8414", "glovebox:8414", true},
      {"0.0.0.0:8414", "GLOVEBOX:8414", true},
      {"0.0.0.0:8414", "localhost:8414", true},
      {"0.0.0.0:8414", "rebound.example:8414", false},
      {"192.0.2.7:8414", "192.0.2.7:8414", true},
      {"192.0.2.7:8414", "192.0.2.8:8414", false},
      {"192.0.2.7:8414", "glovebox:8414", true},
      {"192.0.2.7:8414", "localhost:8414", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.bound) + " Host: " + row.host);
    std::string error;
    const auto bound = web::parseListen(row.bound, error);
    ASSERT_TRUE(bound) << error;
    const web::Access access(*bound, "GloveBox");
    EXPECT_EQ(access.hostAllowed(row.host), row.allowed);
    EXPECT_EQ(access.originAllowed(std::string("http://") + row.host), row.allowed);
    EXPECT_FALSE(access.originAllowed(std::string("https://") + row.host));
  }
  std::string error;
  const web::Access access(*web::parseListen("127.0.0.1:8414", error), "");
  EXPECT_FALSE(access.originAllowed("null"));
  EXPECT_EQ(access.address(), "http://127.0.0.1:8414/");
}

}  // namespace
