/*
 * Implements the platform interface with POSIX calls, and answers with "unknown" or "failed" for
 * the firewall and settings parts. Failures come back as return values, some with a text in err,
 * and reads and writes interrupted by a signal are taken up again. To replace a file durably,
 * callers use writeFileSynced on another name and then replaceFile: the contents must be on the
 * disk before the rename makes them visible.
 */
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>

extern char** environ;

void platformInit() {
  // A closed peer must not kill the process through SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Every screen holds a connection: allow as many as the hard limit.
  rlimit rl;
  // A process may raise its soft limit up to the hard one without privileges. If that fails, the
  // old limit stays and the server runs on with fewer possible connections.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

void consoleWrite(const std::string& utf8) {
  const char* p = utf8.data();
  size_t n = utf8.size();
  while (n > 0) {
    // write may take only part of the text, so the loop goes on from where it stopped.
    ssize_t w = write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

int consoleReadChar() {
  // Unsigned, so that byte 0xFF comes back as 255 and is not mistaken for the -1 of the end.
  unsigned char c;
  for (;;) {
    ssize_t r = read(0, &c, 1);
    if (r == 1) return c;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

bool exePath(std::filesystem::path& out) {
  std::error_code ec;
  // The link exists on Linux; where there is no such path, ec is set and the answer is false, with
  // out untouched.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return false;
  out = p;
  return true;
}

bool homeDir(std::filesystem::path& out) {
  const char* h = getenv("HOME");
  if (!h || !*h) return false;
  out = h;
  return true;
}

void openBrowser(const std::string& url) {
#ifdef __APPLE__
  const char* prog = "open";
#else
  const char* prog = "xdg-open";
#endif
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return;
  // Whatever the opener prints must not mix with our console texts.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // argv wants writable characters, hence the copy. The URL goes as one argument and no shell
  // reads it, so an & in it stays plain text.
  std::string u = url;
  char* argv[] = {const_cast<char*>(prog), u.data(), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, prog, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The caller is a task of its own, so reaping here keeps no zombie
  // around without holding up the server.
  if (rc == 0) waitpid(pid, nullptr, 0);
}

bool readFile(const std::filesystem::path& p, std::string& out) {
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Opening a folder for reading succeeds, so it has to be refused here.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  out.clear();
  // Only saves reallocations: the loop reads to the end of the file, also when the size has
  // changed since.
  if (S_ISREG(st.st_mode)) out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // On a read error out keeps what was read so far, so callers must not use it after false.
      close(fd);
      return false;
    }
    if (r == 0) break;
    out.append(buf, size_t(r));
  }
  close(fd);
  return true;
}

bool fileStatus(const std::filesystem::path& p, uint64_t& size, int64_t& mtimeMs) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  size = uint64_t(st.st_size);
#ifdef __APPLE__
  const timespec& t = st.st_mtimespec;
#else
  const timespec& t = st.st_mtim;
#endif
  // Whole milliseconds, the rest cut off: 5 s and 123456789 ns give 5000 + 123 = 5123.
  mtimeMs = int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  return true;
}

bool writeFileSynced(const std::filesystem::path& p, const std::string& data, std::string& err) {
  // O_TRUNC empties an existing file at once, so a later failure leaves it incomplete; its old
  // contents do not come back.
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = "open(" + p.string() + "): " + strerror(errno);
    return false;
  }
  const char* q = data.data();
  size_t n = data.size();
  while (n > 0) {
    ssize_t w = write(fd, q, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of 0 bytes sets no errno, so a full disk is reported for it. The text is made
      // before close, which may change errno.
      err = "write(" + p.string() + "): " + strerror(w < 0 ? errno : ENOSPC);
      close(fd);
      return false;
    }
    q += w;
    n -= size_t(w);
  }
  // write hands the data to the system's cache; only fsync waits for the disk.
  if (fsync(fd) != 0) {
    err = "fsync(" + p.string() + "): " + strerror(errno);
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    err = "close(" + p.string() + "): " + strerror(errno);
    return false;
  }
  return true;
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& err) {
  // Atomic within one file system; across two of them rename fails, and both files stay as they
  // were.
  if (rename(from.c_str(), to.c_str()) != 0) {
    err = "rename(" + to.string() + "): " + strerror(errno);
    return false;
  }
  // Make the new name itself durable.
  int dfd = open(to.parent_path().empty() ? "." : to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the rename has already taken effect, so a failure here is not reported.
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

bool localNow(LocalTime& t) {
  time_t now = time(nullptr);
  struct tm tm;
  // localtime_r fills the caller's own tm, so threads do not share a buffer as with localtime.
  if (now == time_t(-1) || !localtime_r(&now, &tm)) return false;
  // tm_year counts from 1900 and tm_mon from 0.
  t = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  return true;
}

bool interfaceAddrs(std::vector<IfAddr>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface may be listed without an address.
    if (!a->ifa_addr) continue;
    IfAddr e;
    if (a->ifa_addr->sa_family == AF_INET) {
      // The address is in network order, so the bytes are those of the dotted form from left to
      // right.
      auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr);
      e.ip.assign(b, b + 4);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr);
      e.ip.assign(b, b + 16);
    } else {
      continue;
    }
    // getifaddrs lists unicast addresses, each with its netmask.
    e.unicast = a->ifa_netmask != nullptr;
    out.push_back(std::move(e));
  }
  // The bytes were copied into out, so nothing there points into the list.
  freeifaddrs(list);
  return true;
}

unsigned cpuCount() {
#ifdef __linux__
  // The set grows until it holds every CPU the kernel knows of.
  for (int n = 1024; n <= (1 << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (!set) return 0;
    size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    int rc = sched_getaffinity(0, size, set);
    int count = CPU_COUNT_S(size, set);
    // Saved before CPU_FREE, which may change errno.
    int err = errno;
    CPU_FREE(set);
    if (rc == 0) return unsigned(count);
    if (err != EINVAL) return 0;
  }
#endif
  return 0;
}

// A terminal's title is the terminal's own, and nothing here sleeps the
// machine on its own.
void consoleTitle(const std::string&) {}

void keepAwake() {}

bool tcpKeepAlive(uint64_t sock, int idleSeconds, int intervalSeconds, int probes) {
  int fd = int(sock), on = 1;
  // This call alone decides the result. The settings below are attempts: where one is refused, the
  // system's own timing applies.
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return false;
#ifdef TCP_KEEPIDLE
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
#elif defined(TCP_KEEPALIVE)
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &idleSeconds, sizeof idleSeconds);
#endif
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  return true;
}

// Nothing here reads a firewall of its own: every part stays unknown.
NetFindings netFindings() { return {}; }

bool allowInFirewall() { return false; }

// postFirewallFix then ends with "failed" after reading the problems again.
Elevated runElevatedFix() { return Elevated::failed; }

bool openSettings(const std::string&) { return false; }
