// The Windows build under Wine: what only the Windows side of the program
// does, seen from the Linux side of the Wine prefix and of the console.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "child.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

static const std::string folderName = "Καλβόρι - αντίγραφα";
static const std::string head =
    "\n  ΚΑΛΒΟΡΙ — ο server τρέχει\n\n  Πρόγραμμα (μόνο σε αυτό το laptop):  http://localhost:";
static const std::string closing =
    "\n  Άφησε αυτό το παράθυρο ανοιχτό όσο παίζετε. Για τερματισμό: κλείσε το παράθυρο.\n";

#define NEED_WINE() \
  if (!underRunner() || !getenv("WINEPREFIX")) GTEST_SKIP() << "runs only under Wine (KALVORI_RUNNER, WINEPREFIX)"

// The profile folder of the prefix's one user, as Linux sees it.
static fs::path profileDir(std::string& user) {
  for (const auto& e : fs::directory_iterator(fs::path(getenv("WINEPREFIX")) / "drive_c" / "users"))
    if (e.path().filename() != "Public") {
      user = e.path().filename().string();
      return e.path();
    }
  return {};
}

TEST(Windows, BackupFolderHasItsGreekNameOnTheLinuxSide) {
  NEED_WINE();
  std::string user;
  fs::path docs = profileDir(user) / "Documents";
  ASSERT_TRUE(fs::is_directory(docs)) << docs;
  fs::remove_all(docs / folderName);

  Fixture f;
  ASSERT_TRUE(f.start());
  const std::string body = "{\"ομάδα\":\"Καλβόρι\"}";
  auto saved = request(f.server.port, req("POST", "/backup?why=manual", body));
  ASSERT_EQ(saved.status, 200) << saved.body;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(saved.body, m, std::regex("\"f\":\"(kalvori_[^\"]+\\.json)\"")));
  std::string name = m[1];
  // The folder the pages show is the profile's, in Windows form.
  EXPECT_EQ(saved.body,
            "{\"dir\":\"C:\\\\users\\\\" + user + "\\\\Documents\\\\" + folderName + "\",\"f\":\"" + name + "\"}");

  // The name on the disk is the UTF-8 of the real name, not a code page's.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename().string());
  EXPECT_NE(std::find(names.begin(), names.end(), folderName), names.end()) << "in " << docs;
  EXPECT_EQ(readText(docs / folderName / name), body);
  // Nothing is left beside it under a temporary name.
  std::vector<std::string> inside;
  for (const auto& e : fs::directory_iterator(docs / folderName)) inside.push_back(e.path().filename().string());
  EXPECT_EQ(inside, std::vector<std::string>{name});

  EXPECT_EQ(request(f.server.port, req("GET", "/backup?f=" + name)).body, body);
  fs::remove_all(docs / folderName);
}

TEST(Windows, RedirectedConsoleTextsAreTheUtf8BytesThemselves) {
  NEED_WINE();
  Fixture first;
  ASSERT_TRUE(first.start());
  const std::string& out = first.server.output;
  std::string p = std::to_string(first.server.port);
  EXPECT_EQ(out.substr(0, head.size() + p.size() + 1), head + p + "\n");
  EXPECT_EQ(out.find('\r'), std::string::npos) << "a CR before a line feed";
  ASSERT_GE(out.size(), closing.size());
  EXPECT_EQ(out.substr(out.size() - closing.size()), closing);

  // The busy port's text, and the end at the end of input.
  Fixture second;
  ASSERT_TRUE(second.server.start({p}, second.cwd, {{"HOME", second.home.string()}}, second.bin));
  second.server.closeInput();
  EXPECT_EQ(second.server.wait(60s), 0);
  EXPECT_EQ(second.server.output, "\n  Η θύρα " + p +
                                      " είναι πιασμένη. Μήπως τρέχει ήδη η καλβόρι σε άλλο παράθυρο;\n\n  Πάτα "
                                      "Enter για έξοδο.\n");
}

// What a terminal shows, without its control sequences and carriage returns.
static std::string screenText(const std::string& raw) {
  static const std::regex control("\x1b\\[[0-9;?]*[ -/]*[@-~]|\x1b\\][^\x07]*\x07|\x1b[()][0-9A-Za-z]|\r");
  return std::regex_replace(raw, control, "");
}

TEST(Windows, ConsoleWindowHasTheTitleAndShowsTheGreekTexts) {
  NEED_WINE();
  // On a terminal Wine gives the program a console of its own, which
  // takes UTF-16 and draws it in the terminal's UTF-8.
  Fixture f;
  winsize ws{};
  ws.ws_row = 40;
  ws.ws_col = 200;  // wide enough that no line wraps
  std::istringstream runner(getenv("KALVORI_RUNNER"));
  std::vector<std::string> argv;
  for (std::string w; runner >> w;) argv.push_back(w);
  argv.push_back(exeUnderTest());
  argv.push_back("0");
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(f.cwd.c_str()) != 0) _exit(127);
    setenv("PATH", (f.bin.string() + ":" + getenv("PATH")).c_str(), 1);
    setenv("HOME", f.home.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  std::string raw;
  auto end = std::chrono::steady_clock::now() + 30s;
  while (screenText(raw).find(closing) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd pf{master, POLLIN, 0};
    if (poll(&pf, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    raw.append(buf, size_t(n));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(master);
  // Wine's console hands the window's title to the terminal as its own.
  EXPECT_NE(raw.find("\x1b]0;Καλβόρι\x07"), std::string::npos) << "no window title in: " << raw;
  std::string shown = screenText(raw);
  EXPECT_NE(shown.find("  ΚΑΛΒΟΡΙ — ο server τρέχει\n"), std::string::npos) << raw;
  EXPECT_NE(shown.find("  Πρόγραμμα (μόνο σε αυτό το laptop):  http://localhost:"), std::string::npos) << raw;
  EXPECT_NE(shown.find(closing), std::string::npos) << raw;
}

TEST(Windows, UnpackedZipInAGreekFolderServesItsPagesAndSavesBackups) {
  NEED_WINE();
  const char* zip = getenv("KALVORI_ZIP");
  if (!zip || !*zip) GTEST_SKIP() << "KALVORI_ZIP is not set";
  std::string user;
  fs::path docs = profileDir(user) / "Documents";
  fs::remove_all(docs / folderName);

  // Unpacked as the host would, into a folder of the prefix's C: drive
  // whose path holds Greek letters and spaces.
  fs::path place = fs::path(getenv("WINEPREFIX")) / "drive_c" / "Βραδιά κουίζ" / "Παρασκευή 20 Δεκ";
  fs::remove_all(place.parent_path());
  fs::create_directories(place);
  std::string cmd = "cd '" + place.string() + "' && cmake -E tar xf '" + zip + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  fs::path app = place / "kalvori";

  // Started from its own folder, as a double-click does.
  Fixture f;
  f.exe = (app / "kalvori.exe").string();
  f.cwd = app;
  ASSERT_TRUE(f.start()) << f.server.output;
  int port = f.server.port;

  auto op = request(port, req("GET", "/"));
  EXPECT_EQ(op.status, 200);
  EXPECT_TRUE(op.body == readText(app / "kalvori.html")) << "not the packed operator page";
  auto screen = request(port, req("GET", "/screen"), "127.0.0.2");
  EXPECT_EQ(screen.status, 200);
  EXPECT_TRUE(screen.body == readText(app / "screen.html")) << "not the packed screen page";
  EXPECT_TRUE(request(port, req("GET", "/icon.png"), "127.0.0.2").body == readText(app / "icon.png"));

  const std::string game = "{\"title\":\"Βραδιά κουίζ\"}";
  auto saved = request(port, req("POST", "/backup?why=manual", game));
  ASSERT_EQ(saved.status, 200) << saved.body;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(saved.body, m, std::regex("\"f\":\"(kalvori_[^\"]+\\.json)\""))) << saved.body;
  EXPECT_EQ(readText(docs / folderName / std::string(m[1])), game);
  // Nothing of it lands beside the program.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(app)) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside,
            (std::vector<std::string>{"icon.png", "kalvori.exe", "kalvori.html", "odigies.txt", "screen.html"}));

  f.server.kill();
  fs::remove_all(place.parent_path());
  fs::remove_all(docs / folderName);
}

TEST(Windows, AsksOnceAtStartThatTheSystemStaysAwake) {
  NEED_WINE();
  // Wine has no power management of its own: it notes the request on its
  // ntdll warning channel, with the flags as given. The port -1 cannot be
  // opened, so the program ends at once after its start.
  TempDir d;
  fs::path log = d.path / "wine.log";
  std::string cmd = "cd '" + d.path.string() + "' && WINEDEBUG=warn+ntdll timeout 60 " + getenv("KALVORI_RUNNER") +
                    " '" + exeUnderTest() + "' -1 </dev/null >/dev/null 2>'" + log.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string text = readText(log);
  std::vector<std::string> requests;
  static const std::regex call("NtSetThreadExecutionState \\((0x[0-9a-fA-F]+),");
  for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) requests.push_back((*it)[1]);
  // ES_CONTINUOUS | ES_SYSTEM_REQUIRED, and nothing about the display.
  EXPECT_EQ(requests, std::vector<std::string>{"0x80000001"}) << text;
}

// The network and firewall calls under Wine, which has parts of them or
// none: they answer or say unknown, never end the program, and add nothing
// to the start texts that is not a problem the panel is told of too.
TEST(Windows, NetworkAndFirewallCallsAnswerOrSayUnknown) {
  NEED_WINE();
  Fixture f;
  ASSERT_TRUE(f.start());
  int port = f.server.port;
  auto check = request(port, req("GET", "/network"));
  ASSERT_EQ(check.status, 200) << check.body;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(check.body, m,
                               std::regex("\\{\"fixing\":false,\"known\":\\{[^}]*\\},\"last\":\"\","
                                          "\"problems\":\\[(.*)\\]\\}")))
      << check.body;
  const std::string& out = f.server.output;
  std::string p = std::to_string(port);
  EXPECT_EQ(out.substr(0, head.size() + p.size() + 1), head + p + "\n");
  if (m[1] == "") {
    ASSERT_GE(out.size(), closing.size());
    EXPECT_EQ(out.substr(out.size() - closing.size()), closing) << "a line without a problem";
  } else {
    // Every line after the start texts stands in the panel's document.
    size_t after = out.find(closing);
    ASSERT_NE(after, std::string::npos);
    std::istringstream lines(out.substr(after + closing.size()));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) EXPECT_NE(check.body.find("\"line\":\"" + line.substr(2) + "\""), std::string::npos) << line;
  }

  // The copy that the fix starts elevated, started by hand: it ends by
  // itself, prints nothing and leaves nothing behind.
  TempDir d;
  std::string cmd = "cd '" + d.path.string() + "' && timeout 60 " + getenv("KALVORI_RUNNER") + " '" + exeUnderTest() +
                    "' --allow-firewall </dev/null >'" + (d.path / "out.txt").string() + "' 2>/dev/null";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc)) << cmd;
  EXPECT_TRUE(WEXITSTATUS(rc) == 0 || WEXITSTATUS(rc) == 1) << "exit status " << WEXITSTATUS(rc);
  EXPECT_EQ(readText(d.path / "out.txt"), "");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(d.path)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"out.txt"});
  EXPECT_EQ(request(port, req("GET", "/state?v=0")).status, 204) << "the server serves on";
}
