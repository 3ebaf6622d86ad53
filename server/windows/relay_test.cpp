#include "relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

TEST(Relay, PollVersionFromItsText) {
  struct Case {
    const char* text;
    int64_t v;
    // clang-format off
  } cases[] = {
      {"", -1},         {"0", 0},        {"007", 7},    {"-1", -1},  {"+1", 1},
      {" 1", 0},        {"1.5", 0},      {"abc", 0},    {"-", 0},    {"0x10", 0},
      {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(pollVersion(c.text), c.v) << c.text;
}

TEST(Viewers, HostsToldApartByTheirWholeText) {
  // The longest texts a socket's address can have, and neighbours that
  // differ only in their last byte.
  const std::string v6 = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  const std::string zoned = "fe80::ffff:ffff:ffff:ffff%interfacename15";
  // clang-format off
  const std::string hosts[] = {"", "127.0.0.1", "127.0.0.2", "::1", v6, v6.substr(0, v6.size() - 1) + "4",
                               zoned, zoned + "6", std::string(63, 'a'), std::string(62, 'a') + "b"};
  // clang-format on
  int64_t before = viewerCount();
  for (int round = 0; round < 2; round++)
    for (const auto& h : hosts) stamp(h);
  EXPECT_EQ(viewerCount() - before, int64_t(std::size(hosts)));
  stamp(std::string(64, 'a'));
  EXPECT_EQ(viewerCount() - before, int64_t(std::size(hosts))) << "a longer text is the empty host";

  // Growing past the point where the table is pruned drops no live host.
  for (int i = 0; i < 300; i++) stamp("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  EXPECT_EQ(viewerCount() - before, int64_t(std::size(hosts)) + 300);
}

// Several threads at once on both locks: one posts states, others poll
// them and stamp hosts of their own. Each state is large enough that its
// encoding keeps the state's lock longer than a waiter watches it, so
// waiters also go to sleep and are woken. Every poll's "data" and "v" must
// come from one update, and every host must be counted.
TEST(Relay, LocksHoldUnderThreadsThatWaitAndSleep) {
  relayStart();
  auto post = [](int n) {
    Request r;
    r.method = "POST";
    r.remote = "127.0.0.1";
    r.body = "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(1 << 20, 'x') + "\"}";
    Answer w;
    postState(w, r);
    return w.status;
  };
  ASSERT_EQ(post(0), 204);
  constexpr int posts = 30, pollers = 4, hostsEach = 8;
  // Counted before any host of this test is stamped: the first poll's host
  // is one of the first poller's, stamped again at the end.
  int64_t viewersBefore = viewerCount();
  // The version that goes with n = 0; each later post raises both by one.
  Request first;
  first.remote = "10.9.0.0";
  Answer a;
  getState(a, first);
  int64_t base = std::stoll(a.text.substr(a.text.rfind(':') + 1));

  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, polls{0};
  std::vector<std::thread> threads;
  threads.reserve(pollers);
  for (int t = 0; t < pollers; t++)
    threads.emplace_back([&, t] {
      Request r;
      r.query = "v=-1";
      auto host = [&](int i) { return "10.9." + std::to_string(t) + "." + std::to_string(i % hostsEach); };
      for (int i = 0; !done; i++) {
        r.remote = host(i);
        Answer w;
        getState(w, r);
        // {"data":{"n":K,"pad":"…"},"v":V}
        int64_t n = std::stoll(w.text.substr(13)), v = std::stoll(w.text.substr(w.text.rfind(':') + 1));
        if (w.status != 200 || v - n != base) bad++;
        polls++;
      }
      // Each of this thread's hosts once more, with the last version, so
      // that all are stamped just before they are counted, however slowly
      // the polls above went.
      std::string last = "v=" + std::to_string(base + posts);
      r.query = last;
      for (int i = 0; i < hostsEach; i++) {
        r.remote = host(i);
        Answer w;
        getState(w, r);
        if (w.status != 204) bad++;
      }
    });
  for (int n = 1; n <= posts; n++) EXPECT_EQ(post(n), 204);
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0) << "of " << polls << " polls";
  EXPECT_EQ(viewerCount() - viewersBefore, pollers * hostsEach);
}

// A main screen says in its poll whether its sound is unlocked; only the
// exact words count, read as any other parameter, and the answer stays the
// one its version gives.
TEST(MainScreens, CountedFromThePollsWordsAlone) {
  relayStart();
  Request current;
  current.remote = "10.8.0.0";
  Answer a;
  getState(a, current);
  std::string v = a.text.substr(a.text.rfind(':') + 1);
  v.pop_back();
  struct Case {
    const char* query;  // after "v=<current>"
    int main, ready;    // counted for its host
    // clang-format off
  } cases[] = {
      {"&main=ready", 1, 1},     {"&main=wait", 1, 0},         {"", 0, 0},
      {"&main=READY", 0, 0},     {"&main=ready%20", 0, 0},     {"&main=", 0, 0},
      {"&main", 0, 0},           {"&main=yes", 0, 0},          {"&mains=ready", 0, 0},
      {"&%6Dain=re%61dy", 1, 1}, {"&main=wait&main=ready", 1, 0}, {"&main=ready;x", 0, 0},
      {"&x=1&main=wait", 1, 0},
  };
  // clang-format on
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    MainScreens before = mainScreens();
    Request r;
    r.remote = "10.8.1." + std::to_string(i);
    std::string q = "v=" + v + c.query;
    r.query = q;
    Answer w;
    getState(w, r);
    EXPECT_EQ(w.status, 204) << q;
    MainScreens after = mainScreens();
    EXPECT_EQ(after.main - before.main, c.main) << q;
    EXPECT_EQ(after.ready - before.ready, c.ready) << q;
  }

  // A host is one main screen, ready as its last poll said; a full answer
  // stamps it just as an empty one does.
  MainScreens before = mainScreens();
  Request r;
  r.remote = "10.8.2.1";
  r.query = "v=-1&main=ready";
  Answer w;
  getState(w, r);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.text.substr(0, 8), "{\"data\":");
  r.query = "main=wait";
  getState(w, r);
  EXPECT_EQ(mainScreens().main - before.main, 1);
  EXPECT_EQ(mainScreens().ready - before.ready, 0);
  r.query = "v=0&main=ready";
  getState(w, r);
  EXPECT_EQ(mainScreens().ready - before.ready, 1);

  // Growing past the pruning point drops no live main screen.
  for (int i = 0; i < 100; i++) stampMain("10.8.3." + std::to_string(i), i % 2 == 0);
  EXPECT_EQ(mainScreens().main - before.main, 101);
  EXPECT_EQ(mainScreens().ready - before.ready, 51);

  Answer s;
  getScreens(s, r);
  MainScreens n = mainScreens();
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.type, "application/json");
  EXPECT_EQ(s.text, "{\"main\":" + std::to_string(n.main) + ",\"ready\":" + std::to_string(n.ready) + "}");
}
