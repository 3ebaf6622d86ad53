/*
 * Calls handler directly with hand-made requests and compares status, body and location with a
 * table. A temporary folder stands as baseDir, and baseDir and port keep the test's values after
 * it ends.
 */
#include "http.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace fs = std::filesystem;

// The route table by method and exact path, without sockets: who may use
// each route, and the fallbacks. Only routes that change nothing are taken
// with success; the ones that would are asked by those they refuse.
TEST(Http, RouteTable) {
  // The random suffix keeps two runs at the same time from sharing a folder, which one of them
  // would delete under the other.
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("kalvori-http-" + std::to_string(rd()));
  fs::create_directories(dir);
  // Each file holds its own name, so a body shows which page was served. The stream is a
  // temporary, closed and so flushed before handler reads the file.
  for (const char* name : {"kalvori.html", "screen.html"}) std::ofstream(dir / name) << name;
  baseDir = dir;
  port = 8090;

  const std::string laptop = "127.0.0.1", device = "192.168.1.23";
  struct Case {
    const char* method;
    const char* path;
    // A reference, so the strings it names must outlive the table.
    const std::string& remote;
    const char* origin;  // nullptr: no header
    int status;
    const char* body;  // nullptr: not checked
  } cases[] = {
      {"GET", "/", laptop, nullptr, 200, "kalvori.html"},
      {"GET", "/kalvori.html", laptop, nullptr, 200, "kalvori.html"},
      {"GET", "/", device, nullptr, 302, "<a href=\"/screen\">Found</a>.\n\n"},
      {"GET", "/screen", device, nullptr, 200, "screen.html"},
      {"GET", "/screen.html", device, nullptr, 200, "screen.html"},
      {"GET", "/icon.png", device, nullptr, 404, nullptr},  // not in the folder
      {"GET", "/screen/", device, nullptr, 404, "Not found"},
      {"GET", "/Screen", device, nullptr, 404, "Not found"},
      {"GET", "/backups", device, nullptr, 403, "Forbidden"},
      {"GET", "/backup", laptop, "http://evil.example", 403, "Forbidden"},
      {"POST", "/state", device, nullptr, 403, "Only the operator computer can update the screen"},
      {"POST", "/media", laptop, "http://evil.example", 403, "Only the operator computer can update the screen"},
      {"POST", "/backup", device, nullptr, 403, "Forbidden"},
      {"POST", "/screen", laptop, nullptr, 404, ""},
      {"PUT", "/state", laptop, nullptr, 405, ""},
      {"HEAD", "/screen", laptop, nullptr, 405, ""},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = c.method;
    r.path = c.path;
    r.remote = c.remote;
    // hasOrigin is set apart from the text, so that a missing header differs from an empty one.
    if (c.origin) r.hasOrigin = true, r.origin = c.origin;
    Answer w;
    handler(w, r);
    std::string what = std::string(c.method) + " " + c.path + " from " + c.remote;
    EXPECT_EQ(w.status, c.status) << what;
    if (c.body) EXPECT_EQ(w.body(), c.body) << what;
    // Checked for each case, so a location left on an answer that is no redirect fails too.
    EXPECT_EQ(w.location, c.status == 302 ? "/screen" : "") << what;
  }

  Request r;
  r.method = "GET";
  r.path = "/manifest.json";
  r.remote = device;
  Answer w;
  handler(w, r);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.type, "application/manifest+json; charset=utf-8");
  // The search text works because jsonObject puts no space around the colon.
  EXPECT_NE(w.body().find("\"start_url\":\"/screen\""), std::string_view::npos) << w.body();

  std::error_code ec;
  // With ec given, a folder that cannot be removed does not throw and fail the test.
  fs::remove_all(dir, ec);
}
