// The request path: raw bytes of one connection in, the server's answers
// out, every one of them well-formed HTTP/1.1 with exact framing, and the
// connection ended once the client has sent everything. The server runs in
// this process on a loopback port; the first byte chooses the sender: even
// for the laptop (127.0.0.1), odd for another device (127.0.0.2).
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "backup.h"
#include "engine.h"
#include "http.h"
#include "relay.h"

namespace fs = std::filesystem;

static void fail(const char* what, const std::string& got) {
  fprintf(stderr, "request path: %s\n--- received:\n%s\n---\n", what, got.substr(0, 2000).c_str());
  abort();
}

static bool token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c <= ' ' || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) return false;
  return true;
}

// Checks that got is a sequence of whole answers and nothing else.
static void checkAnswers(std::string_view got, const std::string& all) {
  bool closed = false;
  while (!got.empty()) {
    if (closed) fail("bytes after an answer that said Connection: close", all);
    size_t headEnd = got.find("\r\n\r\n");
    if (headEnd == got.npos) fail("an answer's head does not end", all);
    std::string_view head = got.substr(0, headEnd + 2);
    got.remove_prefix(headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    std::string_view status = head.substr(0, lineEnd);
    if (status.size() < 13 || status.substr(0, 9) != "HTTP/1.1 " || status[12] != ' ')
      fail("malformed status line", all);
    int code = 0;
    for (int i = 9; i < 12; i++) {
      if (status[i] < '0' || status[i] > '9') fail("status is not three digits", all);
      code = code * 10 + (status[i] - '0');
    }
    if (code < 100 || code > 599) fail("status out of range", all);
    bool hasLength = false;
    uint64_t length = 0;
    for (size_t at = lineEnd + 2; at < head.size();) {
      size_t e = head.find("\r\n", at);
      std::string_view line = head.substr(at, e - at);
      at = e + 2;
      size_t colon = line.find(':');
      if (colon == line.npos || !token(line.substr(0, colon))) fail("malformed header line", all);
      std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
      if (value.empty() || value[0] != ' ') fail("header value without its space", all);
      value.remove_prefix(1);
      for (char c : value)
        if (c == '\r' || c == '\n' || c == 0) fail("control byte in a header value", all);
      auto is = [&](std::string_view want) {
        if (name.size() != want.size()) return false;
        for (size_t i = 0; i < want.size(); i++)
          if (std::tolower(static_cast<unsigned char>(name[i])) != want[i]) return false;
        return true;
      };
      if (is("content-length")) {
        if (hasLength) fail("two Content-Length headers", all);
        hasLength = true;
        if (value.empty() || value.size() > 19) fail("bad Content-Length", all);
        for (char c : value) {
          if (c < '0' || c > '9') fail("bad Content-Length", all);
          length = length * 10 + uint64_t(c - '0');
        }
      }
      if (is("connection") && value == "close") closed = true;
      if (is("transfer-encoding")) fail("an answer in chunks", all);
    }
    if (code == 204 || code < 200) {
      if (hasLength) fail("Content-Length on an answer without a body", all);
      continue;
    }
    if (!hasLength) fail("an answer without Content-Length", all);
    if (got.size() < length) fail("an answer's body is cut short", all);
    got.remove_prefix(size_t(length));
  }
}

static int serverPort() {
  static const int p = [] {
    // Backups are flushed to the disk; in memory that costs nothing.
    std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/kalvori-fuzz-XXXXXX" : "/tmp/kalvori-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    baseDir = tmpl;
    bkDir = baseDir / "backups";
    for (const char* name : {"kalvori.html", "screen.html", "icon.png"}) std::ofstream(baseDir / name) << name;
    relayStart();
    port = 0;
    if (!openListener()) abort();
    std::thread(serve).detach();
    // The server never stops: at exit its threads would run on into the
    // destruction of its values, so the process ends here instead. Every
    // failure has ended it before, with its own status.
    std::atexit([] { std::_Exit(0); });
    return int(port);
  }();
  return p;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int p = serverPort();
  if (size == 0) return 0;
  bool laptop = (data[0] & 1) == 0;
  std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);

  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(laptop ? 0x7f000001 : 0x7f000002);
  to.sin_addr.s_addr = htonl(0x7f000001);
  to.sin_port = htons(uint16_t(p));
  // Thousands of connections a minute leave their ports waiting out the
  // close: the port is chosen at connect, where the kernel knows the
  // destination, and a connect that finds none free is tried again.
  int fd = -1;
  for (int attempt = 0; fd < 0; attempt++) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
      break;
    int err = errno;
    close(fd);
    fd = -1;
    if (attempt == 50) fail(("no connection to the server: " + std::string(strerror(err))).c_str(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The input is small enough for the socket's buffer: sent whole, then
  // the end of the stream, so the server must answer and close by itself.
  for (size_t off = 0; off < raw.size();) {
    ssize_t n = send(fd, raw.data() + off, raw.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse and close early
    off += size_t(n);
  }
  shutdown(fd, SHUT_WR);

  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) fail("the connection did not end", got);
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, int(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  close(fd);
  checkAnswers(got, got);
  return 0;
}
