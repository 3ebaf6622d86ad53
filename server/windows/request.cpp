/*
 * Turns the raw parts of a request into values the routes can act on, and fills their answers. A
 * peer's address is cut down to its host, and the operator test weighs that host first and then
 * the Origin and Host headers. Query text is split into pairs before it is decoded, so an escaped
 * separator stays part of its value. The only state shared here is the port, which the Origin
 * check reads on each call.
 */
#include "request.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include <boost/beast/core/string.hpp>

using boost::beast::iequals;

int64_t port = 8090;

// ---------------------------------------------------------------- answers

void send(Answer& w, int status, std::string body, std::string_view type) {
  w.status = status;
  w.type = type;
  w.text = std::move(body);
  // Answer::body() prefers doc to text, so a document left from an earlier use of w would hide
  // this body.
  w.doc.reset();
}

void send(Answer& w, int status, std::shared_ptr<const std::string> body, std::string_view type) {
  w.status = status;
  w.type = type;
  w.text.clear();
  w.doc = std::move(body);
}

// ---------------------------------------------------------------- the peer and the operator test

std::string splitHost(std::string_view addr) {
  // The last colon starts the port, since an IPv6 host holds colons of its own: "[::1]:5000"
  // splits into "[::1]" and "5000".
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return {};
  std::string_view host = addr.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return {};
    host = host.substr(1, host.size() - 2);
    return std::string(host);
  }
  // An IPv6 address without brackets is ambiguous: "::1:5000" leaves "::1" here and is refused.
  if (host.find_first_of(":[]") != std::string_view::npos) return {};
  return std::string(host);
}

bool isOperator(std::string_view remote) { return remote == "127.0.0.1" || remote == "::1"; }

static bool localHostName(std::string_view h) {
  // A Host header: the name, optionally followed by ":port".
  if (!h.empty() && h.front() == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = h.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || rest.find_first_not_of("0123456789", 1) != std::string_view::npos))
      return false;
    return h.substr(0, close + 1) == "[::1]";
  }
  size_t colon = h.find(':');
  std::string_view name = h.substr(0, colon);
  // The port need only be digits and is not compared with the served one; "localhost:" with no
  // digits passes too.
  if (colon != std::string_view::npos && h.find_first_not_of("0123456789", colon + 1) != std::string_view::npos)
    return false;
  return iequals(name, "localhost") || name == "127.0.0.1";
}

// Compares the whole origin, port included, so a page served from another port of the same machine
// does not match.
static bool localOrigin(std::string_view o) {
  std::string p = std::to_string(port);
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    std::string want = "http://" + std::string(host) + ":" + p;
    if (iequals(o, want)) return true;
  }
  return false;
}

bool fromOperator(const Request& r) {
  if (!isOperator(r.remote)) return false;
  if (r.hasOrigin && !localOrigin(r.origin)) return false;
  if (r.hasHost && !localHostName(r.hostHeader)) return false;
  return true;
}

// ---------------------------------------------------------------- the query and its values

static int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(std::string_view in, bool plusSpace, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c == '%') {
      // Two characters must follow the "%": in "%4", i + 2 is 2, the size, so the escape is cut
      // short. On failure out keeps what was decoded so far.
      if (i + 2 >= in.size()) return false;
      int hi = hexVal(in[i + 1]), lo = hexVal(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

std::string queryParam(std::string_view query, std::string_view name) {
  if (std::count(query.begin(), query.end(), '&') >= 10000) return {};
  std::string n, v;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view rawName = pair.substr(0, eq);
    // Without "=", eq + 1 would wrap to 0 and give the name as its own value.
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // A malformed pair is skipped and the search goes on, so "v=%zz&v=4" gives "4".
    if (!percentDecode(rawName, true, n) || !percentDecode(rawValue, true, v)) continue;
    if (n == name) return v;
  }
  return {};
}

IntParse parseInt(std::string_view s, int64_t& v) {
  bool neg = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || neg)) s.remove_prefix(1);
  // The digits are read unsigned, so that a second sign is no digit.
  if (s.empty() || s[0] < '0' || s[0] > '9') return IntParse::invalid;
  uint64_t acc = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), acc);
  // from_chars passes over all the digits even when they overflow, so trailing text makes a number
  // invalid however large it is.
  if (end != s.data() + s.size()) return IntParse::invalid;
  uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  if (ec == std::errc::result_out_of_range || acc > limit) {
    v = neg ? INT64_MIN : INT64_MAX;
    return IntParse::overflow;
  }
  // Negated while unsigned, because 9223372036854775808 has no positive int64_t; the result
  // converts to INT64_MIN.
  v = neg ? int64_t(0 - acc) : int64_t(acc);
  return IntParse::ok;
}
