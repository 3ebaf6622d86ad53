// Entry point: start-up, the console texts and the browser launch.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "backup.h"
#include "engine.h"
#include "http.h"
#include "lan.h"
#include "netcheck.h"
#include "platform.h"
#include "relay.h"

static void pause(const std::string& message) {
  consoleWrite(message + "\n");
  for (;;) {
    int c = consoleReadChar();
    if (c < 0 || c == '\n' || !(c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f')) return;
  }
}

static std::string format(const char* fmt, long long n) {
  char buf[512];
  snprintf(buf, sizeof buf, fmt, n);
  return buf;
}

int main(int argc, char** argv) {
  platformInit();
#ifdef _WIN32
  // The copy that the firewall fix starts elevated does that and ends.
  if (argc > 1 && std::string(argv[1]) == allowFirewallArg) return allowInFirewall() ? 0 : 1;
#endif
  consoleTitle("Καλβόρι");
  keepAwake();

  std::filesystem::path exe;
  exePath(exe);
  baseDir = exe.parent_path();
  if (baseDir.empty()) baseDir = ".";
  std::error_code ec;
  (void)std::filesystem::status((baseDir / "kalvori.html").lexically_normal(), ec);
  if (ec) {
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) baseDir = cwd;
  }

  if (argc > 1) {
    int64_t p;
    if (parseInt(argv[1], p) == IntParse::ok) port = p;
  }
  // The tests' switch, never given by the operator: it lets them see a
  // stalled connection end without waiting half a minute.
  if (argc > 2 && std::string(argv[2]) == "--short-timeouts") shortTimeouts();

  std::filesystem::path home;
  homeDir(home);
  auto docs = (home / "Documents").lexically_normal();
  auto base = std::filesystem::is_directory(docs, ec) ? docs : home;
  bkDir = (base / textPath("Καλβόρι - αντίγραφα")).lexically_normal();

  relayStart();

  if (!openListener()) {
    pause(format(
        "\n  Η θύρα %lld είναι πιασμένη. Μήπως τρέχει ήδη η καλβόρι σε άλλο παράθυρο;\n\n  Πάτα Enter για έξοδο.",
        (long long)port));
    return 0;
  }

  std::string out = "\n  ΚΑΛΒΟΡΙ — ο server τρέχει\n";
  out += format("\n  Πρόγραμμα (μόνο σε αυτό το laptop):  http://localhost:%lld\n", (long long)port);
  auto ips = lanIPs();
  if (ips.empty()) out += "  Οθόνη για άλλες συσκευές στο Wi-Fi:  (δεν βρέθηκε δίκτυο — σύνδεσε το laptop στο Wi-Fi)\n";
  for (const auto& ip : ips) out += "  Οθόνη για άλλες συσκευές στο Wi-Fi:  " + screenUrl(ip) + "\n";
  out += "\n  Άφησε αυτό το παράθυρο ανοιχτό όσο παίζετε. Για τερματισμό: κλείσε το παράθυρο.\n";
  consoleWrite(out);

  std::thread([url = "http://localhost:" + std::to_string(port)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    openBrowser(url);
  }).detach();

  // What may keep the screens out, after the texts above: one line per
  // problem, none when all is well or the system does not say. Serving
  // starts at once; the lines follow when the system answers.
  std::thread([] {
    std::string problems;
    for (const auto& p : netCheck()) problems += "  " + p.line + "\n";
    if (!problems.empty()) consoleWrite("\n" + problems);
  }).detach();

  serve();
  return 0;
}
