#include "http.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <unordered_map>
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

// What one connection may cost the laptop. Every device on the Wi-Fi can
// reach the port, so none of these depends on the sender's good will.
constexpr uint64_t maxBody = 64ull << 20;  // larger bodies get 413
constexpr size_t maxBuffered = 64 << 10;   // per connection: header, pipelined bytes
constexpr size_t headerLimit = 32 << 10;   // larger headers get 431
// Connections another device may hold at once (browsers open 6 per host);
// further ones are closed at once. The laptop is not limited.
constexpr int perDevice = 32;
// A connection ends when no byte of a header, a body or an answer has
// moved for these times, and a kept-alive one when no request has begun
// for idleTime, well above the screens' poll interval of a second.
constexpr std::chrono::seconds headerTime{30}, bodyTime{30}, writeTime{30}, idleTime{75};
// How long a closing connection still reads what the peer sends.
constexpr std::chrono::seconds lingerTime{2};
// TCP keep-alive ends connections to devices that left the Wi-Fi without
// a word: first probe after 60 s of silence, then every 10 s, 3 probes.
constexpr int keepIdle = 60, keepInterval = 10, keepProbes = 3;
// How often each thread looks for connections past their time.
constexpr std::chrono::milliseconds sweepEvery{1000};

int timeScale = 1;  // the time-outs and the sweep are divided by it

// One io_context per worker thread, each run by that thread alone: a
// connection lives on one thread from accept to close, so its coroutine
// needs no strand and the threads share no queue.
using Exec = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Exec>;
using Acceptor = asio::basic_socket_acceptor<tcp, Exec>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Exec>;
using Clock = std::chrono::steady_clock;
template <class T = void>
using Task = asio::awaitable<T, Exec>;
constexpr asio::use_awaitable_t<Exec> use;

std::vector<std::unique_ptr<asio::io_context>> contexts;
#if defined(_WIN32)
#define KALVORI_OWN_ACCEPT 0
constexpr int oneThread = 1;
#else
// Where each thread accepts its own connections, a context is only ever
// used by its thread, and Asio may leave out every lock it would take.
#define KALVORI_OWN_ACCEPT 1
constexpr int oneThread = BOOST_ASIO_CONCURRENCY_HINT_UNSAFE;
#endif

Acceptor* acceptor;

// Open connections per other device, by remote host.
std::mutex devicesMu;
std::unordered_map<std::string, int> devices;

bool operatorHost(std::string_view host) { return host == "127.0.0.1" || host == "::1"; }

bool takeSlot(const std::string& host) {
  std::lock_guard lock(devicesMu);
  int& n = devices[host];
  if (n >= perDevice) return false;
  n++;
  return true;
}

void giveSlot(const std::string& host) {
  std::lock_guard lock(devicesMu);
  auto it = devices.find(host);
  if (it != devices.end() && --it->second <= 0) devices.erase(it);
}

// A request body as the parser delivers it for chunked requests: the
// decoded bytes appended to out, or dropped when out is null. Nothing is
// reserved ahead, so memory grows with the bytes that arrive.
struct ChunkBody {
  struct value_type {
    std::string* out = nullptr;
  };
  struct reader {
    value_type& v;
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& b) : v(b) {}
    void init(const boost::optional<uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    size_t put(const Buffers& bufs, beast::error_code& ec) {
      ec = {};
      size_t n = 0;
      for (auto b : beast::buffers_range_ref(bufs)) {
        if (v.out) v.out->append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};
using Parser = bhttp::request_parser<ChunkBody>;

// One connection as its thread's sweep sees it: once the deadline has
// passed the socket is closed, which ends whatever the session waits for.
struct Watch {
  Socket* sock = nullptr;
  Clock::time_point deadline = Clock::time_point::max();
  Watch* prev = nullptr;
  Watch* next = nullptr;
};
thread_local Watch* watched;
thread_local bool sweeping;

// Connections open on each worker that accepts its own (the count of the
// worker whose thread this is, null elsewhere), and how many workers accept.
std::unique_ptr<std::atomic<int>[]> openOn;
size_t accepting = 0;
thread_local std::atomic<int>* openHere;

// Whether a worker holding mine open connections holds more than its share.
bool overShare(int mine) {
  int all = 0;
  for (size_t i = 0; i < contexts.size(); i++) all += openOn[i].load(std::memory_order_relaxed);
  return size_t(mine) * accepting > size_t(all) + accepting - 1;
}

Task<> sweep() {
  Timer timer(co_await asio::this_coro::executor);
  beast::error_code ec;
  while (watched) {
    timer.expires_after(sweepEvery / timeScale);
    co_await timer.async_wait(asio::redirect_error(use, ec));
    auto now = Clock::now();
    for (Watch* w = watched; w; w = w->next)
      if (w->deadline <= now && w->sock->is_open()) w->sock->close(ec);
  }
  sweeping = false;
}

// What a session keeps from one request to the next.
struct Conn {
  Socket sock;
  std::string remote;
  bool counted;  // holds one of its device's slots
  beast::flat_buffer buf{maxBuffered};
  std::string head;
  Watch watch;

  Conn(Socket s, std::string r, bool c) : sock(std::move(s)), remote(std::move(r)), counted(c) {
    if (openHere) openHere->fetch_add(1, std::memory_order_relaxed);
    watch.sock = &sock;
    watch.next = watched;
    if (watched) watched->prev = &watch;
    watched = &watch;
    if (!sweeping) {
      sweeping = true;
      asio::co_spawn(sock.get_executor(), sweep(), asio::detached);
    }
  }
  ~Conn() {
    if (watch.prev)
      watch.prev->next = watch.next;
    else
      watched = watch.next;
    if (watch.next) watch.next->prev = watch.prev;
    if (counted) giveSlot(remote);
    if (openHere) openHere->fetch_sub(1, std::memory_order_relaxed);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The next wait may last this long, shortened for tests.
  void waitAtMost(Clock::duration d) { watch.deadline = Clock::now() + d / timeScale; }
};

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

std::string remoteHostOf(const tcp::endpoint& ep) {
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
Task<> closeGently(Conn& c) {
  beast::error_code ec;
  c.sock.shutdown(Socket::shutdown_send, ec);
  c.watch.deadline = Clock::now() + lingerTime;
  char sink[4096];
  size_t total = 0;
  while (total < (1u << 20) && c.sock.is_open()) {
    size_t n = co_await c.sock.async_read_some(asio::buffer(sink), asio::redirect_error(use, ec));
    if (ec) break;
    total += n;
  }
  c.sock.close(ec);
}

// Head and body of one answer in one gathered write, tried at once and
// waited for only when the socket cannot take it all; false when the
// answer could not be written whole.
Task<bool> writeAnswer(Conn& c, const Answer& ans, bool keepAlive, unsigned version) {
  formatHead(c.head, ans, keepAlive, version);
  std::string_view body = ans.status == 204 ? std::string_view() : ans.body();
  std::array<asio::const_buffer, 2> bufs{asio::buffer(c.head), asio::buffer(body.data(), body.size())};
  size_t total = c.head.size() + body.size();
  beast::error_code ec;
  size_t done = c.sock.write_some(bufs, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again)
    done = 0;
  else if (ec)
    co_return false;
  while (done < total) {
    beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(bufs);
    rest.consume(done);
    c.waitAtMost(writeTime);
    done += co_await c.sock.async_write_some(rest, asio::redirect_error(use, ec));
    if (ec) co_return false;
  }
  co_return true;
}

// The one way the layer refuses: a plain-text answer, then the close.
Task<> refuse(Conn& c, int status, std::string_view text, unsigned version) {
  Answer ans;
  send(ans, status, std::string(text), plainType);
  co_await writeAnswer(c, ans, false, version);
  co_await closeGently(c);
}

// Reads more bytes into the connection's buffer; false when none came.
Task<bool> readMore(Conn& c, Clock::duration limit) {
  size_t room = beast::read_size(c.buf, 65536);
  if (room == 0) co_return false;
  c.waitAtMost(limit);
  beast::error_code ec;
  size_t n = co_await c.sock.async_read_some(c.buf.prepare(room), asio::redirect_error(use, ec));
  c.buf.commit(n);
  co_return !ec || n > 0;
}

// Feeds the buffer to the parser until it holds a whole header; a header
// already in the buffer costs no read. The status that refuses a header
// the parser cannot take, 0 for a whole header, -1 when the connection
// ended before one.
Task<int> readHeader(Conn& c, Parser& p) {
  bool begun = c.buf.size() > 0;
  for (;;) {
    if (c.buf.size() > 0) {
      beast::error_code ec;
      c.buf.consume(p.put(c.buf.data(), ec));
      if (!ec && p.is_header_done()) co_return 0;
      if (ec == bhttp::error::body_limit) co_return 413;
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) co_return 431;
      if (ec && ec != bhttp::error::need_more) co_return 400;
    }
    if (c.buf.size() >= maxBuffered) co_return 431;
    if (!co_await readMore(c, begun ? headerTime : idleTime)) co_return -1;
    begun = true;
  }
}

// Reads a declared body of length bytes: into body, or dropped when body
// is null. False when the connection ends first.
Task<bool> readBody(Conn& c, uint64_t length, std::string* body) {
  size_t have = size_t(std::min<uint64_t>(c.buf.size(), length));
  if (body) {
    // Memory grows with the bytes that arrive, not with the length
    // that was declared.
    body->reserve(size_t(std::min<uint64_t>(length, 1 << 20)));
    body->append(static_cast<const char*>(c.buf.data().data()), have);
  }
  c.buf.consume(have);
  uint64_t left = length - have;
  beast::error_code ec;
  while (left > 0) {
    c.waitAtMost(bodyTime);
    size_t n;
    if (body) {
      size_t old = body->size();
      size_t chunk = size_t(std::min<uint64_t>(left, 256 << 10));
      body->resize(old + chunk);
      n = co_await c.sock.async_read_some(asio::buffer(body->data() + old, chunk), asio::redirect_error(use, ec));
      body->resize(old + n);
    } else {
      auto room = c.buf.prepare(size_t(std::min<uint64_t>(left, maxBuffered)));
      n = co_await c.sock.async_read_some(room, asio::redirect_error(use, ec));
    }
    left -= n;
    if (ec) break;
  }
  co_return left == 0;
}

// Decodes a chunked body through the parser: into body, or dropped when
// body is null. 0 when it is whole, else the status that refuses it.
Task<int> readChunked(Conn& c, Parser& p, std::string* body) {
  p.get().body().out = body;
  while (!p.is_done()) {
    size_t used = 0;
    if (c.buf.size() > 0) {
      beast::error_code ec;
      used = p.put(c.buf.data(), ec);
      c.buf.consume(used);
      if (ec == bhttp::error::body_limit) co_return 413;
      if (ec && ec != bhttp::error::need_more) co_return 400;
      if (!ec && used > 0) continue;
    }
    if (c.buf.size() >= maxBuffered) co_return 400;
    if (!co_await readMore(c, bodyTime)) co_return -1;
  }
  co_return 0;
}

// Splits an origin-form or absolute-form target into the decoded path,
// the raw query and, for the absolute form, its authority.
bool decodeTarget(std::string_view target, std::string& path, std::string_view& query,
                  std::optional<std::string_view>& authority) {
  if (target.size() > 7 && (iequals(target.substr(0, 7), "http://") || iequals(target.substr(0, 8), "https://"))) {
    size_t start = target.find("://") + 3;
    size_t end = target.find_first_of("/?", start);
    authority = target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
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

std::string_view fieldText(const Parser::value_type& msg, bhttp::field f) {
  auto v = msg[f];
  return {v.data(), v.size()};
}

// The request's fields as the routes see them; false for a target that is
// no path and for two Host or two Origin headers, which would leave the
// operator test to whichever one it looked at. For an absolute-form
// target its authority stands in for the Host header.
bool takeFields(Request& r, const Parser::value_type& msg) {
  std::string_view target(msg.target().data(), msg.target().size());
  r.method = std::string_view(msg.method_string().data(), msg.method_string().size());
  if (msg.count(bhttp::field::host) > 1 || msg.count(bhttp::field::origin) > 1) return false;
  std::optional<std::string_view> authority;
  if (!decodeTarget(target, r.path, r.query, authority)) return false;
  r.hasOrigin = msg.count(bhttp::field::origin) > 0;
  r.origin = fieldText(msg, bhttp::field::origin);
  r.hasHost = authority || msg.count(bhttp::field::host) > 0;
  r.hostHeader = authority ? *authority : fieldText(msg, bhttp::field::host);
  return true;
}

// Chunked alone is the one transfer coding taken; any other leaves the
// body's end unknown or its bytes undecoded.
bool codingTaken(const Parser& p) {
  const auto& msg = p.get();
  size_t n = msg.count(bhttp::field::transfer_encoding);
  if (n == 0) return true;
  if (n > 1 || p.content_length()) return false;
  std::string_view te = fieldText(msg, bhttp::field::transfer_encoding);
  while (!te.empty() && (te.back() == ' ' || te.back() == '\t')) te.remove_suffix(1);
  while (!te.empty() && (te.front() == ' ' || te.front() == '\t')) te.remove_prefix(1);
  return iequals(te, "chunked");
}

enum class BodyRead {
  whole,     // read (the laptop's) or read past (another device's)
  unsent,    // another device asked to send it: refused before it is sent
  tooLarge,  // over maxBody
  broken,    // the connection ended early or the chunks do not parse
  gone,      // the connection failed
};

// Reads a POST body: the laptop's into the request, another device's past
// as it arrives, since every route that it may reach with a POST refuses
// it. Expect: 100-continue is granted to the laptop alone.
Task<BodyRead> readPostBody(Conn& c, Parser& p, Request& req) {
  const auto& msg = p.get();
  std::string* keep = isOperator(req) ? &req.body : nullptr;
  if (iequals(fieldText(msg, bhttp::field::expect), "100-continue")) {
    if (!keep) co_return BodyRead::unsent;
    static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
    beast::error_code ec;
    c.waitAtMost(writeTime);
    co_await asio::async_write(c.sock, asio::buffer(cont.data(), cont.size()), asio::redirect_error(use, ec));
    if (ec) co_return BodyRead::gone;
  }
  if (p.chunked()) {
    int bad = co_await readChunked(c, p, keep);
    co_return bad == 0 ? BodyRead::whole : bad == 413 ? BodyRead::tooLarge : BodyRead::broken;
  }
  // A broken body is refused: nothing of it is stored or written.
  bool whole = co_await readBody(c, p.content_length().value_or(0), keep);
  co_return whole ? BodyRead::whole : BodyRead::broken;
}

Task<> session(Socket sock, std::string remote, bool counted) {
  Conn c(std::move(sock), std::move(remote), counted);
  beast::error_code ec;
  c.sock.set_option(tcp::no_delay(true), ec);
  c.sock.non_blocking(true, ec);
  tcpKeepAlive(uint64_t(c.sock.native_handle()), keepIdle, keepInterval, keepProbes);

  for (;;) {
    Parser p;
    p.header_limit(headerLimit);
    p.body_limit(maxBody);
    int refused = co_await readHeader(c, p);
    if (refused < 0) break;
    if (refused == 413) co_return co_await refuse(c, 413, "Request body too large", 11);
    if (refused == 431) co_return co_await refuse(c, 431, "Request header too large", 11);
    if (refused) co_return co_await refuse(c, 400, "Bad request", 11);

    const auto& msg = p.get();
    unsigned version = msg.version();
    bool keepAlive = msg.keep_alive();
    std::string_view target(msg.target().data(), msg.target().size());
    Request req;
    req.remote = c.remote;
    Answer ans;

    bool hasBody = p.chunked() || p.content_length().value_or(0) > 0;
    if (target == "*") {
      bool options = msg.method() == bhttp::verb::options;
      if (!options || !codingTaken(p)) co_return co_await refuse(c, 400, "Bad request", version);
      if (hasBody) keepAlive = false;
      send(ans, 200, std::string(), plainType);
    } else {
      if (!codingTaken(p) || !takeFields(req, msg)) co_return co_await refuse(c, 400, "Bad request", version);
      if (req.method == "POST" && hasBody) {
        switch (co_await readPostBody(c, p, req)) {
          case BodyRead::whole: break;
          case BodyRead::unsent: keepAlive = false; break;
          case BodyRead::tooLarge: co_return co_await refuse(c, 413, "Request body too large", version);
          case BodyRead::broken: co_return co_await refuse(c, 400, "Incomplete request body", version);
          case BodyRead::gone: co_return;
        }
      } else if (hasBody) {
        // Only POST bodies are read; any other body ends the connection
        // after the answer so that none of its bytes is ever taken for a
        // request of its own.
        keepAlive = false;
      }
      handler(ans, req);
    }

    if (!co_await writeAnswer(c, ans, keepAlive, version)) break;
    if (!keepAlive) co_return co_await closeGently(c);
  }
  c.sock.close(ec);
}

// Accepts connections on a and serves each on the context that ctx(n)
// names for the n-th connection.
template <class Pick>
Task<> acceptLoop(Acceptor& a, Pick ctx) {
  Timer pauseTimer(a.get_executor());
  size_t next = 0;
  for (;;) {
    beast::error_code ec;
    // Connections that arrive together would go mostly to whichever worker
    // is awake and quickest: one that holds more than its share of the open
    // connections leaves the next ones to the others for a moment, once
    // for each connection it accepts (an idle server stays idle).
    if (openHere && overShare(openHere->load(std::memory_order_relaxed))) {
      pauseTimer.expires_after(std::chrono::milliseconds(1));
      co_await pauseTimer.async_wait(asio::redirect_error(use, ec));
    }
    tcp::endpoint peer;
    Socket sock = co_await a.async_accept(ctx(next++), peer, asio::redirect_error(use, ec));
    if (ec) {
      // Out of descriptors and the like: do not spin on the failure.
      pauseTimer.expires_after(std::chrono::milliseconds(100));
      co_await pauseTimer.async_wait(asio::redirect_error(use, ec));
      continue;
    }
    std::string remote = remoteHostOf(peer);
    bool counted = !operatorHost(remote);
    if (counted && !takeSlot(remote)) {
      sock.close(ec);
      continue;
    }
    auto ex = sock.get_executor();
    asio::co_spawn(ex, session(std::move(sock), std::move(remote), counted), asio::detached);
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

void shortTimeouts() { timeScale = 30; }

bool openListener() {
  if (port < 0 || port > 65535) return false;
  for (unsigned i = 0; i < workerCount(); i++) contexts.push_back(std::make_unique<asio::io_context>(oneThread));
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
  setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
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
#if KALVORI_OWN_ACCEPT
  // Each thread accepts for itself on a copy of the listening socket, so
  // that a connection never changes threads and no thread's context is
  // touched by another: their locks are left out (see openListener).
  // A thread whose copy cannot be made serves no connections; the others do.
  beast::error_code ec;
  const tcp protocol = acceptor->local_endpoint(ec).protocol();
  for (size_t i = 0; i < contexts.size(); i++) {
    Acceptor* a = acceptor;
    if (i > 0) {
      int fd = ::dup(acceptor->native_handle());
      if (fd < 0) continue;
      a = new Acceptor(*contexts[i]);
      a->assign(protocol, fd, ec);
      if (ec) {
        ::close(fd);
        delete a;
        continue;
      }
    }
    asio::co_spawn(a->get_executor(), acceptLoop(*a, [i](size_t) -> asio::io_context& { return *contexts[i]; }),
                   asio::detached);
    accepting++;
  }
  openOn = std::make_unique<std::atomic<int>[]>(contexts.size());
#else
  asio::co_spawn(acceptor->get_executor(),
                 acceptLoop(*acceptor, [](size_t n) -> asio::io_context& { return *contexts[n % contexts.size()]; }),
                 asio::detached);
#endif
  // Each thread counts its own connections where it accepts them itself.
  auto counts = [](size_t i) {
    if (KALVORI_OWN_ACCEPT) openHere = &openOn[i];
  };
  std::vector<std::thread> workers;
  for (size_t i = 1; i < contexts.size(); i++)
    workers.emplace_back([i, counts] {
      counts(i);
      auto idle = asio::make_work_guard(*contexts[i]);
      contexts[i]->run();
    });
  counts(0);
  contexts[0]->run();
  for (auto& t : workers) t.join();
}
