// The live relay and the viewer count through the real executable.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "child.h"

using namespace std::chrono_literals;

// The steps share one server and its version count, so their order matters: 0 at the start, 1
// after the first document, still 1 after the refused ones, 3 after the two deep ones.
TEST(Relay, UpdatesAndPollsOverTheWire) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  auto poll = [&](const std::string& q) { return request(p, req("GET", "/state" + q), "127.0.0.2"); };

  auto first = poll("");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  EXPECT_EQ(first.body, "{\"data\":null,\"v\":0}");
  // At version 0 a value that is no number gets the same 204 as 0 itself. The checks at version 1
  // tell them apart: there x brings the document, while 001 gets 204.
  for (const char* q : {"?v=0", "?v=abc", "?v=+0", "?v=%2B0", "?v=00"}) EXPECT_EQ(poll(q).status, 204) << q;

  const std::string doc = "{ \"x\": 17, \"y\": \"a<b\" }";
  auto up = request(p, req("POST", "/state", doc));
  EXPECT_EQ(up.status, 204);
  EXPECT_EQ(up.header("Content-Type"), "text/plain");
  // Any version other than the current one brings the whole document, a higher one or one too long
  // for 64 bits included.
  for (const char* q : {"", "?v=0", "?v=x", "?v=-1", "?v=", "?v=99", "?v=99999999999999999999"}) {
    auto r = poll(q);
    EXPECT_EQ(r.status, 200) << q;
    EXPECT_EQ(r.body, "{\"data\":{\"x\":17,\"y\":\"a\\u003cb\"},\"v\":1}") << q;
  }
  // An encoded plus sign and leading zeros still read as 1, and of two v parameters the first
  // counts.
  for (const char* q : {"?v=1", "?v=%2B1", "?v=001", "?x=2&v=1&v=0"}) EXPECT_EQ(poll(q).status, 204) << q;
  EXPECT_EQ(poll("?v=+1").status, 200) << "+ reads as a space";

  // Refused updates change nothing.
  const std::string refused[] = {"{", "\xef\xbb\xbf{}", std::string(10001, '[') + std::string(10001, ']'), "[1] x"};
  // In turn: cut short, a byte order mark in front, one nesting level too many, and text after the
  // end.
  for (const auto& bad : refused) {
    auto r = request(p, req("POST", "/state", bad));
    EXPECT_EQ(r.status, 400) << bad.substr(0, 20);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(request(p, req("POST", "/state", "[]"), "127.0.0.2").status, 403);
  // Had one of the refused bodies been stored, the version would have moved on and this poll would
  // get 200.
  EXPECT_EQ(poll("?v=1").status, 204);

  // Deep but allowed; the same bytes twice raise the version twice.
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_EQ(request(p, req("POST", "/state", deep)).status, 204);
  EXPECT_EQ(request(p, req("POST", "/state", deep)).status, 204);
  auto twice = poll("?v=2");
  EXPECT_EQ(twice.body, "{\"data\":" + deep + ",\"v\":3}");
  EXPECT_EQ(poll("?v=1").body, twice.body) << "a poller that missed updates gets only the latest";

  // The media: byte for byte, no version.
  EXPECT_EQ(request(p, req("GET", "/media"), "127.0.0.2").body, "{}");
  EXPECT_EQ(request(p, req("POST", "/media", doc)).status, 204);
  auto media = request(p, req("GET", "/media"), "127.0.0.2");
  // The spaces and the bare < survive here, while /state compacts and escapes the same document.
  EXPECT_EQ(media.body, doc);
  EXPECT_EQ(media.header("Content-Type"), "application/json");
  EXPECT_EQ(poll("?v=3").status, 204) << "a media update leaves the version";
  EXPECT_EQ(request(p, req("POST", "/media", "")).status, 204);
  EXPECT_EQ(request(p, req("GET", "/media")).body, "null");
}

// Several posters and many pollers at once: every answer's "data" is the
// document of update number "v", and no poller sees "v" fall.
TEST(Relay, ConsistentUnderLoad) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  constexpr int posters = 4, posts = 150, pollers = 16;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};

  std::vector<std::thread> threads;
  threads.reserve(posters + pollers);
  for (int i = 0; i < posters; i++)
    threads.emplace_back([&, i] {
      Conn c;
      // The comma expression counts the failure and still returns void, as the lambda's other path
      // does.
      if (!c.open(p)) return failures++, void();
      for (int j = 0; j < posts; j++) {
        // The spaces and <&> let the checks at the end see compacting and escaping. The padding
        // varies the length: j = 100 gives 3700 % 3000 = 700 characters.
        std::string body = "{ \"poster\": " + std::to_string(i) + ", \"seq\": " + std::to_string(j) + ", \"pad\": \"" +
                           std::string(size_t(j * 37 % 3000), 'x') + "<&>\" }";
        if (!c.sendRaw(req("POST", "/state", body)) || c.read().status != 204) return failures++, void();
      }
    });

  // Sized before the pollers start, and each writes only its own map, so no lock is needed; the
  // maps are read after the joins.
  std::vector<std::map<int64_t, std::string>> seen(pollers);
  for (int i = 0; i < pollers; i++)
    threads.emplace_back([&, i] {
      Conn c;
      if (!c.open(p, "127.0.0." + std::to_string(2 + i % 3))) return failures++, void();
      // Versions start at 0, so -1 makes the first poll bring a document even before any update.
      int64_t held = -1;
      auto end = std::chrono::steady_clock::now() + 60s;
      while (std::chrono::steady_clock::now() < end) {
        // Read before the poll goes out, so a poller leaves only after a poll sent when all
        // posters had finished.
        bool last = done.load();
        if (!c.sendRaw(req("GET", "/state?v=" + std::to_string(held)))) return failures++, void();
        auto r = c.read();
        if (r.status == 200) {
          // Searched from the end, since the version follows the data. In {"data":null,"v":0} it
          // is found at 12, so the data is the 4 characters from 8 on.
          size_t at = r.body.rfind(",\"v\":");
          int64_t v = std::stoll(r.body.substr(at + 5));
          if (v < held) failures++;
          held = v;
          seen[i][v] = r.body.substr(8, at - 8);
        } else if (r.status != 204) {
          return failures++, void();
        }
        if (last && held == int64_t(posters) * posts) return;
      }
      // Reached when 60 s pass without the last version, 4 * 150 = 600.
      failures++;
    });
  for (int i = 0; i < posters; i++) threads[i].join();
  done = true;
  for (size_t i = posters; i < threads.size(); i++) threads[i].join();
  ASSERT_EQ(failures.load(), 0);

  // One document per version across all pollers; each poster's documents
  // appear in the order it posted them.
  std::map<int64_t, std::string> all;
  for (auto& s : seen)
    for (auto& [v, data] : s) {
      // emplace keeps the document already stored for a version, so a differing one shows up in
      // the comparison.
      auto [it, fresh] = all.emplace(v, data);
      EXPECT_EQ(it->second, data) << "version " << v << " came with two documents";
    }
  std::map<int, int> lastSeq;
  // Version 0 is there only if some poller came before the first update. It is removed because
  // null has no poster to parse.
  EXPECT_EQ(all.count(0) ? all[0] : "null", "null");
  all.erase(0);
  for (auto& [v, data] : all) {
    int poster = std::stoi(data.substr(data.find("\"poster\":") + 9));
    int seq = std::stoi(data.substr(data.find("\"seq\":") + 6));
    EXPECT_EQ(data.find(' '), std::string::npos) << "compacted";
    EXPECT_NE(data.find("\\u003c\\u0026\\u003e"), std::string::npos);
    auto it = lastSeq.find(poster);
    // Pollers may skip versions, so a poster's numbers must grow but may have gaps.
    if (it != lastSeq.end()) EXPECT_GT(seq, it->second) << "version " << v;
    lastSeq[poster] = seq;
  }
  EXPECT_EQ(all.rbegin()->first, posters * posts);
}

TEST(Viewers, CountedPerHostForFiveSeconds) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  auto viewers = [&] {
    auto body = request(p, req("GET", "/info?x=1"), "127.0.0.9").body;
    return std::stoi(body.substr(body.rfind(':') + 1));
  };
  auto info = request(p, req("GET", "/info"), "127.0.0.2");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.header("Content-Type"), "application/json");
  EXPECT_EQ(info.body.substr(0, 9), "{\"urls\":[");
  EXPECT_EQ(viewers(), 0);

  // Two tabs on one device are one viewer; an unchanged poll counts too.
  request(p, req("GET", "/state"), "127.0.0.1");
  request(p, req("GET", "/state?v=0"), "127.0.0.2");
  request(p, req("GET", "/state"), "127.0.0.2");
  request(p, req("GET", "/state?v=0"), "127.0.0.3");
  EXPECT_EQ(viewers(), 3);
  EXPECT_EQ(request(p, req("GET", "/state?v=0"), "::1", "::1").status, 204);
  EXPECT_EQ(viewers(), 4) << "::1 is a host of its own";

  // 127.0.0.2 keeps polling; the others stop and drop out after 5 s.
  for (int i = 0; i < 6; i++) {
    std::this_thread::sleep_for(1s);
    request(p, req("GET", "/state?v=0"), "127.0.0.2");
  }
  EXPECT_EQ(viewers(), 1);
  request(p, req("GET", "/state?v=0"), "127.0.0.3");
  EXPECT_EQ(viewers(), 2) << "counted again as soon as it polls";
}

TEST(Viewers, MainScreensCountedReadyOrWaitingForFiveSeconds) {
  Fixture f;
  ASSERT_TRUE(f.start());
  int p = f.server.port;
  auto screens = [&] { return request(p, req("GET", "/screens")).body; };
  auto info = [&] { return request(p, req("GET", "/info"), "127.0.0.9").body; };
  // Taken before anyone polls; later only the number after the last colon may differ.
  std::string infoBefore = info();
  EXPECT_EQ(screens(), "{\"main\":0,\"ready\":0}");

  // Two main screens, one ready and one waiting; an ordinary screen and an
  // unknown word count as viewers only. v decides the answer as before.
  EXPECT_EQ(request(p, req("GET", "/state?v=0&main=ready"), "127.0.0.2").status, 204);
  EXPECT_EQ(request(p, req("GET", "/state?main=wait&v=-1"), "127.0.0.3").body, "{\"data\":null,\"v\":0}");
  EXPECT_EQ(request(p, req("GET", "/state?v=0"), "127.0.0.4").status, 204);
  EXPECT_EQ(request(p, req("GET", "/state?v=0&main=on"), "127.0.0.5").status, 204);
  EXPECT_EQ(screens(), "{\"main\":2,\"ready\":1}");
  EXPECT_EQ(info(), infoBefore.substr(0, infoBefore.rfind(':') + 1) + "4}") << "the viewers count all four";
  // The waiting one unlocks its sound: counted once, now ready.
  request(p, req("GET", "/state?v=0&main=ready"), "127.0.0.3");
  // The same host changed from wait to ready, so main stays at 2 and only ready rises.
  EXPECT_EQ(screens(), "{\"main\":2,\"ready\":2}");

  // 127.0.0.2 polls on, waiting now; the other drops out after 5 s.
  for (int i = 0; i < 6; i++) {
    std::this_thread::sleep_for(1s);
    request(p, req("GET", "/state?v=0&main=wait"), "127.0.0.2");
  }
  EXPECT_EQ(screens(), "{\"main\":1,\"ready\":0}");
}
