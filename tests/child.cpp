/*
 * Runs the server under test as a child process and speaks to it in raw HTTP over loopback. A
 * Fixture lays out temporary folders and a link to or copy of the executable, and Server::start
 * forks with pipes as the child's standard input and output. waitFor gathers that output in one
 * string and picks the port out of it, which the tests then hand to Conn or request. Conn keeps
 * received bytes not yet handed out in pending, so answers are split by their own framing and not
 * by how they arrive. Under a runner, serverPath and localPath translate between the Wine prefix
 * and Windows-form paths.
 */
#include "child.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;
using Clock = std::chrono::steady_clock;

TempDir::TempDir() {
  // mkdtemp writes the name it chose over the X's in this very buffer, so the buffer has to
  // outlive the copy into path.
  std::string tmpl = (fs::temp_directory_path() / "kalvori-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  path = made ? made : tmpl;
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing. Owner rights are added back first,
  // since a folder without them could not be emptied.
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

// Opening for output truncates, so a second call replaces the content; the page tests rewrite
// screen.html this way under a running server.
void writeText(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary);
  f << data;
}

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails instead of an exception ending the test.
std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string exeUnderTest() {
  const char* e = getenv("KALVORI_EXE");
  return e ? e : "kalvori";
}

// A variable that is set but empty counts as no runner, which agrees with Server::start, where
// splitting it yields no words.
bool underRunner() {
  const char* r = getenv("KALVORI_RUNNER");
  return r && *r;
}

std::string pinnedTo(size_t k) {
  if (underRunner() || std::system("command -v taskset >/dev/null") != 0) return "";
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return "";
  std::string list;
  size_t n = 0;
  // Takes the allowed CPUs in ascending order; n counts them and also decides on the comma. With
  // CPUs 2, 3 and 7 allowed and k = 2, the result is "taskset -c 2,3"; with k = 4, n stops at 3
  // and the result is empty.
  for (int c = 0; c < CPU_SETSIZE && n < k; c++)
    if (CPU_ISSET(c, &mine)) list += (n++ ? "," : "") + std::to_string(c);
  return n == k ? "taskset -c " + list : "";
}

// Splits at white space with no notion of quotes, so a word of the runner or the prefix cannot
// itself hold a space.
static std::vector<std::string> splitWords(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The environment of a child: this process's own, PATH led by stubDir, and
// the changes of env (an empty value unsets the variable).
static std::vector<std::string> childEnv(const std::map<std::string, std::string>& env, const fs::path& stubDir) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; e++) {
    std::string_view kv = *e;
    // The first "=" ends the name, so a value may hold more of them; an entry without one is
    // dropped.
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos) vars[std::string(kv.substr(0, eq))] = kv.substr(eq + 1);
  }
  auto path = vars.find("PATH");
  // Set before the changes of env are applied, so a PATH given there replaces this one whole, the
  // stub folder included.
  vars["PATH"] = stubDir.string() + ":" + (path != vars.end() ? path->second : "/usr/bin:/bin");
  for (const auto& [k, v] : env) {
    // Meant for Server::start, which turns it into words of the command; the child does not see
    // it.
    if (k == "KALVORI_PREFIX") continue;
    if (v.empty())
      vars.erase(k);
    else
      vars[k] = v;
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// A command's file as the child's PATH finds it; the name itself when it
// holds a slash or is found nowhere (execve then fails in the child).
static std::string findCommand(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) return name;
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string file = (dir.empty() ? "." : dir) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return file;
  }
  return name;
}

bool Server::start(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::map<std::string, std::string>& env, const fs::path& stubDir, const std::string& exe) {
  // Every descriptor of ours closes at exec, so that a child holds no pipe
  // but its own: a server started later must not keep an earlier one's
  // standard input open.
  int outPipe[2], inPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(inPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  std::vector<std::string> argv;
  if (const char* r = getenv("KALVORI_RUNNER")) argv = splitWords(r);
  argv.push_back(exe);
  argv.insert(argv.end(), args.begin(), args.end());
  // The command ends up as prefix, runner, executable, arguments. With the prefix "taskset -c
  // 0,1", no runner and the argument "0", it is: taskset -c 0,1 EXE 0.
  if (auto it = env.find("KALVORI_PREFIX"); it != env.end()) {
    auto pre = splitWords(it->second);
    argv.insert(argv.begin(), pre.begin(), pre.end());
  }
  // Everything the child needs is made here: between fork and exec a
  // threaded parent's child may call only what is safe after fork, which
  // leaves out setenv and anything else that allocates.
  std::vector<std::string> vars = childEnv(env, stubDir);
  std::string path;
  for (const auto& v : vars)
    if (v.rfind("PATH=", 0) == 0) path = v.substr(5);
  // execve does no PATH search of its own, so it is done here, with the child's PATH and for the
  // first word of the whole command, which may be the prefix or the runner.
  std::string file = findCommand(argv[0], path);
  // These arrays point into the strings of argv and vars, so neither vector may change from here
  // until the fork. execve needs the null pointer at the end of both.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& v : vars) cenv.push_back(v.data());
  cenv.push_back(nullptr);
  std::string dir = cwd.string();

  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // dup2 clears close-on-exec on the copy; a pipe end that already is
    // the descriptor wanted keeps the flag, so it is cleared by hand.
    auto place = [](int fd, int target) {
      if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
      return dup2(fd, target) == target;
    };
    if (!place(outPipe[1], 1) || !place(inPipe[0], 0) || chdir(dir.c_str()) != 0) _exit(127);
    execve(file.c_str(), cargv.data(), cenv.data());
    // _exit skips the exit handlers and stream buffers that the fork copied from the test process.
    // start has returned true in the parent by then, so a failed exec shows up as the end of the
    // output and as exit status 127 from wait.
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(inPipe[0]);
  // With the child's pipe ends closed on this side, reading out comes to an end once the child and
  // its descendants have let go of theirs.
  out = outPipe[0];
  in = inPipe[1];
  return true;
}

// Searches everything read so far, so text that came during an earlier wait is found at once.
bool Server::waitOutput(const std::string& text, std::chrono::milliseconds limit) {
  return waitFor([&](const std::string& o) { return o.find(text) != std::string::npos; }, limit);
}

bool Server::waitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  // The condition is tested before the clock, so one already met succeeds whatever the limit, also
  // after the stream has ended.
  while (!done(output)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || out < 0) return false;
    pollfd p{out, POLLIN, 0};
    // A time-out and an interrupted poll both go round again; the deadline computed above is what
    // ends the wait.
    if (::poll(&p, 1, int(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) {
      ::close(out);
      out = -1;
      return done(output);
    }
    output.append(buf, size_t(n));
  }
  // The port is taken once, from the first match. A condition that comes true while the digits are
  // still arriving would fix a cut number, so callers wait for text that follows the laptop line.
  if (!port) {
    std::smatch m;
    static const std::regex re("http://localhost:(-?\\d+)");
    if (std::regex_search(output, m, re)) port = std::stoi(m[1]);
  }
  return true;
}

// Polls every 10 ms without blocking. On a time-out pid is kept, so the same process can be waited
// for again; after an end by signal the result is also -1, but pid is cleared.
int Server::wait(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (pid > 0) {
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      // Once reaped, the number may be given to another process, so kill() must not find it here.
      pid = -1;
      // The pipe can still hold bytes after the process has gone. This text is not expected in
      // them, so the call reads to the end of the stream or for 200 ms.
      waitOutput("\x01", std::chrono::milliseconds(200));  // collect what is left
      return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    if (Clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void Server::closeInput() {
  if (in >= 0) ::close(in);
  in = -1;
}

void Server::kill() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    // Reaps the child so that no zombie is left; SIGKILL cannot be caught, so the wait is short.
    // Resetting pid, in and out lets this run again, as it does when ~Fixture and then ~Server
    // call it.
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  closeInput();
  if (out >= 0) ::close(out);
  out = -1;
}

Server::~Server() { kill(); }

Fixture::Fixture() {
  home = root.path / "home";
  cwd = root.path / "cwd";
  bin = root.path / "bin";
  for (auto& d : {home, cwd, bin}) fs::create_directories(d);
  writeText(cwd / "kalvori.html", "<!doctype html><title>op</title>\n");
  writeText(cwd / "screen.html", "<!doctype html><title>screen</title>\n");
  writeText(cwd / "icon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "icon");
  // The stub writes to the HOME it is given, which is how opened.txt comes to lie in home/, where
  // the tests look for it.
  writeText(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> \"$HOME/opened.txt\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The build puts the real pages beside the executable; a copy of its own
  // lets each test choose its page folder.
  fs::path original = exeUnderTest();
  fs::path app = root.path / "app";
  fs::create_directories(app);
  exe = (app / original.filename()).string();
  std::error_code ec;
  // A hard link costs nothing but cannot cross file systems; then the file is copied.
  fs::create_hard_link(original, exe, ec);
  if (ec) fs::copy_file(original, exe, ec);
}

bool Fixture::launch(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  // emplace leaves an entry of the caller's alone, so a test can pass an empty HOME and have
  // childEnv unset the variable.
  env.emplace("HOME", home.string());
  // A sanitized build reports into root/ and stops at the first error.
  std::string log = "log_path=" + (root.path / "sanitizer").string();
  // The sanitizer adds the process id to log_path, so ~Fixture looks for names that begin with
  // "sanitizer".
  env.emplace("ASAN_OPTIONS", log + ":abort_on_error=1");
  env.emplace("UBSAN_OPTIONS", log + ":halt_on_error=1:print_stacktrace=1");
  env.emplace("TSAN_OPTIONS", log + ":halt_on_error=1");
  return server.start(args, cwd, env, bin, exe);
}

bool Fixture::start(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  if (!launch(args, std::move(env))) return false;
  // Accepting "Enter" as well makes a busy port return at once instead of after 20 seconds. The
  // busy message holds no address, so server.port is then still 0.
  return server.waitFor([](const std::string& o) {
    return o.find("Για τερματισμό") != std::string::npos || o.find("Enter") != std::string::npos;
  });
}

Fixture::~Fixture() {
  // Members are destroyed after this body, so root still holds the reports when they are read
  // below.
  server.kill();
  std::error_code ec;
  for (auto& e : fs::directory_iterator(root.path, ec))
    if (e.path().filename().string().rfind("sanitizer", 0) == 0)
      ADD_FAILURE() << "the server's sanitizer reported:\n" << readText(e.path());
}

// The tests' own Wine prefix, links resolved; empty when none is named.
static fs::path winePrefix() {
  const char* p = getenv("WINEPREFIX");
  std::error_code ec;
  fs::path prefix = p && *p ? fs::canonical(p, ec) : fs::path();
  return ec ? fs::path() : prefix;
}

// Compares the text of the paths without following links, so callers resolve them first where that
// matters. Against /w, /w/drive_c gives "drive_c" and is inside, /x gives "../x" and is not; the
// folder itself gives "." and counts as inside.
static bool inside(const fs::path& p, const fs::path& folder) {
  auto rel = p.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

// The one user's profile in the prefix, and that user's name.
static fs::path wineProfile(std::string& user) {
  fs::path prefix = winePrefix(), found;
  if (prefix.empty()) return {};
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(prefix / "drive_c" / "users", ec)) {
    if (e.path().filename() == "Public" || !e.is_directory()) continue;
    if (!found.empty()) return {};  // more than one: no telling which
    found = e.path();
  }
  // A profile that leads out of the prefix is not the tests' to change.
  found = fs::canonical(found, ec);
  // Also the way out when the loop found no profile, as canonical fails on an empty path.
  if (ec || !inside(found, prefix)) return {};
  user = found.filename().string();
  return found;
}

fs::path serverHome(const Fixture& f) {
  if (!underRunner()) return f.home;
  std::string user;
  fs::path profile = wineProfile(user);
  if (profile.empty()) return {};
  fs::path docs = profile / "Documents";
  std::error_code ec;
  if (fs::is_symlink(docs, ec) && !inside(fs::weakly_canonical(docs, ec), winePrefix())) {
    fs::remove(docs, ec);  // the link only
    fs::create_directory(docs, ec);
  }
  return profile;
}

std::string serverPath(const fs::path& p) {
  if (!underRunner()) return p.string();
  std::string user;
  fs::path profile = wineProfile(user);
  if (profile.empty() || (p != profile && !inside(p, profile))) return {};
  std::string text = "C:\\users\\" + user;
  for (const auto& part : p.lexically_relative(profile))
    if (part != ".") text += "\\" + part.string();
  return text;
}

fs::path localPath(const std::string& text) {
  std::error_code ec;
  if (!underRunner()) return fs::weakly_canonical(text, ec);
  fs::path prefix = winePrefix();
  if (prefix.empty() || text.size() < 3 || text[1] != ':' || text[2] != '\\') return {};
  fs::path p = prefix / "dosdevices" / std::string{char(std::tolower(static_cast<unsigned char>(text[0]))), ':'};
  std::istringstream parts(text.substr(3));
  for (std::string part; std::getline(parts, part, '\\');)
    if (!part.empty()) p /= part;
  p = fs::weakly_canonical(p, ec);
  return !ec && inside(p, prefix) ? p : fs::path();
}

bool Response::has(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  return false;
}

// An absent header and an empty one both give an empty string; has() tells them apart.
std::string Response::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

// A colon in the address selects IPv6. len must be the size of the family's own structure, as bind
// and connect are handed it; text that is no address gives false.
static bool makeAddr(const std::string& ip, int port, sockaddr_storage& ss, socklen_t& len) {
  memset(&ss, 0, sizeof ss);
  if (ip.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(uint16_t(port));
    len = sizeof *a;
    return inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr) == 1;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  a->sin_port = htons(uint16_t(port));
  len = sizeof *a;
  return inet_pton(AF_INET, ip.c_str(), &a->sin_addr) == 1;
}

bool Conn::open(int port, const std::string& from, const std::string& to) {
  close();
  sockaddr_storage src, dst;
  socklen_t slen, dlen;
  if (!makeAddr(from, 0, src, slen) || !makeAddr(to, port, dst, dlen)) return false;
  fd = socket(dst.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  // Sends small pieces without delay, so that the tests that split a request really deliver it in
  // parts.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Binding the source address is what makes the server see another device; port 0 leaves the port
  // to the system. Both addresses must be of one family.
  if (bind(fd, reinterpret_cast<sockaddr*>(&src), slen) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&dst), dlen) != 0) {
    close();
    return false;
  }
  return true;
}

bool Conn::sendRaw(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // send may take just a part, hence the loop. MSG_NOSIGNAL turns a connection closed by the
    // server into an error instead of a signal that would end the test process.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

// Reads more bytes into pending; false on close, error or time-out.
static bool readMore(int fd, std::string& pending, Clock::time_point end) {
  // The deadline is a point in time, so the many calls for one answer share a single limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, int(left)) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  pending.append(buf, size_t(n));
  return true;
}

Response Conn::read(std::chrono::milliseconds limit) {
  Response r;
  auto end = Clock::now() + limit;
  size_t headEnd;
  while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos)
    if (!readMore(fd, pending, end)) return r;
  std::string head = pending.substr(0, headEnd);
  // What follows the head stays in pending: the body, or the next pipelined answer.
  pending.erase(0, headEnd + 4);
  r.raw = head + "\r\n\r\n";
  size_t lineEnd = head.find("\r\n");
  r.statusLine = head.substr(0, lineEnd);
  // "HTTP/1.1 " is nine characters, so the code stands at 9 to 11 and the line needs at least 12.
  // A shorter line leaves status at 0.
  if (r.statusLine.size() >= 12) r.status = std::atoi(r.statusLine.c_str() + 9);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), v);
    }
    pos = e + 2;
  }
  // HTTP gives these answers no body. An interim 100 therefore returns here, and the next read
  // gets the final answer.
  if (r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200)) {
    r.ok = true;
    return r;
  }
  if (r.has("Content-Length")) {
    size_t len = std::stoull(r.header("Content-Length"));
    while (pending.size() < len)
      if (!readMore(fd, pending, end)) return r;
    // Cut at the declared length, so bytes of the next answer stay for the next read.
    r.body = pending.substr(0, len);
    pending.erase(0, len);
  } else {
    while (readMore(fd, pending, end)) {
    }
    r.body = std::move(pending);
    pending.clear();
  }
  r.raw += r.body;
  r.ok = true;
  return r;
}

// Includes bytes left over from earlier reads, so an empty result after read() means nothing
// followed that answer. A time-out gives the same result as a close.
std::string Conn::readAll(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (readMore(fd, pending, end)) {
  }
  std::string all = std::move(pending);
  pending.clear();
  return all;
}

void Conn::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  pending.clear();
}

Conn::~Conn() { close(); }

// The connection closes on return. If connecting or sending fails, the answer is a default one
// with ok false and status 0.
Response request(int port, const std::string& raw, const std::string& from, const std::string& to) {
  Conn c;
  if (!c.open(port, from, to) || !c.sendRaw(raw)) return {};
  return c.read();
}

std::string req(const std::string& method, const std::string& target, const std::string& body,
                const std::string& extraHeaders) {
  std::string s = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extraHeaders;
  // A POST declares its length even when empty, as "Content-Length: 0". extraHeaders go in as they
  // are, so each must bring its own line end.
  if (!body.empty() || method == "POST") s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return s + "\r\n" + body;
}

std::string statusLineOf(int status) {
  static const std::map<int, std::string> reasons = {
      {100, "Continue"},
      {200, "OK"},
      {204, "No Content"},
      {302, "Found"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {413, "Content Too Large"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
  };
  auto it = reasons.find(status);
  // A status missing from the table gives "?" as its phrase, which fails the comparison; a test
  // for a new status needs its entry above.
  return "HTTP/1.1 " + std::to_string(status) + " " + (it == reasons.end() ? "?" : it->second);
}
