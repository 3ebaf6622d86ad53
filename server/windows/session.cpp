#include "session.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <optional>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http.h"
#include "platform.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using beast::iequals;
using namespace std::string_view_literals;

// g++ 12, once a coroutine frame's allocation is inlined, pairs Asio's
// allocation of the frame with the frame's own operator delete and warns of
// a mismatch; they match (Asio frees what it allocated). Every coroutine of
// this unit is such a frame.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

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

// Beast's reason phrases, but for 413's, which RFC 9110 renamed.
std::string_view reason(int status) {
  if (status == 413) return "Content Too Large"sv;
  auto r = bhttp::obsolete_reason(bhttp::int_to_status(unsigned(status)));
  return {r.data(), r.size()};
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

// Status line and headers of one answer, into head.
void formatHead(std::string& head, const Answer& w, bool keepAlive, unsigned version) {
  char n[20];
  head.clear();
  head += "HTTP/1.1 "sv;
  head.append(n, std::to_chars(n, n + sizeof n, w.status).ptr);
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
    head.append(n, std::to_chars(n, n + sizeof n, w.body().size()).ptr);
    head += "\r\n"sv;
  }
  if (!keepAlive && version >= 11) head += "Connection: close\r\n"sv;
  if (keepAlive && version < 11) head += "Connection: keep-alive\r\n"sv;
  head += "\r\n"sv;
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

// How the reading of a header ended: with a whole header, with one that
// is refused (413 for a declared body over maxBody, 431 for a header over
// headerLimit, 400 for one that does not parse), or with the connection's
// end before a header.
enum class HeadRead { whole, bodyTooLarge, tooLarge, bad, ended };

// Feeds the buffer to the parser until it holds a whole header; a header
// already in the buffer costs no read.
Task<HeadRead> readHeader(Conn& c, Parser& p) {
  bool begun = c.buf.size() > 0;
  for (;;) {
    if (c.buf.size() > 0) {
      beast::error_code ec;
      c.buf.consume(p.put(c.buf.data(), ec));
      if (!ec && p.is_header_done()) co_return HeadRead::whole;
      if (ec == bhttp::error::body_limit) co_return HeadRead::bodyTooLarge;
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) co_return HeadRead::tooLarge;
      if (ec && ec != bhttp::error::need_more) co_return HeadRead::bad;
    }
    if (c.buf.size() >= maxBuffered) co_return HeadRead::tooLarge;
    if (!co_await readMore(c, begun ? headerTime : idleTime)) co_return HeadRead::ended;
    begun = true;
  }
}

// How the reading of a POST body ended.
enum class BodyRead {
  whole,     // read (the laptop's) or read past (another device's)
  unsent,    // another device asked to send it: refused before it is sent
  tooLarge,  // over maxBody
  broken,    // the connection ended early or the chunks do not parse
  gone,      // the connection failed
};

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
// body is null. Whole, too large, or broken.
Task<BodyRead> readChunked(Conn& c, Parser& p, std::string* body) {
  p.get().body().out = body;
  while (!p.is_done()) {
    size_t used = 0;
    if (c.buf.size() > 0) {
      beast::error_code ec;
      used = p.put(c.buf.data(), ec);
      c.buf.consume(used);
      if (ec == bhttp::error::body_limit) co_return BodyRead::tooLarge;
      if (ec && ec != bhttp::error::need_more) co_return BodyRead::broken;
      if (!ec && used > 0) continue;
    }
    if (c.buf.size() >= maxBuffered) co_return BodyRead::broken;
    if (!co_await readMore(c, bodyTime)) co_return BodyRead::broken;
  }
  co_return BodyRead::whole;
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

// Reads a POST body: the laptop's into the request, another device's past
// as it arrives, since every route that it may reach with a POST refuses
// it. Expect: 100-continue is granted to the laptop alone.
Task<BodyRead> readPostBody(Conn& c, Parser& p, Request& req) {
  const auto& msg = p.get();
  std::string* keep = isOperator(req.remote) ? &req.body : nullptr;
  if (iequals(fieldText(msg, bhttp::field::expect), "100-continue")) {
    if (!keep) co_return BodyRead::unsent;
    static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
    beast::error_code ec;
    c.waitAtMost(writeTime);
    co_await asio::async_write(c.sock, asio::buffer(cont.data(), cont.size()), asio::redirect_error(use, ec));
    if (ec) co_return BodyRead::gone;
  }
  if (p.chunked()) co_return co_await readChunked(c, p, keep);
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
    HeadRead head = co_await readHeader(c, p);
    if (head == HeadRead::ended) break;
    if (head == HeadRead::bodyTooLarge) co_return co_await refuse(c, 413, "Request body too large", 11);
    if (head == HeadRead::tooLarge) co_return co_await refuse(c, 431, "Request header too large", 11);
    if (head == HeadRead::bad) co_return co_await refuse(c, 400, "Bad request", 11);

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

}  // namespace

void startSession(Socket sock, std::string remote, bool counted) {
  auto ex = sock.get_executor();
  asio::co_spawn(ex, session(std::move(sock), std::move(remote), counted), asio::detached);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
