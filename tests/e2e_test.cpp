// The real executable on loopback, spoken to in raw HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <thread>

#include "cases.h"
#include "child.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ends right where the port follows, so the tests append the number and a line feed. The expected
// texts are compared byte for byte, spaces and blank lines included.
static const std::string laptopLine = "\n  Πρόγραμμα (μόνο σε αυτό το laptop):  http://localhost:";
static const std::string closing =
    "\n  Άφησε αυτό το παράθυρο ανοιχτό όσο παίζετε. Για τερματισμό: κλείσε το παράθυρο.\n";
static const std::string noNetwork =
    "  Οθόνη για άλλες συσκευές στο Wi-Fi:  (δεν βρέθηκε δίκτυο — σύνδεσε το laptop στο Wi-Fi)\n";

// The whole output of a copy that finds its port taken: the tests compare it with everything the
// process printed, so no other line may come before or after.
static std::string busyText(const std::string& port) {
  return "\n  Η θύρα " + port +
         " είναι πιασμένη. Μήπως τρέχει ήδη η καλβόρι σε άλλο παράθυρο;\n\n  Πάτα Enter για έξοδο.\n";
}

// A listening socket that holds a port, as another program would.
struct PortHolder {
  int fd = -1;
  int port = 0;
  // With 0 the system picks a free port, which the tests read from port. If the port cannot be
  // had, fd is -1 and port 0, and the caller decides whether that matters.
  explicit PortHolder(int want = 0) {
    fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);  // servers started meanwhile do not hold it
    int off = 0;
    // With IPV6_V6ONLY off, this one socket holds the port for IPv4 and IPv6 alike, so a server
    // finds it taken over either family.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(uint16_t(want));
    a.sin6_addr = in6addr_any;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    socklen_t len = sizeof a;
    // Reads back the port the system chose when want was 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin6_port);
  }
  ~PortHolder() {
    if (fd >= 0) ::close(fd);
  }
};

// ---------------------------------------------------------------- start-up

TEST(StartUp, TextsAreExactAndBrowserOpensLaptopAddressLater) {
  Fixture f;
  // The default argument is "0", for which the server takes a free port and names it in its texts;
  // waitFor has read it from there.
  ASSERT_TRUE(f.start());
  const std::string& out = f.server.output;
  std::string p = std::to_string(f.server.port);
  ASSERT_GT(f.server.port, 0);
  std::string head = "\n  ΚΑΛΒΟΡΙ — ο server τρέχει\n" + laptopLine + p + "\n";
  ASSERT_EQ(out.substr(0, head.size()), head);
  // Checked before the subtractions below, which are unsigned: with a shorter output they would
  // wrap round to a huge length.
  ASSERT_GE(out.size(), head.size() + closing.size());
  EXPECT_EQ(out.substr(out.size() - closing.size()), closing);
  // Between them: the no-network text, or one screen line per address.
  std::string middle = out.substr(head.size(), out.size() - head.size() - closing.size());
  if (middle != noNetwork) {
    // Each proper screen line is removed from the middle, and whatever is left over is an error.
    // An empty middle would pass that check too, so it is refused separately.
    std::regex line("  Οθόνη για άλλες συσκευές στο Wi-Fi:  http://\\d+\\.\\d+\\.\\d+\\.\\d+:" + p + "/screen\n");
    EXPECT_TRUE(std::regex_replace(middle, line, "").empty()) << middle;
    EXPECT_FALSE(middle.empty());
  }
  // The opener is started about 800 ms after the texts, not before.
  std::this_thread::sleep_for(300ms);
  // The texts must be out before the browser opens, so 300 ms after them there may be no call yet.
  EXPECT_FALSE(fs::exists(f.home / "opened.txt"));
  // Waits up to 5 seconds, in 100 steps of 50 ms, so that a slow machine does not fail the test.
  for (int i = 0; i < 100 && !fs::exists(f.home / "opened.txt"); i++) std::this_thread::sleep_for(50ms);
  // The stub's shell creates the file before echo writes to it, so its existence alone does not
  // mean that the line is there. A second call in this time would show as a second line.
  std::this_thread::sleep_for(100ms);
  std::string opened = "http://localhost:" + p;
  // Wine's URL handler passes the URL on in its normal form, with a slash.
  if (underRunner() && readText(f.home / "opened.txt") == opened + "/\n") opened += "/";
  EXPECT_EQ(readText(f.home / "opened.txt"), opened + "\n");
}

// Finds out how each argument is read without any server having to serve: the ports are held here,
// so each copy prints the busy message, and that names the port it settled on.
TEST(StartUp, PortArgumentsAndBusyMessage) {
  PortHolder held;
  ASSERT_GT(held.port, 0);
  std::string p = std::to_string(held.port);
  PortHolder def(8090);  // 8090 is then busy, by us or by another program
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  std::vector<Case> cases = {{{p, "9000"}, p}};  // only the first argument counts
  for (const auto& c : portArgCases) {
    // With 40001 held, the case "+#" passes "+40001" and expects 40001, while "abc" has an empty
    // port and expects the default 8090.
    std::string port = withPort(c.port, p);
    cases.push_back({{withPort(c.arg, p)}, port.empty() ? "8090" : port});
  }
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.launch(c.args));
    // The busy message waits for Enter, and the end of the input serves as well, so the process
    // ends by itself with status 0.
    f.server.closeInput();  // standard input at its end: no wait
    EXPECT_EQ(f.server.wait(), 0) << c.args[0];
    EXPECT_EQ(f.server.output, busyText(c.shown)) << "argument [" << c.args[0] << "]";
  }
}

TEST(StartUp, BusyMessageWaitsForEnterAndFirstCopyServesOn) {
  Fixture first;
  ASSERT_TRUE(first.start());
  std::string p = std::to_string(first.server.port);

  // A copy waiting for Enter ends at the end of its input, also while a
  // copy started after it runs: that one holds no end of this one's pipe.
  Fixture waiting;
  ASSERT_TRUE(waiting.launch({p}));
  // The message must be out first: it shows that this copy has reached the point where it waits
  // for input.
  ASSERT_TRUE(waiting.server.waitOutput("Enter για έξοδο.\n"));

  Fixture second;
  ASSERT_TRUE(second.launch({p}));
  ASSERT_TRUE(second.server.waitOutput("Enter για έξοδο.\n"));
  // Here -1 stands for the time-out: the process is still running. wait keeps its pid then, so the
  // same copy is waited for again below.
  EXPECT_EQ(second.server.wait(300ms), -1) << "ended before Enter";
  waiting.server.closeInput();
  EXPECT_EQ(waiting.server.wait(5s), 0) << "its input did not end";
  // White space before the line feed is read past; the line feed ends it.
  ASSERT_EQ(write(second.server.in, "  \t\n", 4), 4);
  EXPECT_EQ(second.server.wait(), 0);
  EXPECT_EQ(second.server.output, busyText(p));

  // Input that begins with text: one character is read and the program ends.
  Fixture third;
  ASSERT_TRUE(third.launch({p}));
  // No need to wait for the message here, as the pipe keeps the bytes until the program reads
  // them.
  ASSERT_EQ(write(third.server.in, "abc\n", 4), 4);
  EXPECT_EQ(third.server.wait(), 0);

  // Three copies have tried for this port by now; the first server must still hold it and answer.
  EXPECT_EQ(request(first.server.port, req("GET", "/manifest.json")).status, 200);
}

TEST(StartUp, PageFolderIsBesideTheExecutableWhenThePageIsThere) {
  Fixture f;
  fs::path app = fs::path(f.exe).parent_path();
  // Written before the start, since the server looks beside its executable for this page to settle
  // on a folder.
  writeText(app / "kalvori.html", "beside");
  ASSERT_TRUE(f.start());
  EXPECT_EQ(request(f.server.port, req("GET", "/")).body, "beside");
  // The screen page is looked up there too, and is missing there.
  EXPECT_EQ(request(f.server.port, req("GET", "/screen")).status, 404);
  f.server.kill();

  // Without the page beside it, the working folder serves.
  fs::remove(app / "kalvori.html");
  // A bare Server is used so that the same folders serve a second start. Server::start does not
  // set HOME as Fixture::launch does, so it is passed by hand.
  Server s;
  ASSERT_TRUE(s.start({"0"}, f.cwd, {{"HOME", f.home.string()}}, f.bin, f.exe));
  // This word stands after the laptop line, so the port is complete when the wait ends.
  ASSERT_TRUE(s.waitOutput("τερματισμό"));
  EXPECT_EQ(request(s.port, req("GET", "/")).body, "<!doctype html><title>op</title>\n");
}

TEST(StartUp, BackupFolderFollowsTheHomeFolder) {
  if (underRunner()) GTEST_SKIP() << "Wine sets USERPROFILE from its prefix: the home folder cannot be set";
  std::string name = "Καλβόρι - αντίγραφα";
  struct Case {
    const char* what;
    // Runs on a fresh Fixture before its server starts, as the folder layout has to be there by
    // then.
    std::function<void(Fixture&)> prepare;
    bool unsetHome;
    // The path just as the server reports it: absolute below the home folder, or relative to the
    // working folder when HOME is unset.
    std::function<std::string(Fixture&)> want;
  } cases[] = {
      {"Documents is a folder", [](Fixture& f) { fs::create_directories(f.home / "Documents"); }, false,
       [&](Fixture& f) { return (f.home / "Documents" / name).string(); }},
      {"Documents is a file", [](Fixture& f) { writeText(f.home / "Documents", "x"); }, false,
       [&](Fixture& f) { return (f.home / name).string(); }},
      {"no Documents", [](Fixture&) {}, false, [&](Fixture& f) { return (f.home / name).string(); }},
      {"no home folder", [](Fixture&) {}, true, [&](Fixture&) { return name; }},
      {"no home folder, Documents in the working folder",
       [](Fixture& f) { fs::create_directories(f.cwd / "Documents"); }, true,
       [&](Fixture&) { return "Documents/" + name; }},
  };
  for (auto& c : cases) {
    Fixture f;
    c.prepare(f);
    std::map<std::string, std::string> env;
    // The empty value makes childEnv remove HOME; leaving the entry out would make launch fill in
    // home/.
    if (c.unsetHome) env["HOME"] = "";
    if (c.unsetHome)
      ASSERT_TRUE(f.start({"0"}, env));
    else
      ASSERT_TRUE(f.start());
    auto r = request(f.server.port, req("GET", "/backups"));
    // Comparing the whole body also shows that the list of files is empty for a folder that does
    // not exist yet.
    EXPECT_EQ(r.body, "{\"dir\":\"" + c.want(f) + "\",\"files\":[]}") << c.what;
    // Nothing is created at start.
    EXPECT_FALSE(fs::exists(c.want(f).front() == '/' ? fs::path(c.want(f)) : f.cwd / c.want(f))) << c.what;
  }
}

// The server's threads, once the browser-launch task has ended: one per
// worker, and the sanitizer's own.
static int serverThreads(Fixture& f) {
  // The task that opens the browser would be counted as a thread too. opened.txt shows that the
  // opener has run, and the pause after it lets the task end.
  for (int i = 0; i < 100 && !fs::exists(f.home / "opened.txt"); i++) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(200ms);
  int n = 0;
  std::error_code ec;
  // Linux lists one entry per thread here. taskset replaces itself with the server, so the pid
  // from the fork is still the right one under a prefix.
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(f.server.pid) + "/task", ec);
       it != fs::directory_iterator(); it.increment(ec))
    n++;
#ifdef __SANITIZE_THREAD__
  n--;  // its background thread
#endif
  return n;
}

TEST(StartUp, OneWorkerPerCpuTheProcessMayRunOn) {
  if (underRunner()) GTEST_SKIP() << "Wine's threads are not the program's alone";
  if (pinnedTo(1).empty()) GTEST_SKIP() << "no taskset";
  // Stops at the first count this machine cannot offer, so on two CPUs just 1 and 2 are tried.
  for (size_t k : {1, 2, 3}) {
    std::string prefix = pinnedTo(k);
    if (prefix.empty()) break;
    Fixture f;
    ASSERT_TRUE(f.start({"0"}, {{"KALVORI_PREFIX", prefix}}));
    // The count is exact: a main thread that merely waited beside the workers would make it k + 1.
    EXPECT_EQ(serverThreads(f), int(k)) << prefix;
    // Also with a single worker the server has to answer a request.
    EXPECT_EQ(request(f.server.port, req("GET", "/state?v=0")).status, 204);
  }
}

// ---------------------------------------------------------------- the route table and the answer form

struct RouteCase {
  // The label printed on failure, the local address the client binds to, which decides whether it
  // passes for the operator, and the request byte for byte.
  std::string what, from, raw;
  int status;
  std::string type, body;
};

TEST(Routing, FallbacksRefusalsAndExactAnswers) {
  Fixture f;
  ASSERT_TRUE(f.start());
  const std::string refusal = "Only the operator computer can update the screen";
  const std::string other = "127.0.0.2";
  std::string manifest =
      "{\"background_color\":\"#00472f\",\"display\":\"fullscreen\",\"icons\":[{\"purpose\":\"any "
      "maskable\",\"sizes\":\"512x512\",\"src\":\"/icon.png\",\"type\":\"image/png\"}],\"name\":\"Καλβόρι · "
      "Οθόνη\",\"orientation\":\"any\",\"scope\":\"/\",\"short_name\":\"Καλβόρι\",\"start_url\":\"/"
      "screen\",\"theme_color\":\"#00472f\"}";
  // Checks the expected text itself before it is used. The size is in bytes, so a Greek letter
  // counts as two.
  ASSERT_EQ(manifest.size(), 291u);
  // All rows share one server, and the rows that ask for /state?v=0 expect 204, which holds while
  // nothing has been stored. So the rows that post to /state are refused ones, and the accepted
  // posts come after the loop. In the escape rows, %61 is the letter a and makes /state, while %zz
  // is no hexadecimal number and gives 400.
  std::vector<RouteCase> cases = {
      {"case is not folded", "127.0.0.1", req("GET", "/STATE"), 404, "text/plain", "Not found"},
      {"no trailing-slash folding", "127.0.0.1", req("GET", "/state/"), 404, "text/plain", "Not found"},
      {"no path cleaning", "127.0.0.1", req("GET", "//state"), 404, "text/plain", "Not found"},
      {"no dot cleaning", "127.0.0.1", req("GET", "/./state"), 404, "text/plain", "Not found"},
      {"screen with a slash", "127.0.0.1", req("GET", "/screen/"), 404, "text/plain", "Not found"},
      {"decoded path", "127.0.0.1", req("GET", "/st%61te?v=0"), 204, "text/plain", ""},
      {"plus stays in the path", "127.0.0.1", req("GET", "/st+ate"), 404, "text/plain", "Not found"},
      {"absolute-form target", "127.0.0.1", req("GET", "http://localhost/state?v=0"), 204, "text/plain", ""},
      {"lower-case method", "127.0.0.1", req("get", "/state"), 405, "text/plain", ""},
      {"HEAD", "127.0.0.1", req("HEAD", "/"), 405, "text/plain", ""},
      {"PUT", "127.0.0.1", req("PUT", "/state"), 405, "text/plain", ""},
      {"DELETE", "127.0.0.1", req("DELETE", "/backup"), 405, "text/plain", ""},
      {"OPTIONS", "127.0.0.1", req("OPTIONS", "/state"), 405, "text/plain", ""},
      {"POST elsewhere", "127.0.0.1", req("POST", "/screen", "0123456789"), 404, "text/plain", ""},
      {"state from another device", other, req("POST", "/state", "{}"), 403, "text/plain", refusal},
      {"media from another device", other, req("POST", "/media", "{}"), 403, "text/plain", refusal},
      {"backup from another device", other, req("POST", "/backup", "{}"), 403, "text/plain", "Forbidden"},
      {"listing from another device", other, req("GET", "/backups"), 403, "text/plain", "Forbidden"},
      {"read-back from another device", other, req("GET", "/backup?f=../x"), 403, "text/plain", "Forbidden"},
      {"network check to another device", other, req("GET", "/network"), 403, "text/plain", "Forbidden"},
      {"firewall fix from another device", other, req("POST", "/network/firewall"), 403, "text/plain", "Forbidden"},
      {"network settings from another device", other, req("POST", "/network/settings"), 403, "text/plain", "Forbidden"},
      {"firewall fix from a web page", "127.0.0.1",
       req("POST", "/network/firewall", "", "Origin: http://evil.example\r\n"), 403, "text/plain", "Forbidden"},
      {"network check under another name", "127.0.0.1", req("GET", "/network/"), 404, "text/plain", "Not found"},
      {"main screens to another device", other, req("GET", "/screens"), 403, "text/plain", "Forbidden"},
      {"main screens to a web page", "127.0.0.1", req("GET", "/screens", "", "Origin: http://evil.example\r\n"), 403,
       "text/plain", "Forbidden"},
      {"main screens", "127.0.0.1", req("GET", "/screens?x=1"), 200, "application/json", "{\"main\":0,\"ready\":0}"},
      {"manifest", "127.0.0.1", req("GET", "/manifest.json"), 200, "application/manifest+json; charset=utf-8",
       manifest},
      {"manifest to another device, with a query", other, req("GET", "/manifest.json?x=1"), 200,
       "application/manifest+json; charset=utf-8", manifest},
      {"malformed escape in the path", "127.0.0.1", req("GET", "/st%zzate"), 400, "text/plain", "Bad request"},
      {"a web page posting as the operator", "127.0.0.1",
       req("POST", "/state", "{}", "Origin: http://evil.example\r\n"), 403, "text/plain", refusal},
      {"a web page reading the backups", "127.0.0.1", req("GET", "/backups", "", "Origin: http://localhost:1\r\n"), 403,
       "text/plain", "Forbidden"},
      {"a foreign host name for loopback", "127.0.0.1",
       "POST /media HTTP/1.1\r\nHost: rebind.example:8090\r\nContent-Length: 2\r\n\r\n{}", 403, "text/plain", refusal},
      {"another loopback address", "127.0.0.2", req("POST", "/state", "{}"), 403, "text/plain", refusal},
  };
  for (const auto& c : cases) {
    auto r = request(f.server.port, c.raw, c.from);
    // ok tells a complete answer from a cut one, which could still carry the right status.
    ASSERT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.statusLine, statusLineOf(c.status)) << c.what;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    EXPECT_TRUE(r.has("Date")) << c.what;
    // A 204 must carry no length. A 400 is checked for status line, type, body and date, but not
    // for the two headers below.
    if (c.status == 204) {
      EXPECT_FALSE(r.has("Content-Length")) << c.what;
    } else if (c.status != 400) {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size())) << c.what;
      EXPECT_EQ(r.header("Cache-Control"), "no-store") << c.what;
    }
  }
  // The operator page at its own address, over both address families.
  std::string p = std::to_string(f.server.port);
  for (const std::string& origin : {"http://localhost:" + p, "http://127.0.0.1:" + p, "http://[::1]:" + p}) {
    auto r = request(f.server.port, req("POST", "/state", "{}", "Origin: " + origin + "\r\n"));
    EXPECT_EQ(r.status, 204) << origin;
  }
  // Both ends must be IPv6 here, as Conn::open binds the source in the destination's family.
  auto v6 = request(f.server.port, req("POST", "/media", "[1]"), "::1", "::1");
  EXPECT_EQ(v6.status, 204) << "::1 is the operator";
}

TEST(Routing, ExactBytesOfA204AndOfTheRedirect) {
  Fixture f;
  ASSERT_TRUE(f.start());
  auto r = request(f.server.port, req("GET", "/state?v=0"));
  // The date is the one part that changes between runs. With its line removed, the rest is
  // compared byte for byte, including the order of the headers.
  std::regex date("Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
  EXPECT_EQ(std::regex_replace(r.raw, date, ""),
            "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n\r\n");
  for (const char* path : {"/", "/index.html", "/kalvori.html?x=1"}) {
    // From another device the operator page's three addresses all lead to /screen. The length of
    // 30 is that of the link text with its full stop and two line feeds.
    auto red = request(f.server.port, req("GET", path), "127.0.0.2");
    EXPECT_EQ(std::regex_replace(red.raw, date, ""),
              "HTTP/1.1 302 Found\r\nLocation: /screen\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Content-Length: 30\r\n\r\n<a href=\"/screen\">Found</a>.\n\n")
        << path;
  }
  // Another device is redirected also while the page is missing.
  fs::remove(f.cwd / "kalvori.html");
  EXPECT_EQ(request(f.server.port, req("GET", "/"), "127.0.0.2").status, 302);
  // OPTIONS * is answered by the layer without reaching the routes.
  EXPECT_EQ(request(f.server.port, "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
}

TEST(Pages, ServedFreshWithTheGreekMissingFileAnswer) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  auto op = request(p, req("GET", "/"));
  EXPECT_EQ(op.status, 200);
  EXPECT_EQ(op.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(op.body, "<!doctype html><title>op</title>\n");
  EXPECT_EQ(request(p, req("GET", "/icon.png")).header("Content-Type"), "image/png");
  EXPECT_EQ(request(p, req("GET", "/screen.html"), "127.0.0.2").body, "<!doctype html><title>screen</title>\n");

  // An empty page is still a page: 200 with length 0, not the answer for a missing file.
  writeText(f.cwd / "screen.html", "");
  auto empty = request(p, req("GET", "/screen?x=1"));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Length"), "0");
  writeText(f.cwd / "screen.html", "changed");
  // The new text shows that the file is read again for each request. The Range header is ignored,
  // else just "ch" would come back.
  EXPECT_EQ(request(p, req("GET", "/screen", "", "Range: bytes=0-1\r\n")).body, "changed");

  struct Missing {
    const char* name;
    const char* path;
    // Bytes, not letters. For kalvori.html: 18 for the Greek words and spaces before the name, 12
    // for the name and 28 for the rest make 58; the other two names are 1 and 4 bytes shorter.
    size_t size;
  } missing[] = {{"kalvori.html", "/", 58}, {"screen.html", "/screen", 57}, {"icon.png", "/icon.png", 54}};
  for (const auto& m : missing) {
    // Removed while the server runs, so the answer has to come from a fresh look at the folder.
    fs::remove(f.cwd / m.name);
    auto r = request(p, req("GET", m.path));
    EXPECT_EQ(r.status, 404) << m.name;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, std::string("Λείπει το ") + m.name + " από τον φάκελο.");
    EXPECT_EQ(r.body.size(), m.size);
  }
  fs::create_directory(f.cwd / "screen.html");
  EXPECT_EQ(request(p, req("GET", "/screen")).status, 404) << "a folder of that name";
}

// The connection panel's check: what the system says, or unknown (here and
// under Wine nothing can be read, so nothing is a problem), and a fix that
// runs beside the server and ends, the server serving on.
TEST(Network, LaptopAsksAndAFixEndsWhileTheServerServes) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  // Fixes the order of the keys as well. Group 1 is fixing, 2 to 4 are what is known, 5 is the
  // last result and 6 the list of problems.
  std::regex doc(
      "\\{\"fixing\":(true|false),\"known\":\\{\"firewall\":(true|false),\"networks\":(true|false),\"rules\":(true|"
      "false)\\},\"last\":\"(|done|cancelled|failed)\",\"problems\":\\[(.*)\\]\\}");
  auto first = request(p, req("GET", "/network"));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  std::smatch m;
  // m refers into the string it matched, so that string has to stay unchanged while the groups are
  // read; this is why the bodies are kept in variables.
  ASSERT_TRUE(std::regex_match(first.body, m, doc)) << first.body;
  EXPECT_EQ(m[1], "false");
  EXPECT_EQ(m[5], "");
  if (!underRunner())
    EXPECT_EQ(first.body,
              "{\"fixing\":false,\"known\":{\"firewall\":false,\"networks\":false,\"rules\":false},\"last\":\"\","
              "\"problems\":[]}");
  // What the console said after its texts is what the panel is told.
  const std::string& out = f.server.output;
  // With no problem to report, the closing text is the last thing printed. min keeps the offset
  // from wrapping when the output is shorter than that text.
  if (m[6] == "") EXPECT_EQ(out.substr(out.size() - std::min(out.size(), closing.size())), closing);

  auto fix = request(p, req("POST", "/network/firewall"));
  // 202 says that the fix has begun, not that it is done. The same answer already shows it as
  // running, so the panel needs no second request.
  EXPECT_EQ(fix.status, 202);
  ASSERT_TRUE(std::regex_match(fix.body, m, doc)) << fix.body;
  EXPECT_EQ(m[1], "true");
  std::string now;
  // Up to 600 rounds with pauses of 100 ms, so at least a minute is allowed. The request for
  // /state in each round shows that the fix does not hold up the server.
  for (int i = 0; i < 600; i++) {
    EXPECT_EQ(request(p, req("GET", "/state?v=0")).status, 204);
    now = request(p, req("GET", "/network")).body;
    if (now.find("\"fixing\":false") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(std::regex_match(now, m, doc)) << now;
  EXPECT_EQ(m[1], "false");
  if (!underRunner()) EXPECT_EQ(m[5], "failed") << "nothing here can make the fix";
  // Under Wine the result is left open, but once a fix has ended there has to be one.
  EXPECT_NE(m[5], "") << now;

  auto settings = request(p, req("POST", "/network/settings"));
  EXPECT_EQ(settings.status, 200);
  // Whether settings can be opened depends on the system the test runs on, so both answers pass.
  EXPECT_TRUE(settings.body == "{\"opened\":false}" || settings.body == "{\"opened\":true}") << settings.body;
  EXPECT_EQ(request(p, req("GET", "/manifest.json")).status, 200);
}

// ---------------------------------------------------------------- bodies and connections

TEST(Bodies, LengthsChunksLimitsAndBrokenBodies) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  // Asked without v, /state returns the stored document with its version, which shows whether a
  // case has changed anything.
  auto poll = [&] { return request(p, req("GET", "/state")).body; };
  const std::string post = "POST /state HTTP/1.1\r\nHost: localhost\r\n";

  // Each body on a connection of its own; the state after it.
  struct Case {
    const char* what;
    std::string from, raw;
    bool endWrite;  // the client stops sending after raw
    int status;
    bool closes;  // the connection ends after the answer
    // The rows build on one another: v rises with each stored body and stays where it is on a
    // refusal. The first row makes it 1, the chunked one 2, and it is still 2 after the last.
    std::string state;
  } cases[] = {
      {"a declared length of 0 is an empty body: null is stored", "127.0.0.1", post + "Content-Length: 0\r\n\r\n",
       false, 204, false, "{\"data\":null,\"v\":1}"},
      {"a chunked body is decoded and is the body like any other", "127.0.0.1",
       post + "Transfer-Encoding: chunked\r\n\r\n2\r\n[1\r\n1\r\n]\r\n0\r\n\r\n", false, 204, false,
       "{\"data\":[1],\"v\":2}"},
      {"another transfer coding leaves the body's end unknown", "127.0.0.1",
       post + "Transfer-Encoding: gzip\r\n\r\nGET / HTTP/1.1\r\n\r\n", false, 400, true, "{\"data\":[1],\"v\":2}"},
      // Refused before anything is allocated, from any device.
      {"a length over the limit", "127.0.0.2", post + "Content-Length: 67108865\r\n\r\n{\"a\":", false, 413, true,
       "{\"data\":[1],\"v\":2}"},
      {"a length of a terabyte", "127.0.0.2", post + "Content-Length: 1099511627776\r\n\r\n{\"a\":", false, 413, true,
       "{\"data\":[1],\"v\":2}"},
      {"a body that ends early stores nothing", "127.0.0.1", post + "Content-Length: 10\r\n\r\n[1,2]", true, 400, true,
       "{\"data\":[1],\"v\":2}"},
  };
  // The chunked row sends "[1" and "]" as two chunks, which join to [1]. The length over the limit
  // is 64 * 1024 * 1024 + 1 = 67108865, one byte more than is allowed.
  for (const auto& c : cases) {
    Conn conn;
    ASSERT_TRUE(conn.open(p, c.from)) << c.what;
    ASSERT_TRUE(conn.sendRaw(c.raw)) << c.what;
    // Closes just the sending side, so the answer can still be read. The body declared 10 bytes
    // and had 5, and this end is what tells the server that no more will come.
    if (c.endWrite) shutdown(conn.fd, SHUT_WR);
    auto r = conn.read();
    EXPECT_EQ(r.statusLine, statusLineOf(c.status)) << c.what;
    if (c.closes) {
      if (!c.endWrite) EXPECT_EQ(r.header("Connection"), "close") << c.what;
      // Nothing may follow the answer; in the row with another coding, the bytes after the head
      // look like a request and must not be answered as one.
      EXPECT_EQ(conn.readAll(), "") << c.what;
    } else {
      EXPECT_EQ(r.header("Connection"), "") << c.what;
      // A second request on the same connection shows that the body was consumed to its exact end.
      conn.sendRaw(req("GET", "/media"));
      EXPECT_EQ(conn.read().body, "{}") << c.what << ": the connection serves on";
    }
    EXPECT_EQ(poll(), c.state) << c.what;
  }

  // Expect: 100-continue gets its interim answer before the body is sent.
  Conn e;
  ASSERT_TRUE(e.open(p));
  // Written by hand because req would put the body right behind the head, and here it must be held
  // back.
  e.sendRaw("POST /state HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  // Just the head has been sent, so a server that waited for the body first would run into the 2
  // seconds.
  EXPECT_EQ(e.read(2s).statusLine, "HTTP/1.1 100 Continue");
  e.sendRaw("[7]");
  EXPECT_EQ(e.read().status, 204);
  EXPECT_EQ(poll(), "{\"data\":[7],\"v\":3}");

  // A body up to the limit is taken whole.
  std::string large = "\"" + std::string(8 << 20, 'x') + "\"";
  // The body is 8 MiB of x between quotes, so it is valid JSON of 8388610 bytes. It takes many
  // reads on both sides, and the comparison below would show a lost or doubled piece.
  EXPECT_EQ(request(p, req("POST", "/media", large)).status, 204);
  EXPECT_EQ(request(p, req("GET", "/media")).body, large);
}

TEST(Bodies, KeepAlivePipeliningAndHttp10) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  Conn c;
  ASSERT_TRUE(c.open(p));
  // Pipelined: a POST with a body, a GET with a body of its own is not
  // allowed to be read as a request, so it ends the connection last.
  c.sendRaw(req("POST", "/state", "{\"n\":1}") + req("GET", "/state?v=0") + req("GET", "/state?v=1") +
            req("GET", "/manifest.json"));
  // The answers have to come in the order of the requests: the POST, then v=0, which is behind the
  // stored version 1 and gets the document, then v=1, which is current and gets 204, then the
  // manifest.
  EXPECT_EQ(c.read().status, 204);
  EXPECT_EQ(c.read().body, "{\"data\":{\"n\":1},\"v\":1}");
  EXPECT_EQ(c.read().status, 204);
  EXPECT_EQ(c.read().status, 200);
  // The GET is answered as usual, but its two body bytes must not be taken for the start of the
  // next request, so the server closes afterwards.
  c.sendRaw(req("GET", "/", "xy"));
  auto last = c.read();
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.header("Connection"), "close");
  EXPECT_EQ(c.readAll(), "");

  Conn old;
  ASSERT_TRUE(old.open(p));
  // HTTP/1.0 does not require a Host header, and this request has none.
  old.sendRaw("GET /state?v=1 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.read().status, 204);
  EXPECT_EQ(old.readAll(), "") << "HTTP/1.0 closes by default";

  Conn kept;
  ASSERT_TRUE(kept.open(p));
  kept.sendRaw("GET /state?v=1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(kept.read().header("Connection"), "keep-alive");
  // The header alone proves little; a second answer on the same connection shows that it was
  // really kept.
  kept.sendRaw("GET /media HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(kept.read().body, "{}");

  // Garbage gets 400, and the server serves on.
  EXPECT_EQ(request(p, "NOT HTTP\r\n\r\n").status, 400);
  EXPECT_EQ(request(p, req("GET", "/media")).status, 200);
}

// However the bytes of kept-alive requests arrive (with the end of the
// stream, in pieces, pipelined, right after an answer), each is answered at
// once and an ended stream is closed at once: a read that waited for an
// event that never comes would show as a wait of the 75 s idle time.
TEST(Bodies, EveryWayTheBytesArriveIsAnsweredAtOnce) {
  Fixture f;
  ASSERT_TRUE(f.start());
  // The version -1 differs from the one the server holds, so the answer is a 200 with the document
  // at once, where v=0 on a fresh server would give 204.
  const std::string get = req("GET", "/state?v=-1");
  // Cuts after "GET /stat", in the middle of the path, so the server has to keep an incomplete
  // request line until the rest arrives.
  const std::string half = get.substr(0, 9), rest = get.substr(9);
  struct Step {
    // s: send bytes, m: send bytes held back to go with what follows,
    // p: pause, e: end the stream, a: read an answer, c: read the close
    char kind;
    // Used by the steps s and m; the others leave it empty.
    std::string bytes;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // clang-format off
  std::vector<Case> cases = {
      {"a request with the end of the stream", {{'s', get}, {'e', ""}, {'a', ""}, {'c', ""}}},
      {"the end a moment after the request", {{'s', get}, {'p', ""}, {'e', ""}, {'a', ""}, {'c', ""}}},
      {"the end after the answer was read", {{'s', get}, {'a', ""}, {'p', ""}, {'e', ""}, {'c', ""}}},
      {"a request in pieces", {{'s', half}, {'p', ""}, {'s', rest.substr(0, 5)}, {'p', ""}, {'s', rest.substr(5)}, {'a', ""}}},
      {"pipelined, then one more later", {{'s', get + get}, {'a', ""}, {'a', ""}, {'p', ""}, {'s', get}, {'a', ""}}},
      {"the next request begun with the last", {{'s', get + half}, {'a', ""}, {'p', ""}, {'s', rest}, {'a', ""}}},
      {"the next request begun, then the end", {{'s', get + half}, {'a', ""}, {'p', ""}, {'s', rest}, {'e', ""}, {'a', ""}, {'c', ""}}},
      {"the next request in one segment with the end", {{'s', get}, {'a', ""}, {'p', ""}, {'m', get}, {'e', ""}, {'a', ""}, {'c', ""}}},
  };
  // clang-format on
  // Many requests in turn, each sent as soon as the last answer is in.
  Case quick{"one request after another", {}};
  // Adds 400 steps, a send and a read for each request. With no pause between them, the next
  // request can arrive while the server is still finishing the last one.
  for (int i = 0; i < 200; i++) quick.steps.insert(quick.steps.end(), {{'s', get}, {'a', ""}});
  cases.push_back(quick);
  for (const auto& c : cases) {
    Conn conn;
    ASSERT_TRUE(conn.open(f.server.port)) << c.what;
    for (const auto& st : c.steps) {
      if (st.kind == 's') ASSERT_TRUE(conn.sendRaw(st.bytes)) << c.what;
      if (st.kind == 'm')
        ASSERT_EQ(send(conn.fd, st.bytes.data(), st.bytes.size(), MSG_MORE), ssize_t(st.bytes.size()));
      // Gives the server time to take in what was sent and to go back to waiting, so that the next
      // step arrives as an event of its own.
      if (st.kind == 'p') std::this_thread::sleep_for(std::chrono::milliseconds(30));
      // Ends the sending side alone, as the answers are still to be read. After step m it also
      // pushes out the held bytes, so the request and the end can travel in one segment.
      if (st.kind == 'e') shutdown(conn.fd, SHUT_WR);
      // Far below the 75 s idle time, so an answer that comes only when that runs out fails here.
      if (st.kind == 'a') ASSERT_EQ(conn.read(std::chrono::seconds(5)).status, 200) << c.what;
      if (st.kind == 'c') {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(conn.readAll(std::chrono::seconds(5)), "") << c.what;
        // readAll returns an empty string both on a close and on a time-out; the time it took is
        // what tells them apart.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what << ": not closed";
      }
    }
  }
}

// ---------------------------------------------------------------- LAN addresses from real interfaces

// A network namespace of the test's own, removed at the end.
struct Netns {
  std::string name;
  bool ok = false;
  explicit Netns(const std::string& n) : name(n) {
    // Creating a namespace needs root; without it ok stays false and the destructor leaves the
    // system alone.
    if (geteuid() != 0) return;
    // Clears away a namespace of the same name left by a run that was cut short. It usually finds
    // none, so its result is ignored.
    std::system(("ip netns del " + name + " 2>/dev/null").c_str());
    // In a new namespace even the loopback interface is down, and the test asks the server through
    // it.
    ok = std::system(("ip netns add " + name + " && ip -n " + name + " link set lo up").c_str()) == 0;
  }
  bool run(const std::string& cmd) { return std::system(("ip -n " + name + " " + cmd).c_str()) == 0; }
  ~Netns() {
    if (ok) std::system(("ip netns del " + name).c_str());
  }
};

TEST(Lan, AddressesFromRealInterfacesInANamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  if (underRunner())
    GTEST_SKIP() << "Wine's sockets and adapter list come from its server and device processes, outside the namespace";
  // The process id in the name keeps two runs at the same time from removing each other's
  // namespace.
  std::string tag = std::to_string(getpid());
  struct Case {
    const char* what;
    // Commands for ip, run in this order: a link must exist before it is brought up or given an
    // address. The device with the default route is made second here, so its coming first in the
    // list is due to the route and not to the order of creation.
    std::vector<std::string> setup;
    // Each SCREEN followed by an address stands for one full line; the port is not known until the
    // server runs, so the loop below fills it in.
    std::string screens;  // the lines between the laptop text and the closing text
    std::string urls;
  } cases[] = {
      {"loopback only, no route", {}, noNetwork, "[]"},
      {"default route first, then a second address, self-assigned dropped",
       {"link add d1 type veth peer name d1p", "link set d1 up", "link set d1p up", "addr add 10.99.0.5/24 dev d1",
        "addr add 169.254.7.9/16 dev d1", "link add d0 type veth peer name d0p", "link set d0 up", "link set d0p up",
        "addr add 10.20.30.2/24 dev d0", "route add default via 10.20.30.1 dev d0"},
       "SCREEN10.20.30.2SCREEN10.99.0.5",
       "[\"http://10.20.30.2:PORT/screen\",\"http://10.99.0.5:PORT/screen\"]"},
  };
  for (auto& c : cases) {
    // Declared before the Fixture, so it is destroyed after it: the server has ended before its
    // namespace is removed.
    Netns ns("kalvori-e2e-" + tag);
    if (!ns.ok) GTEST_SKIP() << "ip netns is not available here";
    for (const auto& cmd : c.setup) ASSERT_TRUE(ns.run(cmd)) << cmd;
    Fixture f;
    ASSERT_TRUE(f.start({"0"}, {{"KALVORI_PREFIX", "ip netns exec " + ns.name}}));
    std::string p = std::to_string(f.server.port);
    std::string screens = c.screens, urls = c.urls;
    for (size_t at; (at = screens.find("SCREEN")) != std::string::npos;) {
      size_t next = screens.find("SCREEN", at + 6);
      std::string ip = screens.substr(at + 6, next == std::string::npos ? std::string::npos : next - at - 6);
      screens.replace(at, 6 + ip.size(), "  Οθόνη για άλλες συσκευές στο Wi-Fi:  http://" + ip + ":" + p + "/screen\n");
    }
    for (size_t at; (at = urls.find("PORT")) != std::string::npos;) urls.replace(at, 4, p);
    EXPECT_EQ(f.server.output, "\n  ΚΑΛΒΟΡΙ — ο server τρέχει\n" + laptopLine + p + "\n" + screens + closing) << c.what;
    // The same list reaches the pages, asked from inside the namespace.
    std::string cmd = "ip netns exec " + ns.name + " curl -s http://127.0.0.1:" + p + "/info";
    std::string got;
    // The request is made by curl inside the namespace, because a socket of this process would
    // look for the address in its own. If the command cannot be run, got stays empty and the
    // comparison fails.
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) got.append(buf, n);
      pclose(pipe);
    }
    // The order of the addresses is the same as in the texts, and asking for the list does not
    // count as a viewer.
    EXPECT_EQ(got, "{\"urls\":" + urls + ",\"viewers\":0}") << c.what;
    f.server.kill();
  }
}
