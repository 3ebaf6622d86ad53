#include "http.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "backup.h"
#include "platform.h"
#include "relay.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::string_view_literals;

int64_t port = 8090;
std::filesystem::path baseDir;
std::filesystem::path bkDir;

// ---------------------------------------------------------------- answers

void send(Answer& w, int status, std::string body, std::string_view type) {
  w.status = status;
  w.type = type;
  w.text = std::move(body);
  w.doc.reset();
}

void send(Answer& w, int status, std::shared_ptr<const std::string> body, std::string_view type) {
  w.status = status;
  w.type = type;
  w.text.clear();
  w.doc = std::move(body);
}

// ---------------------------------------------------------------- text helpers

std::string splitHost(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return {};
  std::string_view host = addr.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return {};
    host = host.substr(1, host.size() - 2);
    return std::string(host);
  }
  if (host.find_first_of(":[]") != std::string_view::npos) return {};
  return std::string(host);
}

bool isOperator(const Request& r) { return r.remote == "127.0.0.1" || r.remote == "::1"; }

static char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

static bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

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
  if (colon != std::string_view::npos && h.find_first_not_of("0123456789", colon + 1) != std::string_view::npos)
    return false;
  return iequals(name, "localhost") || name == "127.0.0.1";
}

static bool localOrigin(std::string_view o) {
  std::string p = std::to_string(port);
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    std::string want = "http://" + std::string(host) + ":" + p;
    if (iequals(o, want)) return true;
  }
  return false;
}

bool fromOperator(const Request& r) {
  if (!isOperator(r)) return false;
  if (r.hasOrigin && !localOrigin(r.origin)) return false;
  if (r.hasHost && !localHostName(r.hostHeader)) return false;
  return true;
}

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
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!percentDecode(rawName, true, n) || !percentDecode(rawValue, true, v)) continue;
    if (n == name) return v;
  }
  return {};
}

IntParse parseInt(std::string_view s, int64_t& v) {
  size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return IntParse::invalid;
  uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t acc = 0;
  bool over = false;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return IntParse::invalid;
    unsigned d = unsigned(s[i] - '0');
    if (!over && acc > (limit - d) / 10) over = true;
    if (!over) acc = acc * 10 + d;
  }
  if (over) {
    v = neg ? INT64_MIN : INT64_MAX;
    return IntParse::overflow;
  }
  v = neg ? int64_t(0 - acc) : int64_t(acc);
  return IntParse::ok;
}

// ---------------------------------------------------------------- page files and manifest

static constexpr std::string_view htmlType = "text/html; charset=utf-8";
static constexpr std::string_view plainType = "text/plain";

static void file(Answer& w, const char* name, std::string_view type) {
  std::string body;
  if (!readFile((baseDir / name).lexically_normal(), body))
    return send(w, 404, "Λείπει το " + std::string(name) + " από τον φάκελο.", "text/plain; charset=utf-8");
  send(w, 200, std::move(body), type);
}

static void operatorPage(Answer& w, Request& r) {
  if (isOperator(r)) return file(w, "kalvori.html", htmlType);
  w.status = 302;
  w.location = "/screen";
  w.type = htmlType;
  w.text = "<a href=\"/screen\">Found</a>.\n\n";
  w.doc.reset();
}

static void manifest(Answer& w) {
  std::string icon = jsonObject({{"purpose", jsonStr("any maskable")},
                                 {"sizes", jsonStr("512x512")},
                                 {"src", jsonStr("/icon.png")},
                                 {"type", jsonStr("image/png")}});
  send(w, 200,
       jsonObject({{"background_color", jsonStr("#00472f")},
                   {"display", jsonStr("fullscreen")},
                   {"icons", "[" + icon + "]"},
                   {"name", jsonStr("Καλβόρι · Οθόνη")},
                   {"orientation", jsonStr("any")},
                   {"scope", jsonStr("/")},
                   {"short_name", jsonStr("Καλβόρι")},
                   {"start_url", jsonStr("/screen")},
                   {"theme_color", jsonStr("#00472f")}}),
       "application/manifest+json; charset=utf-8");
}

// ---------------------------------------------------------------- the route table

static constexpr std::string_view refusal = "Only the operator computer can update the screen";

void handler(Answer& w, Request& r) {
  const std::string& p = r.path;
  if (r.method == "GET") {
    if (p == "/" || p == "/index.html" || p == "/kalvori.html") return operatorPage(w, r);
    if (p == "/screen" || p == "/screen.html") return file(w, "screen.html", htmlType);
    if (p == "/state") return getState(w, r);
    if (p == "/icon.png") return file(w, "icon.png", "image/png");
    if (p == "/manifest.json") return manifest(w);
    if (p == "/media") return getMedia(w, r);
    if (p == "/backups") return fromOperator(r) ? getBackups(w, r) : send(w, 403, "Forbidden", plainType);
    if (p == "/backup") return fromOperator(r) ? getBackup(w, r) : send(w, 403, "Forbidden", plainType);
    if (p == "/info") return getInfo(w, r);
    return send(w, 404, "Not found", plainType);
  }
  if (r.method == "POST") {
    // The body has been read by now, whatever the path.
    if (p == "/backup") return fromOperator(r) ? postBackup(w, r) : send(w, 403, "Forbidden", plainType);
    if (p == "/state") return fromOperator(r) ? postState(w, r) : send(w, 403, std::string(refusal), plainType);
    if (p == "/media") return fromOperator(r) ? postMedia(w, r) : send(w, 403, std::string(refusal), plainType);
    return send(w, 404, std::string(), plainType);
  }
  send(w, 405, std::string(), plainType);
}

// ---------------------------------------------------------------- the HTTP layer

namespace {

constexpr uint64_t maxBody = 64ull << 20;     // larger declared bodies get 413
constexpr size_t maxBuffered = 64 << 10;      // per connection: header, chunk data
constexpr size_t headerLimit = 32 << 10;

// One io_context per worker thread, each run by that thread alone: a
// connection lives on one thread from accept to close, so its coroutine
// needs no strand and the threads share no queue.
using Exec = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Exec>;
using Acceptor = asio::basic_socket_acceptor<tcp, Exec>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Exec>;
template <class T = void>
using Task = asio::awaitable<T, Exec>;
constexpr asio::use_awaitable_t<Exec> use;

std::vector<std::unique_ptr<asio::io_context>> contexts;
Acceptor* acceptor;

std::string_view reason(int status) {
  switch (status) {
    case 100: return "Continue"sv;
    case 200: return "OK"sv;
    case 204: return "No Content"sv;
    case 302: return "Found"sv;
    case 400: return "Bad Request"sv;
    case 403: return "Forbidden"sv;
    case 404: return "Not Found"sv;
    case 405: return "Method Not Allowed"sv;
    case 413: return "Content Too Large"sv;
    case 431: return "Request Header Fields Too Large"sv;
    case 500: return "Internal Server Error"sv;
  }
  return "Unknown"sv;
}

// "Date: ..." in the HTTP form, made once per second per thread.
std::string_view dateHeader() {
  thread_local time_t last = -1;
  thread_local char text[64];
  thread_local size_t len = 0;
  time_t now = time(nullptr);
  if (now != last) {
    struct tm tm;
#ifdef _WIN32
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    len = strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
    last = now;
  }
  return {text, len};
}

void appendNumber(std::string& s, uint64_t n) {
  char b[24];
  char* e = b + sizeof b;
  char* q = e;
  do {
    *--q = char('0' + n % 10);
    n /= 10;
  } while (n);
  s.append(q, size_t(e - q));
}

// Status line and headers of one answer, into head.
void formatHead(std::string& head, const Answer& w, bool keepAlive, unsigned version) {
  head.clear();
  head += "HTTP/1.1 "sv;
  appendNumber(head, unsigned(w.status));
  head += ' ';
  head += reason(w.status);
  head += "\r\n"sv;
  head += dateHeader();
  if (!w.location.empty()) {
    head += "Location: "sv;
    head += w.location;
    head += "\r\n"sv;
  }
  head += "Content-Type: "sv;
  head += w.type;
  head += "\r\n"sv;
  if (w.location.empty()) head += "Cache-Control: no-store\r\n"sv;
  if (w.status != 204) {
    head += "Content-Length: "sv;
    appendNumber(head, w.body().size());
    head += "\r\n"sv;
  }
  if (!keepAlive && version >= 11) head += "Connection: close\r\n"sv;
  if (keepAlive && version < 11) head += "Connection: keep-alive\r\n"sv;
  head += "\r\n"sv;
}

std::string remoteHostOf(Socket& sock) {
  beast::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (ec) return {};
  auto a = ep.address();
  std::string text;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    text = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string() + ":" + std::to_string(ep.port());
  else if (a.is_v6())
    text = "[" + a.to_string() + "]:" + std::to_string(ep.port());
  else
    text = a.to_string() + ":" + std::to_string(ep.port());
  return splitHost(text);
}

// Sends what is left, stops sending, reads what the peer still sends for
// a short while and then closes, so that unread request bytes do not turn
// the close into a reset that would swallow the answer.
Task<> closeGently(Socket& sock) {
  beast::error_code ec;
  sock.shutdown(Socket::shutdown_send, ec);
  // The timer's handler and this coroutine share the socket's strand; the
  // flag tells a handler that runs after the socket is gone to leave it.
  auto draining = std::make_shared<bool>(true);
  Timer timer(sock.get_executor());
  timer.expires_after(std::chrono::seconds(2));
  timer.async_wait([&sock, draining](beast::error_code e) {
    if (!e && *draining) {
      beast::error_code ignored;
      sock.cancel(ignored);
    }
  });
  char sink[4096];
  size_t total = 0;
  while (total < (1u << 20)) {
    size_t n = co_await sock.async_read_some(asio::buffer(sink), asio::redirect_error(use, ec));
    if (ec) break;
    total += n;
  }
  *draining = false;
  timer.cancel();
  sock.close(ec);
}

bool decodeTarget(std::string_view target, std::string& path, std::string_view& query) {
  if (target.size() > 7 && (iequals(target.substr(0, 7), "http://") || iequals(target.substr(0, 8), "https://"))) {
    size_t start = target.find("://") + 3;
    size_t end = target.find_first_of("/?", start);
    target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
    if (!target.empty() && target.front() == '?') {
      query = target.substr(1);
      path = "/";
      return true;
    }
  }
  if (target.empty() || target.front() != '/') return false;
  size_t q = target.find('?');
  query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  return percentDecode(target.substr(0, q), false, path);
}

// Header and body of one answer in one gathered write.
Task<bool> writeAnswer(Socket& sock, std::string& head, const Answer& ans, bool keepAlive, unsigned version) {
  formatHead(head, ans, keepAlive, version);
  std::string_view body = ans.status == 204 ? std::string_view() : ans.body();
  std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(body.data(), body.size())};
  beast::error_code ec;
  co_await asio::async_write(sock, bufs, asio::redirect_error(use, ec));
  co_return !ec;
}

void layerAnswer(Answer& ans, int status, std::string_view text) {
  send(ans, status, std::string(text), plainType);
  ans.location = {};
}

bool parseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

Task<> session(Socket sock) {
  beast::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  beast::flat_buffer buf(maxBuffered);
  std::string head;
  Request req;
  Answer ans;
  req.remote = remoteHostOf(sock);

  for (;;) {
    bhttp::request_parser<bhttp::empty_body> parser;
    parser.header_limit(headerLimit);
    parser.body_limit(maxBody);
    co_await bhttp::async_read_header(sock, buf, parser, asio::redirect_error(use, ec));
    if (ec) {
      if (ec == bhttp::error::body_limit) {
        layerAnswer(ans, 413, "Request body too large");
      } else if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
        layerAnswer(ans, 431, "Request header too large");
      } else if (parseError(ec)) {
        layerAnswer(ans, 400, "Bad request");
      } else {
        break;
      }
      co_await writeAnswer(sock, head, ans, false, 11);
      co_await closeGently(sock);
      co_return;
    }
    auto& msg = parser.get();
    unsigned version = msg.version();
    bool keepAlive = msg.keep_alive();
    std::string_view target(msg.target().data(), msg.target().size());
    req.method = std::string_view(msg.method_string().data(), msg.method_string().size());
    req.body.clear();
    ans.location = {};

    bool chunked = parser.chunked();
    bool hasTE = msg.count(bhttp::field::transfer_encoding) > 0;
    uint64_t length = parser.content_length().value_or(0);
    bool readsBody = req.method == "POST" && target != "*";

    // A transfer coding that is not chunked leaves the body's end unknown.
    bool bad = hasTE && !chunked;
    if (!bad && target == "*") {
      if (req.method == "OPTIONS") {
        send(ans, 200, std::string(), plainType);
      } else {
        layerAnswer(ans, 400, "Bad request");
      }
    } else if (bad || !decodeTarget(target, req.path, req.query)) {
      layerAnswer(ans, 400, "Bad request");
      bad = true;
    }
    if (bad) {
      co_await writeAnswer(sock, head, ans, false, version);
      co_await closeGently(sock);
      co_return;
    }

    // Only POST bodies are read; any other body, and a chunked one, ends
    // the connection after the answer so that none of its bytes is ever
    // taken for a request of its own.
    if (chunked || (!readsBody && length > 0)) keepAlive = false;

    if (target != "*") {
      if (readsBody && !chunked && length > 0) {
        auto expect = msg[bhttp::field::expect];
        if (iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
          static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
          co_await asio::async_write(sock, asio::buffer(cont.data(), cont.size()),
                                     asio::redirect_error(use, ec));
          if (ec) break;
        }
        // Memory grows with the bytes that arrive, not with the length
        // that was declared.
        req.body.reserve(size_t(std::min<uint64_t>(length, 1 << 20)));
        size_t have = std::min<size_t>(buf.size(), size_t(length));
        req.body.append(static_cast<const char*>(buf.data().data()), have);
        buf.consume(have);
        while (req.body.size() < length) {
          size_t old = req.body.size();
          size_t chunk = size_t(std::min<uint64_t>(length - old, 256 << 10));
          req.body.resize(old + chunk);
          size_t n = co_await sock.async_read_some(asio::buffer(req.body.data() + old, chunk),
                                                   asio::redirect_error(use, ec));
          req.body.resize(old + n);
          if (ec) break;
        }
        if (req.body.size() < length) {
          // A broken request: nothing of it is stored or written.
          layerAnswer(ans, 400, "Incomplete request body");
          co_await writeAnswer(sock, head, ans, false, version);
          co_await closeGently(sock);
          co_return;
        }
      }
      auto origin = msg[bhttp::field::origin];
      req.hasOrigin = msg.count(bhttp::field::origin) > 0;
      req.origin = std::string_view(origin.data(), origin.size());
      auto host = msg[bhttp::field::host];
      req.hasHost = msg.count(bhttp::field::host) > 0;
      req.hostHeader = std::string_view(host.data(), host.size());
      handler(ans, req);
    }

    bool written = co_await writeAnswer(sock, head, ans, keepAlive, version);
    ans.doc.reset();
    if (!written) break;
    if (!keepAlive) {
      co_await closeGently(sock);
      co_return;
    }
  }
  sock.close(ec);
}

Task<> acceptLoop() {
  Timer pauseTimer(acceptor->get_executor());
  size_t next = 0;
  for (;;) {
    beast::error_code ec;
    auto& ctx = *contexts[next++ % contexts.size()];
    Socket sock = co_await acceptor->async_accept(ctx, asio::redirect_error(use, ec));
    if (ec) {
      // Out of descriptors and the like: do not spin on the failure.
      pauseTimer.expires_after(std::chrono::milliseconds(100));
      co_await pauseTimer.async_wait(asio::redirect_error(use, ec));
      continue;
    }
    auto ex = sock.get_executor();
    asio::co_spawn(ex, session(std::move(sock)), asio::detached);
  }
}

// One worker per CPU that the process may run on: a server pinned to two
// cores with a worker for every core of the machine only trades places.
unsigned workerCount() {
  unsigned n = cpuCount();
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::max(1u, n);
}

}  // namespace

bool openListener() {
  if (port < 0 || port > 65535) return false;
  for (unsigned i = 0; i < workerCount(); i++) contexts.push_back(std::make_unique<asio::io_context>(1));
  acceptor = new Acceptor(*contexts[0]);
  beast::error_code ec;
  bool v6 = false;
  acceptor->open(tcp::v6(), ec);
  if (!ec) {
    acceptor->set_option(asio::ip::v6_only(false), ec);
    if (ec)
      acceptor->close(ec);
    else
      v6 = true;
  }
  if (!v6) {
    acceptor->open(tcp::v4(), ec);
    if (ec) return false;
  }
#ifdef _WIN32
  // Nobody else may bind this port while we hold it.
  BOOL on = TRUE;
  setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
             sizeof on);
#else
  // Lets a restart bind at once; a port in use still fails to bind.
  acceptor->set_option(asio::socket_base::reuse_address(true), ec);
#endif
  auto any = v6 ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::address(asio::ip::address_v4::any());
  acceptor->bind(tcp::endpoint(any, uint16_t(port)), ec);
  if (ec) return false;
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  if (port == 0) port = acceptor->local_endpoint(ec).port();
  return !ec;
}

void serve() {
  asio::co_spawn(acceptor->get_executor(), acceptLoop(), asio::detached);
  std::vector<std::thread> workers;
  for (size_t i = 1; i < contexts.size(); i++)
    workers.emplace_back([i] {
      auto idle = asio::make_work_guard(*contexts[i]);
      contexts[i]->run();
    });
  contexts[0]->run();
  for (auto& t : workers) t.join();
}
