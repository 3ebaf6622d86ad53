// One request and its one answer as the routes see them, and what reads a
// request: its peer's host, its query, its integers, the operator test.
// Below both the connection engine and the routes; calls neither.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The port served: set at start-up (by the listener when it was 0), only
// read afterwards. The operator test compares an Origin with it.
extern int64_t port;

struct Request {
  std::string_view method;
  std::string path;        // percent-decoded, "+" kept
  std::string_view query;  // raw text after the first "?"
  std::string remote;      // host part of the peer's address
  bool hasOrigin = false;
  std::string_view origin;
  bool hasHost = false;
  std::string_view hostHeader;
  // A POST body from the laptop: the declared bytes, or the chunks decoded.
  // Empty for another device, whose body is read past.
  std::string body;
};

// One answer. The body is either owned text or a shared stored document.
struct Answer {
  int status = 0;
  std::string_view type;
  std::string text;
  std::shared_ptr<const std::string> doc;
  std::string_view location;  // set only by the redirect
  std::string_view body() const { return doc ? std::string_view(*doc) : std::string_view(text); }
};

// The content type of the short plain-text answers.
constexpr std::string_view plainType = "text/plain";

// The one form of every answer: a status, a body and its content type; the
// engine adds "no-store" and the length.
void send(Answer& w, int status, std::string body, std::string_view type);
void send(Answer& w, int status, std::shared_ptr<const std::string> body, std::string_view type);

// The operator test: the laptop itself, a remote host of exactly
// "127.0.0.1" or "::1".
bool isOperator(std::string_view remote);
// isOperator, and no Origin or Host header that points at another site,
// so that web pages in the laptop's browser cannot act as the operator.
bool fromOperator(const Request& r);

// Host part of "host:port" or "[host]:port"; empty when it cannot be split.
std::string splitHost(std::string_view addr);

// First value of a query parameter, form-decoded; empty when absent.
std::string queryParam(std::string_view query, std::string_view name);

// Percent-decoding; "+" becomes a space only when plusSpace. False on a
// malformed escape.
bool percentDecode(std::string_view in, bool plusSpace, std::string& out);

// Signed decimal integer: optional sign, then digits only.
enum class IntParse { ok, invalid, overflow };
IntParse parseInt(std::string_view s, int64_t& v);  // on overflow v is the nearest limit
