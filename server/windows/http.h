// The HTTP front: the listener, the request handler with its route table,
// the one form of every answer, query helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json.h"

// Process-wide settings, fixed at start-up and only read afterwards.
extern int64_t port;
extern std::filesystem::path baseDir;
extern std::filesystem::path bkDir;

// One request as the routes see it.
struct Request {
  std::string_view method;
  std::string path;        // percent-decoded, "+" kept
  std::string_view query;  // raw text after the first "?"
  std::string remote;      // host part of the peer's address
  bool hasOrigin = false;
  std::string_view origin;
  bool hasHost = false;
  std::string_view hostHeader;
  std::string body;  // POST body, exactly as declared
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

// The one form of every answer: content type, "no-store", the length.
void send(Answer& w, int status, std::string body, std::string_view type);
void send(Answer& w, int status, std::shared_ptr<const std::string> body, std::string_view type);

// Routes one request; fills exactly one answer.
void handler(Answer& w, Request& r);

// The laptop itself: remote host exactly "127.0.0.1" or "::1".
bool isOperator(const Request& r);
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

// For tests only: every time-out of a connection 30 times shorter (the
// gentle close's linger excepted).
void shortTimeouts();

// Opens the listener on every local address. With port 0, port becomes
// the one the system chose. False when listening fails.
bool openListener();
// Serves on the listener until accepting fails for good.
void serve();
