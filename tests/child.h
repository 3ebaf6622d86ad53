// Test support: the real server as a child process, raw HTTP over
// loopback sockets, and scoped temporary folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

void writeText(const std::filesystem::path& p, const std::string& data);
std::string readText(const std::filesystem::path& p);

// The executable under test: KALVORI_EXE, started through KALVORI_RUNNER
// (for example "wine") when that is set.
std::string exeUnderTest();
bool underRunner();
// A KALVORI_PREFIX that runs the server on the first k CPUs this process
// may use; empty under a runner, without taskset or with fewer CPUs.
std::string pinnedTo(size_t k);

// One running server. Standard output is captured; standard input is a
// pipe that stays open until closeInput().
struct Server {
  int pid = -1;
  int out = -1;  // read end of its standard output
  int in = -1;   // write end of its standard input
  std::string output;
  int port = 0;  // read from the laptop line of the start texts

  // Starts exe with args in cwd, with the given environment changes
  // (an empty value unsets the variable; KALVORI_PREFIX holds words put
  // before the command, such as "ip netns exec NAME"). A stub browser opener that
  // appends its arguments to home/opened.txt comes first on PATH.
  bool start(const std::vector<std::string>& args, const std::filesystem::path& cwd,
             const std::map<std::string, std::string>& env, const std::filesystem::path& stubDir,
             const std::string& exe = exeUnderTest());
  // Reads standard output until it contains text or the time runs out.
  bool waitOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool waitFor(const std::function<bool(const std::string&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits for the process to end on its own; its exit status, or -1.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void closeInput();
  void kill();
  ~Server();
};

// A server with its own temporary home, working folder and page files.
struct Fixture {
  TempDir root;
  std::filesystem::path home, cwd, bin;
  std::string exe;  // a copy of the executable in app/, with no pages beside it
  Server server;
  // Makes home/, cwd/ (holding small page files), bin/ (the stub opener)
  // and app/.
  Fixture();
  // Starts the server with HOME set to home/ unless env names it.
  bool launch(const std::vector<std::string>& args = {"0"}, std::map<std::string, std::string> env = {});
  // launch, then waits for the end of the start texts or the busy message.
  bool start(const std::vector<std::string>& args = {"0"}, std::map<std::string, std::string> env = {});
  // Stops the server; a sanitizer report it wrote fails the test.
  ~Fixture();
};

// The folder the server takes for its home, as seen from here: home/
// natively; under Wine the profile of the prefix's user, which Wine hands
// to the program as USERPROFILE whatever the environment says. A link
// from the profile's Documents to a folder outside the prefix is replaced
// by an empty folder of the prefix's own, so that nothing the server saves
// lands outside it. Empty under Wine without WINEPREFIX (the default
// prefix is not the tests' to change) or with no single user profile.
std::filesystem::path serverHome(const Fixture& f);
// A path under serverHome() as the server writes it: as it is natively;
// under Wine in Windows form, C:\users\NAME\...; empty when outside it.
std::string serverPath(const std::filesystem::path& p);
// The reverse: a path as the server wrote it, as seen from here with its
// links resolved (under Wine through the prefix's drive letters); empty
// under Wine when it leads outside the prefix.
std::filesystem::path localPath(const std::string& text);

struct Response {
  bool ok = false;  // a complete answer was read
  std::string raw;  // every byte received
  int status = 0;
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool has(const std::string& name) const;
  std::string header(const std::string& name) const;  // first value, case-insensitive name
};

// The status line the server writes for status, with RFC 9110's reason
// phrase: "HTTP/1.1 413 Content Too Large".
std::string statusLineOf(int status);

// A kept-alive client connection, optionally from another loopback
// address (127.0.0.2 stands for another device on the Wi-Fi).
struct Conn {
  int fd = -1;
  std::string pending;
  bool open(int port, const std::string& from = "127.0.0.1", const std::string& to = "127.0.0.1");
  bool sendRaw(const std::string& bytes);
  // Reads one answer (an interim 100 counts as one).
  Response read(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads until the peer closes.
  std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void close();
  ~Conn();
};

// One request on a fresh connection.
Response request(int port, const std::string& raw, const std::string& from = "127.0.0.1",
                 const std::string& to = "127.0.0.1");
// "METHOD target" with Host, optional body (Content-Length set).
std::string req(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& extraHeaders = "");
