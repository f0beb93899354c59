// The listen address and the Host/Origin checks; see listen.h.
#include "tools/web/listen.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "cli/options.h"

namespace web {

namespace {

// An IP literal in its canonical text (inet_ntop's), or nothing.
std::optional<std::string> canonicalIp(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise. The round trip
  // gives different spellings of an address one text ("0:0:0:0:0:0:0:1" becomes "::1"), so
  // addresses can be compared as strings.
  const std::string ip(text);
  unsigned char bytes[sizeof(in6_addr)];
  char out[INET6_ADDRSTRLEN];
  for (const int family : {AF_INET, AF_INET6}) {
    if (::inet_pton(family, ip.c_str(), bytes) == 1 &&
        ::inet_ntop(family, bytes, out, sizeof out) != nullptr)
      return std::string(out);
  }
  return std::nullopt;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, so each byte passes as unsigned char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::uint16_t> portNumber(std::string_view text) {
  // At most five digits keep the sum below at 99999 or less, so it cannot overflow. "70000" passes
  // here and fails the range check; "00080" reads as 80.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  for (const char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

struct Authority {
  std::string host;  // without brackets
  std::optional<std::uint16_t> port;
};

// HOST, HOST:PORT, [V6] or [V6]:PORT; nothing when it is none of them.
std::optional<Authority> splitAuthority(std::string_view text) {
  Authority a;
  std::string_view rest;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // In "[::1]:80" close is 4, so three characters from index 1 give "::1" and rest is ":80".
    a.host = std::string(text.substr(1, close - 1));
    rest = text.substr(close + 1);
    if (!canonicalIp(a.host)) return std::nullopt;
  } else {
    // An IPv6 literal without brackets fails: "::1" leaves an empty host, and "fe80::1" leaves
    // ":1" where the port's digits should be.
    const std::size_t colon = text.find(':');
    a.host = std::string(text.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    if (a.host.find(':') != std::string::npos) return std::nullopt;
  }
  if (a.host.empty()) return std::nullopt;
  if (!rest.empty()) {
    // Only a port may follow the host. A colon with nothing after it is refused too, as portNumber
    // takes no empty text.
    if (!rest.starts_with(':')) return std::nullopt;
    a.port = portNumber(rest.substr(1));
    if (!a.port) return std::nullopt;
  }
  return a;
}

}  // namespace

bool ListenAddress::loopback() const {
  // The prefix test relies on ip being a canonical literal, as parseListen leaves it, not a name.
  return ip == "::1" || ip.starts_with("127.");
}

std::string ListenAddress::authority() const {
  return (v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

std::optional<ListenAddress> parseListen(std::string_view text, std::string& error) {
  const auto authority = splitAuthority(text);
  if (!authority || !authority->port) {
    error = "--listen takes ADDR:PORT (127.0.0.1:8414, [::1]:8414, 0.0.0.0:8414), not '" +
            cli::shown(text, 80) + "'";
    return std::nullopt;
  }
  ListenAddress listen;
  listen.port = *authority->port;
  if (lower(authority->host) == "localhost") {
    listen.ip = "127.0.0.1";
  } else if (const auto ip = canonicalIp(authority->host)) {
    listen.ip = *ip;
  } else {
    error = "--listen takes an IP address (or localhost), not '" + cli::shown(authority->host, 80) +
            "': a name could stand for an address that is not this machine's";
    return std::nullopt;
  }
  return listen;
}

Access::Access(ListenAddress bound, std::string hostName)
    : bound_(std::move(bound)), hostName_(lower(hostName)) {}

bool Access::hostAllowed(std::string_view host) const {
  const auto authority = splitAuthority(host);
  // A Host without a port means HTTP's default, 80, so a bare "localhost" matches only a server on
  // port 80.
  if (!authority || authority->port.value_or(80) != bound_.port) return false;
  if (const auto ip = canonicalIp(authority->host)) {
    // A literal cannot have been rebound; on every address, every one of ours
    // reaches us (the connection came to one of them).
    return bound_.wildcard() || *ip == bound_.ip;
  }
  const std::string name = lower(authority->host);
  // On one particular network address, localhost does not lead here, so that name is refused.
  if (name == "localhost") return bound_.loopback() || bound_.wildcard();
  return !bound_.loopback() && !hostName_.empty() && name == hostName_;
}

bool Access::originAllowed(std::string_view origin) const {
  constexpr std::string_view kScheme = "http://";
  return origin.starts_with(kScheme) && hostAllowed(origin.substr(kScheme.size()));
}

}  // namespace web
