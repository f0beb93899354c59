// Where glove-web listens and who may talk to it: the --listen address, and the
// checks on each request's Host and Origin that keep a page of another site
// from reaching this server through a name it rebound to our address (DNS
// rebinding). A name of our own is this machine's address as given, localhost
// on loopback, the machine's host name when we listen beyond loopback, and any
// IP literal when we listen on every address; the port must be ours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web {

inline constexpr std::uint16_t kDefaultPort = 8414;

struct ListenAddress {
  std::string ip = "127.0.0.1";       // an IPv4 or IPv6 literal, without brackets
  std::uint16_t port = kDefaultPort;  // 0: any free port

  bool v6() const { return ip.find(':') != std::string::npos; }
  bool loopback() const;
  bool wildcard() const { return ip == "0.0.0.0" || ip == "::"; }
  // "127.0.0.1:8414", "[::1]:8414".
  std::string authority() const;
};

// ADDR:PORT, [ADDR6]:PORT or localhost:PORT; on a fault, nothing, and error
// says what is wrong and what to give.
std::optional<ListenAddress> parseListen(std::string_view text, std::string& error);

class Access {
 public:
  // bound: the address with the port the server got; hostName: this machine's.
  Access(ListenAddress bound, std::string hostName);

  // Whether a request's Host header names this server.
  bool hostAllowed(std::string_view host) const;
  // Whether an Origin header is a page of this server (http://one of our names).
  bool originAllowed(std::string_view origin) const;
  // What a refused request is told to use instead.
  std::string address() const { return "http://" + bound_.authority() + "/"; }

 private:
  ListenAddress bound_;
  std::string hostName_;  // lower case
};

}  // namespace web
