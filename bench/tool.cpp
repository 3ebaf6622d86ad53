// Small helpers for bench/drive.mjs, all to 127.0.0.1 only:
//   state BYTES pretty|compact   a generated game state on stdout
//   media BYTES                  a generated picture document on stdout
//   freeport                     a port that was free on 127.0.0.1 just now
//   polls PORT N PATH            N GETs of PATH, one after another on one connection
//   idle PORT N PATH SECONDS     N connections that send one GET each, then idle;
//                                prints "ready" once all are answered, ends on
//                                end of stdin or after SECONDS
//   post PORT PATH FILE RATE SECONDS
//                                POSTs of FILE, RATE per second on one connection
// Any answer other than 2xx, or a connection that fails, ends it with status 1.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gamestate.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ends the process instead of returning, so callers need no error path and leave their open
// descriptors to the system.
[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "kalvori_benchtool: %s\n", what.c_str());
  exit(1);
}

// Port and address go in network byte order. Port 0 is allowed and lets the kernel choose at bind,
// which freeport uses.
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Returns a connected, blocking socket that the caller must close; failures end the process, so
// the result needs no check.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die(std::string("socket: ") + strerror(errno));
  sockaddr_in a = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die(std::string("connect: ") + strerror(errno));
  int one = 1;
  // Otherwise Nagle's algorithm could hold back the tail of a request until earlier data is
  // acknowledged, and that wait would be measured too.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void writeAll(int fd, const std::string& s) {
  size_t off = 0;
  // write may take only part of the text, so `off` advances by what was accepted and the rest goes
  // in the next round.
  while (off < s.size()) {
    ssize_t w = write(fd, s.data() + off, s.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) die(std::string("write: ") + strerror(errno));
    off += size_t(w);
  }
}

// Reads one answer from a blocking socket; returns its status. Bytes past
// it stay in `buf`.
int readAnswer(int fd, std::string& buf) {
  size_t end;
  char chunk[65536];
  // The search runs before any read, because `buf` may already hold the next answer from an
  // earlier call.
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    ssize_t r = read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) die("connection closed before an answer");
    buf.append(chunk, size_t(r));
  }
  if (buf.compare(0, 9, "HTTP/1.1 ") != 0 && buf.compare(0, 9, "HTTP/1.0 ") != 0) die("not an HTTP answer");
  // The status follows the nine characters checked above: "HTTP/1.1 200 OK" gives 200.
  int status = atoi(buf.c_str() + 9);
  size_t length = 0;
  std::string head = buf.substr(0, end);
  // Header names are case-insensitive, so the copy is lowered before the search; `buf` itself
  // stays as received.
  for (char& c : head) c = char(tolower(static_cast<unsigned char>(c)));
  // The leading line break ties the match to the start of a header line. The pattern is 17
  // characters long, hence the offset below. Without this header the body counts as empty.
  size_t at = head.find("\r\ncontent-length:");
  if (at != std::string::npos) length = size_t(strtoull(head.c_str() + at + 17, nullptr, 10));
  // With the blank line found at 60 and a length of 20, the answer ends at 60 + 4 + 20 = 84.
  size_t total = end + 4 + length;
  while (buf.size() < total) {
    ssize_t r = read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) die("connection closed inside an answer");
    buf.append(chunk, size_t(r));
  }
  buf.erase(0, total);
  return status;
}

// No Connection header is sent, since HTTP/1.1 keeps connections open by default, which the
// repeated and idle requests depend on.
std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

int polls(int port, long n, const std::string& path) {
  int fd = connectTo(port);
  std::string req = get(path), buf;
  for (long i = 0; i < n; i++) {
    writeAll(fd, req);
    int status = readAnswer(fd, buf);
    if (status < 200 || status > 299) die("poll answered " + std::to_string(status));
  }
  close(fd);
  return 0;
}

// `rate` must be above zero. The file is read and the request assembled once, before the clock
// starts, so the loop only sends and waits.
int post(int port, const std::string& path, const std::string& file, double rate, double seconds) {
  std::ifstream in(file, std::ios::binary);
  if (!in) die("cannot read " + file);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string body = ss.str();
  std::string req = "POST " + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  int fd = connectTo(port);
  std::string buf;
  auto start = Clock::now();
  auto period = std::chrono::duration<double>(1.0 / rate);
  long sent = 0;
  // Checked only before a send, so a post begun in time is still completed and counted.
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    writeAll(fd, req);
    int status = readAnswer(fd, buf);
    if (status < 200 || status > 299) die("post answered " + std::to_string(status));
    sent++;
    // Waits for a point counted from the start, not from the last answer, so delays do not add up.
    // At 4 per second the third post is followed by a wait until 0.75 s; if that has passed, the
    // next goes out at once.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * double(sent)));
  }
  close(fd);
  printf("%ld\n", sent);
  return 0;
}

// Progress of one idle connection: `sent` counts the request bytes written, and `in` gathers the
// answer until it is whole.
struct Conn {
  int fd = -1;
  size_t sent = 0;
  std::string in;
  bool answered = false;
};

// Whether `in` holds one whole answer; its status in `status`.
bool wholeAnswer(const std::string& in, int& status) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  // A status line too short to hold a code yields 0, which the caller's 2xx check rejects.
  status = in.size() > 12 ? atoi(in.c_str() + 9) : 0;
  std::string head = in.substr(0, end);
  for (char& c : head) c = char(tolower(static_cast<unsigned char>(c)));
  size_t at = head.find("\r\ncontent-length:");
  size_t length = at == std::string::npos ? 0 : size_t(strtoull(head.c_str() + at + 17, nullptr, 10));
  return in.size() >= end + 4 + length;
}

int idle(int port, long n, const std::string& path, double seconds) {
  rlimit rl;
  // Each connection takes a descriptor, so the soft limit is raised to the hard one, which needs
  // no privilege.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  const std::string req = get(path);
  const long inFlight = 256;  // connections opened but not answered yet, at most
  std::vector<Conn> conns(static_cast<size_t>(n));
  int ep = epoll_create1(EPOLL_CLOEXEC);
  long opened = 0, done = 0;
  // One deadline covers both opening and idling, so time spent connecting shortens the idle phase.
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  sockaddr_in a = loopback(port);
  while (done < n) {
    // Tops up after each batch of answers, which bounds the burst of pending connections the
    // server sees at once.
    while (opened < n && opened - done < inFlight) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) die(std::string("socket: ") + strerror(errno) + " after " + std::to_string(opened));
      // A non-blocking connect normally reports EINPROGRESS; its completion shows up later as
      // EPOLLOUT.
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
        die(std::string("connect: ") + strerror(errno));
      conns[size_t(opened)].fd = fd;
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLOUT;
      // The tag is the index into `conns`, which leads an event back to its connection.
      ev.data.u64 = uint64_t(opened);
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
      opened++;
    }
    if (Clock::now() > deadline) die("not all connections answered in time: " + std::to_string(done));
    epoll_event evs[256];
    // The 100 ms timeout brings the loop back to the deadline check even when no socket has news.
    int k = epoll_wait(ep, evs, 256, 100);
    for (int i = 0; i < k; i++) {
      Conn& c = conns[evs[i].data.u64];
      if (c.answered) continue;
      if (evs[i].events & (EPOLLERR | EPOLLHUP)) die("a connection failed");
      if ((evs[i].events & EPOLLOUT) && c.sent < req.size()) {
        ssize_t w = write(c.fd, req.data() + c.sent, req.size() - c.sent);
        if (w > 0) c.sent += size_t(w);
        // Once the request is out, EPOLLOUT is dropped. Epoll is level-triggered here, so a
        // writable socket would otherwise wake every wait.
        if (c.sent == req.size()) {
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.u64 = evs[i].data.u64;
          epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        }
      }
      if (evs[i].events & EPOLLIN) {
        char chunk[4096];
        ssize_t r = read(c.fd, chunk, sizeof chunk);
        if (r == 0) die("a connection was closed");
        if (r > 0) c.in.append(chunk, size_t(r));
        int status;
        if (wholeAnswer(c.in, status)) {
          if (status < 200 || status > 299) die("answered " + std::to_string(status));
          c.answered = true;
          // Swapping with an empty string releases the buffer, whereas clear() would keep its
          // capacity for each idle connection.
          std::string().swap(c.in);
          // Only the watching ends; the descriptor stays open, as the connection is meant to idle.
          epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
          done++;
        }
      }
    }
  }
  printf("ready %ld\n", n);
  // A piped stdout is block-buffered, so without the flush a waiting reader would not see the line
  // until exit.
  fflush(stdout);
  // Idle until told to stop (end of stdin) or the time is up.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{0, POLLIN, 0};
    // Waits at most a second at a time, which also keeps the value within int. End of input counts
    // as readable, and read then returns 0; bytes that do arrive are dropped.
    int r = poll(&p, 1, int(std::min<long long>(left, 1000)));
    if (r > 0) {
      char c;
      if (read(0, &c, 1) <= 0) break;
    }
  }
  for (auto& c : conns) close(c.fd);
  return 0;
}

// Binds to port 0 and asks the kernel which port it assigned. The socket is closed before
// returning, so nothing reserves the port afterwards.
int freeport() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    die(std::string("bind: ") + strerror(errno));
  printf("%d\n", ntohs(a.sin_port));
  close(fd);
  return 0;
}

// Exits through die, so main never runs on past its last call.
void usage() {
  die("usage: state BYTES pretty|compact | media BYTES | freeport | polls PORT N PATH | "
      "idle PORT N PATH SECONDS | post PORT PATH FILE RATE SECONDS");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) usage();
  const std::string& cmd = a[0];
  if (cmd == "state" && a.size() == 3) {
    // Any word other than "pretty" selects the compact form.
    bool pretty = a[2] == "pretty";
    std::string s = gen::gameState(gen::scaleFor(size_t(atol(a[1].c_str())), pretty), pretty);
    // Written by length and without a trailing newline, so stdout carries exactly the document's
    // bytes.
    fwrite(s.data(), 1, s.size(), stdout);
    return 0;
  }
  if (cmd == "media" && a.size() == 2) {
    std::string s = gen::mediaDoc(size_t(atol(a[1].c_str())));
    fwrite(s.data(), 1, s.size(), stdout);
    return 0;
  }
  // The argument count must match exactly; a known command with too few or too many falls through
  // to usage().
  if (cmd == "freeport" && a.size() == 1) return freeport();
  if (cmd == "polls" && a.size() == 4) return polls(atoi(a[1].c_str()), atol(a[2].c_str()), a[3]);
  if (cmd == "idle" && a.size() == 5) return idle(atoi(a[1].c_str()), atol(a[2].c_str()), a[3], atof(a[4].c_str()));
  if (cmd == "post" && a.size() == 6)
    return post(atoi(a[1].c_str()), a[2], a[3], atof(a[4].c_str()), atof(a[5].c_str()));
  usage();
}
