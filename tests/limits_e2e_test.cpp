// What a device on the Wi-Fi can make a connection cost, and how a
// connection goes from one request to the next, through the real
// executable on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "child.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string other = "127.0.0.2";  // another device on the Wi-Fi
const std::string refusal = "Only the operator computer can update the screen";

// The server's resident memory in KiB, or -1.
long residentKiB(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// How a connection ended from the client's side.
enum class End { open, eof, reset };

// Reads and drops what arrives until the server ends the connection or
// the time runs out; received counts the bytes.
End drainUntilEnd(Conn& c, std::chrono::milliseconds limit, size_t* received = nullptr) {
  auto end = std::chrono::steady_clock::now() + limit;
  if (received) *received = c.pending.size();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return End::open;
    pollfd p{c.fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) return End::eof;
    if (n < 0) return errno == ECONNRESET ? End::reset : End::eof;
    if (received) *received += size_t(n);
  }
}

// The pending error of the client's socket, such as ECONNRESET; 0 if none.
int socketError(Conn& c) {
  int err = 0;
  socklen_t len = sizeof err;
  getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
  return err;
}

// Whether the server has ended the connection by now, without waiting.
bool endedNow(Conn& c) { return drainUntilEnd(c, 50ms) != End::open; }

// Connects from from to the server with a tiny receive window, set before
// the connection so that the window never grows: a reader that never
// takes in a large answer.
bool openUnread(Conn& c, int port, const std::string& from) {
  c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in me{}, to{};
  me.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &me.sin_addr);
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind(c.fd, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0 &&
         connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// The TCP state of the server's end of c as the system lists it, seen
// without reading from c (a read would let a stalled write go on): 1 while
// established, 4 once the server has closed it with bytes still unsent,
// 0 when it is gone.
int serverEndState(int port, const Conn& c) {
  sockaddr_in me{};
  socklen_t len = sizeof me;
  getsockname(c.fd, reinterpret_cast<sockaddr*>(&me), &len);
  char local[8], remote[8];
  snprintf(local, sizeof local, ":%04X", unsigned(port));
  snprintf(remote, sizeof remote, ":%04X", unsigned(ntohs(me.sin_port)));
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream f(table);
    std::string line, slot, from, to, state;
    std::getline(f, line);  // the column names
    while (std::getline(f, line)) {
      std::istringstream(line) >> slot >> from >> to >> state;
      if (from.ends_with(local) && to.ends_with(remote)) return std::stoi(state, nullptr, 16);
    }
  }
  return 0;
}

// A server whose connection time-outs are 30 times shorter: 1 s for a
// header, a body or an answer, 2.5 s for an idle kept-alive connection.
struct ShortFixture : Fixture {
  bool startShort() { return start({"0", "--short-timeouts"}); }
};

std::string chunkedPost(const std::string& target, const std::string& chunks, const std::string& extra = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n" + extra + "\r\n" + chunks;
}

}  // namespace

// ---------------------------------------------------------------- from one request to the next

TEST(Connections, EveryRequestStartsFromAFreshAnswer) {
  Fixture f;
  ASSERT_TRUE(f.start());
  Conn c;
  ASSERT_TRUE(c.open(f.server.port, other));
  // The redirect is the one answer with a Location and without
  // Cache-Control; nothing of it may stay for the next answers.
  c.sendRaw(req("GET", "/") + req("GET", "/screen") + req("GET", "/state?v=0") + req("GET", "/nothing"));
  auto red = c.read();
  EXPECT_EQ(red.status, 302);
  EXPECT_EQ(red.header("Location"), "/screen");
  for (int want : {200, 204, 404}) {
    auto r = c.read();
    EXPECT_EQ(r.status, want);
    EXPECT_FALSE(r.has("Location")) << want;
    EXPECT_EQ(r.header("Cache-Control"), "no-store") << want;
  }
  // A refused body leaves nothing behind either.
  c.sendRaw(req("POST", "/state", "[1]") + req("GET", "/state"));
  EXPECT_EQ(c.read().status, 403);
  EXPECT_EQ(c.read().body, "{\"data\":null,\"v\":0}");
}

TEST(Connections, UnreadRequestBytesDoNotTurnTheCloseIntoAReset) {
  Fixture f;
  ASSERT_TRUE(f.start());
  const std::string tail(256 << 10, 'x');
  struct Case {
    std::string what, raw;
    int status;
  } cases[] = {
      {"a GET with a body that is never read", req("GET", "/manifest.json", tail), 200},
      {"a declared body over the limit", "POST /state HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n\r\n" + tail,
       413},
      {"a header that cannot be parsed", "BAD\r\n\r\n" + tail, 400},
      {"a header over its limit",
       "GET /state HTTP/1.1\r\nHost: x\r\nX: " + std::string(33 << 10, 'x') + "\r\n\r\n" + tail, 431},
  };
  for (const auto& c : cases) {
    Conn conn;
    ASSERT_TRUE(conn.open(f.server.port));
    ASSERT_TRUE(conn.sendRaw(c.raw)) << c.what;
    auto r = conn.read();
    EXPECT_EQ(r.statusLine, statusLineOf(c.status)) << c.what;
    EXPECT_EQ(r.header("Connection"), "close") << c.what;
    // The server has stopped sending but still takes what comes: no
    // reset, neither for the unread bytes nor for more of them.
    conn.sendRaw(std::string(4096, 'y'));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(socketError(conn), 0) << c.what;
    EXPECT_EQ(drainUntilEnd(conn, 10s), End::eof) << c.what;
  }
}

// ---------------------------------------------------------------- bodies

TEST(Bodies, OtherDevicesBodiesAreReadPastNotHeld) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  long idle = residentKiB(f.server.pid);
  ASSERT_GT(idle, 0);

  const size_t declared = 60 << 20;
  const std::string chunk(1 << 20, ' ');
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 12; i++) {
    auto c = std::make_unique<Conn>();
    ASSERT_TRUE(c->open(p, other));
    ASSERT_TRUE(
        c->sendRaw("POST /state HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n"));
    for (size_t sent = 0; sent + chunk.size() < declared; sent += chunk.size()) ASSERT_TRUE(c->sendRaw(chunk));
    ASSERT_TRUE(c->sendRaw(std::string(chunk.size() - 1, ' ')));
    held.push_back(std::move(c));
  }
  // Give the server time to take in what was sent.
  std::this_thread::sleep_for(300ms);
  long busy = residentKiB(f.server.pid);
  EXPECT_LT(busy - idle, 64 << 10) << "KiB held by 12 bodies of 60 MiB, all but one byte sent";
  for (auto& c : held) {
    ASSERT_TRUE(c->sendRaw(" "));
    auto r = c->read();
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, refusal);
  }

  // Expect: 100-continue from another device: refused at once, closed.
  Conn e;
  ASSERT_TRUE(e.open(p, other));
  e.sendRaw("POST /state HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n");
  auto r = e.read();
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, refusal);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(drainUntilEnd(e, 10s), End::eof);

  // The laptop's own large state is still taken whole and served.
  std::string large = "\"" + std::string(60 << 20, 'a') + "\"";
  EXPECT_EQ(request(p, req("POST", "/state", large)).status, 204);
  auto back = request(p, req("GET", "/state?v=0"));
  EXPECT_EQ(back.body.size(), large.size() + 15);
  EXPECT_EQ(back.body.substr(0, 9 + 100), "{\"data\":" + large.substr(0, 101));
  EXPECT_EQ(request(p, req("GET", "/state?v=1"), other).status, 204);
}

TEST(Bodies, ChunkedBodiesAreDecodedUnderTheLimit) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  auto poll = [&] { return request(p, req("GET", "/state")).body; };

  // Stored exactly as decoded, with chunk extensions and trailers, and the
  // connection serves on.
  Conn c;
  ASSERT_TRUE(c.open(p));
  c.sendRaw(chunkedPost("/state", "3;x=y\r\n[1,\r\nA\r\n2,3,4,5,6]\r\n0\r\nTrailer: t\r\n\r\n") +
            req("GET", "/state?v=0"));
  EXPECT_EQ(c.read().status, 204);
  EXPECT_EQ(c.read().body, "{\"data\":[1,2,3,4,5,6],\"v\":1}") << "kept alive after the chunked post";
  c.sendRaw(chunkedPost("/media", "5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n\r\n") + req("GET", "/media"));
  EXPECT_EQ(c.read().status, 204);
  EXPECT_EQ(c.read().body, "{\"a\":1}");
  c.sendRaw(chunkedPost("/backup?why=chunks", "4\r\nnot \r\n4\r\njson\r\n0\r\n\r\n"));
  auto saved = c.read();
  ASSERT_EQ(saved.status, 200) << saved.body;
  size_t at = saved.body.find("\"f\":\"");
  ASSERT_NE(at, std::string::npos);
  std::string name = saved.body.substr(at + 5, saved.body.find('"', at + 5) - at - 5);
  c.sendRaw(req("GET", "/backup?f=" + name));
  EXPECT_EQ(c.read().body, "not json");

  // Another device's chunked body is read past and refused.
  Conn o;
  ASSERT_TRUE(o.open(p, other));
  o.sendRaw(chunkedPost("/state", "2\r\n[]\r\n0\r\n\r\n") + req("GET", "/state?v=1"));
  EXPECT_EQ(o.read().body, refusal);
  EXPECT_EQ(o.read().status, 204);

  // Codings that are not chunked alone, and bodies too large, end the
  // connection without a change.
  struct Bad {
    std::string what, raw;
    int status;
  } bad[] = {
      {"gzip, then chunked",
       "POST /state HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\n[]\r\n0\r\n\r\n", 400},
      {"chunked and a length", chunkedPost("/state", "2\r\n[]\r\n0\r\n\r\n", "Content-Length: 2\r\n"), 400},
      {"chunked twice", chunkedPost("/state", "2\r\n[]\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n"), 400},
      {"one chunk over the limit", chunkedPost("/state", "4000001\r\n[[[["), 413},
      {"a chunk size that is no number", chunkedPost("/state", "zz\r\n[]\r\n0\r\n\r\n"), 400},
  };
  for (const auto& b : bad) {
    Conn conn;
    ASSERT_TRUE(conn.open(p));
    conn.sendRaw(b.raw);
    auto r = conn.read();
    EXPECT_EQ(r.status, b.status) << b.what;
    EXPECT_EQ(r.header("Connection"), "close") << b.what;
    EXPECT_EQ(drainUntilEnd(conn, 10s), End::eof) << b.what;
  }
  // Chunks that add up to more than the limit are refused as they pass it.
  Conn many;
  ASSERT_TRUE(many.open(p));
  many.sendRaw(chunkedPost("/media", ""));
  const std::string chunk = "1000000\r\n" + std::string(16 << 20, ' ') + "\r\n";
  for (int i = 0; i < 4; i++) ASSERT_TRUE(many.sendRaw(chunk));
  many.sendRaw("1\r\n");
  EXPECT_EQ(many.read().status, 413);
  EXPECT_EQ(poll(), "{\"data\":[1,2,3,4,5,6],\"v\":1}");
  EXPECT_EQ(request(p, req("GET", "/media")).body, "{\"a\":1}");
}

// ---------------------------------------------------------------- the operator test's headers

TEST(Headers, TwoHostsOrOriginsAndTheAbsoluteFormsAuthority) {
  Fixture f;
  ASSERT_TRUE(f.start());
  std::string p = std::to_string(f.server.port);
  struct Case {
    std::string what, raw;
    int status;
  } cases[] = {
      {"two Host headers",
       "POST /state HTTP/1.1\r\nHost: evil.example\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"two Origin headers",
       "POST /state HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\nOrigin: http://localhost:" + p +
           "\r\nContent-Length: 2\r\n\r\n{}",
       400},
      {"two Host headers on a GET", "GET /state HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"another site's authority, a loopback Host",
       "POST http://other.example:" + p + "/state HTTP/1.1\r\nHost: localhost:" + p + "\r\nContent-Length: 2\r\n\r\n{}",
       403},
      {"another site's authority reading the backups",
       "GET http://other.example/backups HTTP/1.1\r\nHost: localhost\r\n\r\n", 403},
      {"the laptop's own authority, another Host",
       "POST http://localhost:" + p + "/state HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 2\r\n\r\n{}", 204},
  };
  for (const auto& c : cases) {
    auto r = request(f.server.port, c.raw);
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  EXPECT_EQ(request(f.server.port, req("GET", "/state")).body, "{\"data\":{},\"v\":1}");
}

// ---------------------------------------------------------------- stalled and idle connections

TEST(Timeouts, StalledAndIdleConnectionsEnd) {
  ShortFixture f;
  ASSERT_TRUE(f.startShort());
  int p = f.server.port;

  // A state that a reader with a tiny window never takes in, larger than
  // what the system's socket buffers take in on their own.
  const size_t size = 16 << 20;
  ASSERT_EQ(request(p, req("POST", "/state", "\"" + std::string(size, 's') + "\"")).status, 204);
  Conn stuck;
  ASSERT_TRUE(openUnread(stuck, p, "127.0.0.1"));
  stuck.sendRaw(req("GET", "/state?v=0"));

  Conn halfHeader, halfBody, idle, quiet;
  ASSERT_TRUE(halfHeader.open(p, other));
  halfHeader.sendRaw("GET /state?v=0 HTTP/1.1\r\nHost: x\r\n");
  ASSERT_TRUE(halfBody.open(p, other));
  halfBody.sendRaw("POST /state HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n[1,");
  ASSERT_TRUE(idle.open(p, other));
  idle.sendRaw(req("GET", "/state?v=1"));
  EXPECT_EQ(idle.read().status, 204);
  ASSERT_TRUE(quiet.open(p, other));  // a connection that never sends

  // Past the 1 s time-outs, before the 2.5 s idle time.
  std::this_thread::sleep_for(1700ms);
  EXPECT_TRUE(endedNow(halfHeader)) << "half a header";
  EXPECT_TRUE(endedNow(halfBody)) << "half a body";
  EXPECT_FALSE(endedNow(idle)) << "an idle kept-alive connection before its time";
  EXPECT_FALSE(endedNow(quiet)) << "a fresh connection before the idle time";
  size_t got = 0;
  EXPECT_NE(drainUntilEnd(stuck, 10s, &got), End::open) << "an answer never read";
  EXPECT_LT(got, size) << "the answer was not written whole";

  EXPECT_NE(drainUntilEnd(idle, 10s), End::open) << "an idle kept-alive connection";
  EXPECT_NE(drainUntilEnd(quiet, 10s), End::open) << "a connection that never sent";
  EXPECT_EQ(request(p, req("GET", "/state?v=1"), other).status, 204) << "the server serves on";
}

// At the real time-outs, a device's poll of a large state that it never
// reads: the server's end closes once the answer has not moved for the
// write time, and soon after, whether or not the device ever reads again.
TEST(Timeouts, AnswerADeviceNeverReadsEndsAfterTheWriteTime) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  const size_t size = 8 << 20;
  ASSERT_EQ(request(p, req("POST", "/state", "\"" + std::string(size, 's') + "\"")).status, 204);
  Conn stuck;
  ASSERT_TRUE(openUnread(stuck, p, other));
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(stuck.sendRaw(req("GET", "/state")));
  // The write time (30 s) and a sweep (1 s) after the answer's last byte
  // moved, which is within moments of the request; and a margin.
  auto waited = 0ms;
  int state;
  while ((state = serverEndState(p, stuck)) == 1 && waited < 62s) {
    std::this_thread::sleep_for(250ms);
    waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  }
  EXPECT_GE(waited, 30s) << "ended before the write time, in state " << state;
  EXPECT_NE(state, 1) << "still open " << waited.count() << " ms after the request";
  size_t got = 0;
  EXPECT_NE(drainUntilEnd(stuck, 10s, &got), End::open) << "the answer, once read";
  EXPECT_LT(got, size) << "the answer was not written whole";
  EXPECT_EQ(request(p, req("GET", "/state?v=1"), other).status, 204) << "the server serves on";
}

TEST(Connections, AnotherDeviceHoldsAtMost32) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 32; i++) {
    auto c = std::make_unique<Conn>();
    ASSERT_TRUE(c->open(p, other));
    c->sendRaw(req("GET", "/state?v=0"));
    ASSERT_EQ(c->read().status, 204) << "connection " << i + 1;
    held.push_back(std::move(c));
  }
  Conn extra;
  ASSERT_TRUE(extra.open(p, other));
  extra.sendRaw(req("GET", "/state?v=0"));
  EXPECT_FALSE(extra.read(5s).ok) << "the 33rd connection is closed at once";

  // Other hosts and the laptop are counted apart, the laptop not at all.
  EXPECT_EQ(request(p, req("GET", "/state?v=0"), "127.0.0.3").status, 204);
  std::vector<std::unique_ptr<Conn>> laptop;
  for (int i = 0; i < 40; i++) {
    auto c = std::make_unique<Conn>();
    ASSERT_TRUE(c->open(p));
    c->sendRaw(req("GET", "/state?v=0"));
    ASSERT_EQ(c->read().status, 204) << "laptop connection " << i + 1;
    laptop.push_back(std::move(c));
  }
  // A closed connection gives its slot back.
  held.pop_back();
  bool again = false;
  for (int i = 0; i < 50 && !again; i++) {
    std::this_thread::sleep_for(20ms);
    again = request(p, req("GET", "/state?v=0"), other).status == 204;
  }
  EXPECT_TRUE(again);
}

// ---------------------------------------------------------------- memory follows the work

TEST(Memory, KeptAliveConnectionsGiveLargeAnswersBack) {
  Fixture f;
  // The sanitizer's quarantine would hold every freed answer.
  std::string log = "log_path=" + (f.root.path / "sanitizer").string();
  // The allocator keeps a bounded reserve per worker thread whatever the
  // number of connections: with two workers, where the machine allows,
  // polls on fresh connections settle it before the count.
  std::map<std::string, std::string> env{{"ASAN_OPTIONS", log + ":abort_on_error=1:quarantine_size_mb=0"}};
  if (std::string two = pinnedTo(2); !two.empty()) env["KALVORI_PREFIX"] = two;
  ASSERT_TRUE(f.start({"0"}, env));
  int p = f.server.port;
  std::string doc = "\"" + std::string(1 << 20, 'm') + "\"";
  ASSERT_EQ(request(p, req("POST", "/state", doc)).status, 204);
  for (int i = 0; i < 64; i++) ASSERT_EQ(request(p, req("GET", "/state?v=0")).status, 200);
  long idle = residentKiB(f.server.pid);
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < 200; i++) {
    auto c = std::make_unique<Conn>();
    ASSERT_TRUE(c->open(p));
    c->sendRaw(req("GET", "/state?v=0"));
    auto r = c->read();
    ASSERT_EQ(r.body.size(), doc.size() + 15) << i;
    conns.push_back(std::move(c));
  }
  std::this_thread::sleep_for(200ms);
  long after = residentKiB(f.server.pid);
  EXPECT_LT(after - idle, 8 << 10) << "KiB held by 200 idle connections after 1 MiB answers";
}
