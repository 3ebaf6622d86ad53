// The backup store through the real executable, with a home of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "cases.h"
#include "child.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

static const std::string folderName = "Καλβόρι - αντίγραφα";

// Under Wine the server's home is the profile of the tests' own prefix.
#define NEED_OWN_PREFIX()                     \
  if (underRunner() && !getenv("WINEPREFIX")) \
  GTEST_SKIP() << "under Wine the backups go into the prefix's profile: WINEPREFIX must name the tests' own prefix"

// Form encoding: spaces as "+", bytes other than letters, digits and
// "-_.~" as escapes.
static std::string formText(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || strchr("-_.~", c)) {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

static std::string jsonText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The folder a listing or a receipt names, unescaped.
static std::string dirIn(const std::string& body) {
  const std::string key = "{\"dir\":\"";
  if (body.rfind(key, 0) != 0) return {};
  std::string dir;
  for (size_t i = key.size(); i < body.size() && body[i] != '"'; i++) dir += body[i] == '\\' ? body[++i] : body[i];
  return dir;
}

// The folder the server of f saves into, in Documents when its home has
// that folder (a Wine profile does), and that folder's name in the
// server's answers. Under Wine every case shares the prefix's profile: the
// folders are removed before and after, and the cases hold a lock on them
// (cmake/wine-tests.cmake).
struct BackupDir {
  fs::path home, path;
  std::string shown;  // as JSON text
  explicit BackupDir(const Fixture& f) : home(serverHome(f)) {
    clear();
    locate();
  }
  // Again after a test makes or removes home/Documents.
  void locate() {
    path = fs::is_directory(home / "Documents") ? home / "Documents" / folderName : home / folderName;
    shown = jsonText(serverPath(path));
  }
  ~BackupDir() { clear(); }
  void clear() {
    if (underRunner() && !home.empty())
      for (const auto& d : {home / "Documents" / folderName, home / folderName}) fs::remove_all(d);
  }
  // The running server names this folder, and its name leads here.
  void expectNamedBy(int port) const {
    auto list = request(port, req("GET", "/backups")).body;
    EXPECT_EQ(list.substr(0, list.find(",\"files\":")), "{\"dir\":\"" + shown + "\"");
    EXPECT_EQ(localPath(dirIn(list)), fs::weakly_canonical(path)) << list;
  }
};

// The server runs three hours ahead of UTC, so that local time shows.
static bool startAhead(Fixture& f) { return f.start({"0"}, {{"TZ", "XYZ-3"}}); }

// One server with a home of its own, and the folder it saves into. The
// server starts when the test has laid out the folder.
class Backups : public ::testing::Test {
 protected:
  Fixture f;
  BackupDir dir{f};
  int p = 0;

  void SetUp() override {
    NEED_OWN_PREFIX();
    ASSERT_FALSE(dir.shown.empty());
  }
  // Starts the server, three hours ahead of UTC when ahead, and checks
  // that it names the folder.
  bool serve(bool ahead = false) {
    if (!(ahead ? startAhead(f) : f.start())) return false;
    p = f.server.port;
    dir.expectNamedBy(p);
    return true;
  }
};

static std::string stampAt(time_t t) {
  t += time_t(3) * 3600;
  struct tm tm;
  gmtime_r(&t, &tm);
  char b[32];
  strftime(b, sizeof b, "%Y-%m-%d_%H-%M-%S", &tm);
  return b;
}

static std::string nameIn(const std::string& receipt) {
  size_t at = receipt.find("\"f\":\"");
  return at == std::string::npos ? "" : receipt.substr(at + 5, receipt.size() - at - 7);
}

static std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(Backups, SaveNamesReasonsAndReadBack) {
  fs::create_directories(dir.home / "Documents");
  dir.locate();
  ASSERT_EQ(dir.path.parent_path().filename(), "Documents");
  ASSERT_TRUE(serve(true));
  struct Case {
    std::string query, suffix;
  };
  // No reason, and the first of two; then each reason as a form sends it.
  std::vector<Case> cases = {{"", ""}, {"?why=a&why=zzz", "_a"}};
  for (const auto& c : reasonCases) {
    std::string clean = c.clean;
    cases.push_back({"?why=" + formText(c.why), clean.empty() ? "" : "_" + clean});
  }
  for (const auto& c : cases) {
    std::string body = "{\"case\":\"" + c.query + "\"}";
    time_t before = time(nullptr);
    auto r = request(p, req("POST", "/backup" + c.query, body));
    time_t after = time(nullptr);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    std::string name = nameIn(r.body);
    EXPECT_EQ(r.body, "{\"dir\":\"" + dir.shown + "\",\"f\":\"" + name + "\"}");
    // A second of slack before: under Wine the program's clock can lag this
    // process's by up to a second.
    bool timely = false;
    for (time_t t = before - 1; t <= after; t++) timely |= name == "kalvori_" + stampAt(t) + c.suffix + ".json";
    EXPECT_TRUE(timely) << name << " for " << c.query;
    EXPECT_EQ(readText(dir.path / name), body);
    auto back = request(p, req("GET", "/backup?f=" + name));
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(back.body, body);
  }

  // An empty body is a 0-byte backup.
  auto empty = request(p, "POST /backup?why=empty HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
  std::string name = nameIn(empty.body);
  EXPECT_EQ(fs::file_size(dir.path / name), 0u);
  auto back = request(p, req("GET", "/backup?f=" + name));
  EXPECT_EQ(back.status, 200);
  EXPECT_EQ(back.header("Content-Length"), "0");
  EXPECT_EQ(back.header("Content-Type"), "application/json; charset=utf-8");

  // Bad names, and a good name that is not there.
  for (const char* q : {"", "?f=", "?f=/", "?f=%5C", "?f=..", "?f=kalvori_..%2Fx.json", "?f=kalvori_x.json%0A",
                        "?f=kalvori_.json", "?x=kalvori_a.json"}) {
    auto r = request(p, req("GET", std::string("/backup") + q));
    EXPECT_EQ(r.status, 400) << q;
    EXPECT_EQ(r.body, "Bad name") << q;
  }
  auto missing = request(p, req("GET", "/backup?f=kalvori_missing.json"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(missing.header("Content-Type"), "text/plain");
  fs::create_directory(dir.path / "kalvori_folder.json");
  EXPECT_EQ(request(p, req("GET", "/backup?f=kalvori_folder.json")).status, 404);

  // A body that ends early writes nothing.
  auto before = namesIn(dir.path);
  Conn c;
  ASSERT_TRUE(c.open(p));
  c.sendRaw("POST /backup?why=short HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\n12345");
  shutdown(c.fd, SHUT_WR);
  EXPECT_EQ(c.read().status, 400);
  EXPECT_EQ(namesIn(dir.path), before);
}

TEST_F(Backups, SameSecondOverwritesAndReasonsComeFirst) {
  ASSERT_TRUE(serve(true));
  // Retry until the saves fall into one second.
  for (int attempt = 0; attempt < 20; attempt++) {
    std::string a = nameIn(request(p, req("POST", "/backup?why=x", "first")).body);
    std::string b = nameIn(request(p, req("POST", "/backup?why=x", "second")).body);
    std::string c = nameIn(request(p, req("POST", "/backup", "plain")).body);
    std::string d = nameIn(request(p, req("POST", "/backup?why=y", "why")).body);
    if (a != b || a.substr(8, 19) != d.substr(8, 19)) continue;
    EXPECT_EQ(readText(dir.path / a), "second");
    auto list = request(p, req("GET", "/backups")).body;
    size_t ia = list.find(a), ic = list.find(c), id = list.find(d);
    EXPECT_TRUE(id < ia && ia < ic) << list;
    return;
  }
  FAIL() << "no two saves fell into one second";
}

TEST_F(Backups, ListingOrderDecoysAndPruning) {
  fs::create_directories(dir.path);
  // Decoys: neither listed, nor counted, nor pruned.
  // clang-format off
  const std::vector<std::string> decoys = {"KALVORI_2001-01-01_00-00-00.json", "kalvori_2001-01-01_00-00-00.JSON",
                                           "kalvori_.json", "kalvori_a.json.bak", "notes.txt",
                                           ".tmp-kalvori_2001.json"};
  // clang-format on
  for (auto& d : decoys) writeText(dir.path / d, "decoy");
  fs::create_directory(dir.path / "kalvori_2099-01-01_00-00-00.json");
  // 70 older backups, one named by hand and one that sorts behind all.
  std::vector<std::string> old;
  for (int i = 0; i < 70; i++) {
    char b[64];
    snprintf(b, sizeof b, "kalvori_2001-01-01_00-%02d-%02d.json", i / 60, i % 60);
    old.push_back(b);
    writeText(dir.path / b, std::string(size_t(i), 'o'));
  }
  writeText(dir.path / "kalvori_notes.json", "notes");
  writeText(dir.path / "kalvori_-x.json", "last");
  fs::last_write_time(dir.path / "kalvori_notes.json",
                      std::chrono::file_clock::from_sys(
                          std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1741971933120))));
  ASSERT_TRUE(serve());

  auto list = request(p, req("GET", "/backups")).body;
  EXPECT_EQ(list.substr(0, list.find("},{") + 1),
            "{\"dir\":\"" + dir.shown + "\",\"files\":[{\"f\":\"kalvori_notes.json\",\"size\":5,\"t\":1741971933120}");
  EXPECT_NE(list.find("{\"f\":\"kalvori_2001-01-01_00-01-09.json\",\"size\":69,\"t\":"), std::string::npos);
  EXPECT_EQ(list.substr(list.size() - 3), "}]}");
  EXPECT_LT(list.find("00-01-09"), list.find("00-01-08"));
  EXPECT_LT(list.find("00-00-00"), list.find("kalvori_-x.json"));
  for (auto& d : decoys) EXPECT_EQ(list.find(d), std::string::npos) << d;
  EXPECT_EQ(list.find("2099"), std::string::npos) << "folders are not backups";

  // One save keeps the 60 that sort highest: notes, the new one, 58 old.
  std::string fresh = nameIn(request(p, req("POST", "/backup?why=new", "{}")).body);
  auto names = namesIn(dir.path);
  for (auto& d : decoys) EXPECT_TRUE(names.count(d)) << d;
  EXPECT_TRUE(names.count("kalvori_2099-01-01_00-00-00.json"));
  EXPECT_TRUE(names.count("kalvori_notes.json"));
  EXPECT_TRUE(names.count(fresh));
  EXPECT_FALSE(names.count("kalvori_-x.json"));
  for (int i = 0; i < 70; i++) EXPECT_EQ(names.count(old[size_t(i)]), i >= 12 ? 1u : 0u) << old[size_t(i)];
  EXPECT_EQ(names.size(), decoys.size() + 1 + 60);
}

TEST_F(Backups, ClockSetBackSparesTheNewBackup) {
  fs::create_directories(dir.path);
  for (int i = 0; i < 60; i++)
    writeText(dir.path / ("kalvori_2099-01-01_00-00-" + std::to_string(10 + i) + ".json"), "later");
  ASSERT_TRUE(serve());
  auto r = request(p, req("POST", "/backup", "now"));
  ASSERT_EQ(r.status, 200);
  std::string name = nameIn(r.body);
  EXPECT_EQ(readText(dir.path / name), "now") << "the answer names a file that exists";
  EXPECT_EQ(namesIn(dir.path).size(), 61u);
}

TEST_F(Backups, WriteFailure) {
  writeText(dir.path, "a file where the folder should be");
  ASSERT_TRUE(serve());
  auto r = request(p, req("POST", "/backup", "{}"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Cannot write backup");
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
  EXPECT_EQ(request(p, req("GET", "/backups")).body, "{\"dir\":\"" + dir.shown + "\",\"files\":[]}");
}

TEST_F(Backups, OtherDevicesAreRefused) {
  ASSERT_TRUE(serve());
  for (const auto& raw : {req("POST", "/backup", "{}"), req("GET", "/backups"), req("GET", "/backup?f=..")}) {
    auto refused = request(p, raw, "127.0.0.2");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "Forbidden");
  }
  EXPECT_FALSE(fs::exists(dir.path));
}

TEST_F(Backups, ConcurrentSavesAreWholeAndBounded) {
  ASSERT_TRUE(serve());
  constexpr int saves = 50;
  std::vector<std::string> bodies(saves), names(saves);
  for (int i = 0; i < saves; i++) bodies[size_t(i)] = std::string(256 << 10, char('A' + i % 26)) + std::to_string(i);
  std::vector<std::thread> threads;
  threads.reserve(saves);
  for (int i = 0; i < saves; i++)
    threads.emplace_back([&, i] {
      // Reasons of two letters: distinct for every save, and some shared
      // by pairs so that two saves may make one name at once.
      std::string why = {char('a' + i / 26), char('a' + (i / 2) % 26)};
      auto r = request(p, req("POST", "/backup?why=" + why, bodies[size_t(i)]));
      if (r.status == 200) names[size_t(i)] = nameIn(r.body);
    });
  for (auto& t : threads) t.join();
  std::set<std::string> whole(bodies.begin(), bodies.end());
  for (int i = 0; i < saves; i++) {
    ASSERT_FALSE(names[size_t(i)].empty()) << i;
    std::string content = readText(dir.path / names[size_t(i)]);
    EXPECT_TRUE(whole.count(content)) << names[size_t(i)] << " is not one whole body";
  }
  size_t backups = 0;
  for (auto& n : namesIn(dir.path)) backups += n.rfind("kalvori_", 0) == 0;
  EXPECT_LE(backups, 60u);
  for (auto& n : namesIn(dir.path)) EXPECT_EQ(n.rfind(".tmp", 0), std::string::npos) << "left behind: " << n;
}
