/*
 * Exercises the platform layer against the real system: files, environment, clock, network
 * interfaces and sockets, with no mocks. The helpers hide what differs between Windows and POSIX,
 * so the test bodies are nearly the same on both. File work stays in a scratch folder that its
 * destructor removes, while the home variable belongs to the whole process and is put back by
 * hand. Paths cross between UTF-8 text and the system's form through textPath and pathText, which
 * is why the names are Greek.
 */
#include "platform.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <ctime>
#include <random>

namespace fs = std::filesystem;

namespace {

// The random number in the name keeps runs at the same time out of each other's folder.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("kalvori-platform-" + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test program.
    fs::remove_all(path, ec);
  }
};

// The home folder's variable, read and set as the system holds it.
#ifdef _WIN32
bool getHome(std::string& v) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", buf, 1024);
  // Zero covers both unset and empty; 1024 or more is the size needed when the value does not fit.
  if (n == 0 || n >= 1024) return false;
  v = pathText(fs::path(std::wstring(buf, n)));
  return true;
}
// A null value deletes the variable, as unsetenv does in the other branch.
void setHome(const char* v) { SetEnvironmentVariableW(L"USERPROFILE", v ? textPath(v).wstring().c_str() : nullptr); }
#else
bool getHome(std::string& v) {
  const char* h = getenv("HOME");
  if (h) v = h;
  return h != nullptr;
}
void setHome(const char* v) {
  if (v)
    setenv("HOME", v, 1);
  else
    unsetenv("HOME");
}
#endif

}  // namespace

TEST(Platform, FilesWithGreekNames) {
  ScratchDir d;
  const std::string greek = "Καλβόρι - αντίγραφα";
  EXPECT_EQ(pathText(textPath(greek)), greek);
  fs::path dir = d.path / textPath(greek);
  fs::create_directory(dir);

  std::string err, got;
  fs::path tmp = dir / textPath(".tmp-αρχείο.json"), final = dir / textPath("αρχείο.json");
  ASSERT_TRUE(writeFileSynced(final, "old", err)) << err;
  // The explicit length keeps the NUL and the x after it: 6 bytes up to the quote, 2 for β, 2 for
  // the quote and brace, then CR, LF, NUL and x make 14.
  std::string body = std::string("{\"a\":\"β\"}\r\n\0x", 14);
  ASSERT_TRUE(writeFileSynced(tmp, body, err)) << err;
  ASSERT_TRUE(replaceFile(tmp, final, err)) << err;
  EXPECT_FALSE(fs::exists(tmp));
  ASSERT_TRUE(readFile(final, got));
  EXPECT_EQ(got, body) << "bytes as written, no line-end translation";

  // Writing over an existing file truncates it.
  ASSERT_TRUE(writeFileSynced(final, "", err)) << err;
  // The old content shows that reading an empty file clears the output rather than leaving it
  // alone.
  got = "x";
  ASSERT_TRUE(readFile(final, got));
  EXPECT_EQ(got, "");

  EXPECT_FALSE(readFile(dir, got)) << "a folder";
  EXPECT_FALSE(readFile(dir / "missing", got));

  // Failures name the call and the path in UTF-8.
  fs::path nowhere = dir / textPath("λείπει") / "x.json";
  // The parent folder does not exist, so the file cannot be created.
  err.clear();
  EXPECT_FALSE(writeFileSynced(nowhere, "x", err));
  EXPECT_NE(err.find(pathText(nowhere)), std::string::npos) << err;
  err.clear();
  EXPECT_FALSE(replaceFile(dir / "missing", final, err));
  EXPECT_NE(err.find(pathText(final)), std::string::npos) << err;
  ASSERT_TRUE(readFile(final, got)) << "left as it was";
}

TEST(Platform, ExecutableHomeAndClock) {
  fs::path exe;
  ASSERT_TRUE(exePath(exe));
  EXPECT_TRUE(exe.is_absolute()) << pathText(exe);
  EXPECT_TRUE(fs::is_regular_file(exe)) << pathText(exe);
  EXPECT_EQ(exe.stem(), "kalvori_tests");

  std::string saved;
  bool had = getHome(saved);
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {{nullptr, false}, {"", false}, {"Καλβόρι home", true}};
  for (const auto& c : cases) {
    setHome(c.value);
    fs::path home;
    EXPECT_EQ(homeDir(home), c.ok) << (c.value ? c.value : "(unset)");
    if (c.ok) EXPECT_EQ(pathText(home), c.value);
  }
  // Later tests share this process's environment, so the variable goes back to its value, or to
  // unset.
  setHome(had ? saved.c_str() : nullptr);

  LocalTime t;
  ASSERT_TRUE(localNow(t));
  time_t now = time(nullptr);
  // Copied because localtime returns a pointer to storage that later calls may overwrite.
  struct tm lt = *localtime(&now);
  EXPECT_EQ(t.year, lt.tm_year + 1900);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  // The same wall clock as the C library's, give or take a minute's turn
  // (whose time zone rules differ from the system's when TZ is set).
  if (!getenv("TZ")) {
    // Across midnight, 23:59 against 00:00 gives 1439 - 0 = 1439, which is 24 * 60 - 1.
    int d = std::abs((t.hour * 60 + t.minute) - (lt.tm_hour * 60 + lt.tm_min));
    EXPECT_TRUE(d <= 1 || d == 24 * 60 - 1) << t.hour << ":" << t.minute;
  }
  // 60 leaves room for a leap second.
  EXPECT_LE(t.second, 60);
}

TEST(Platform, AddressesAreWellFormed) {
  std::vector<IfAddr> addrs;
  ASSERT_TRUE(interfaceAddrs(addrs));
  bool loopback = false;
  for (const auto& a : addrs) {
    ASSERT_TRUE(a.ip.size() == 4 || a.ip.size() == 16) << a.ip.size();
    if (a.ip.size() == 4 && a.unicast && a.ip[0] == 127) loopback = true;
  }
  EXPECT_TRUE(loopback) << "the loopback address is listed as unicast";
}

TEST(Platform, TcpKeepAliveOnAnAcceptedSocket) {
#ifdef _WIN32
  WSADATA d;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
  using Sock = SOCKET;
  auto closeSock = [](Sock s) { closesocket(s); };
#else
  using Sock = int;
  auto closeSock = [](Sock s) { close(s); };
#endif
  Sock l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 1), 0);
  // The port was left at zero, so bind picked a free one; this reads it back into the address that
  // connect uses.
  ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  Sock c = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The connection already waits in the listen queue, so one thread can connect first and accept
  // afterwards.
  Sock s = accept(l, nullptr, nullptr);

  EXPECT_TRUE(tcpKeepAlive(uint64_t(s), 60, 10, 3));
  auto option = [&](int level, int name) {
    int v = -1;
    socklen_t n = sizeof v;
    getsockopt(s, level, name, reinterpret_cast<char*>(&v), &n);
    return v;
  };
  // Compared with zero because some systems report a set flag as a nonzero value other than 1.
  EXPECT_NE(option(SOL_SOCKET, SO_KEEPALIVE), 0);
#ifndef _WIN32
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
#endif
  for (Sock x : {s, c, l}) closeSock(x);
}
