#include "relay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "json.h"
#include "lan.h"

// Both locks are held for microseconds: a stamp, a swap, one encoding of
// the state. A waiter that slept on one and was woken would spend more than
// that, and the woken poll queues behind the next encoding again, so a
// waiter tries the lock, backing off between tries (each try takes the
// lock's cache line from its holder), for up to lockPatience before it
// sleeps in lock().
static constexpr auto lockPatience = std::chrono::microseconds(100);

static void relax() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

static void take(std::mutex& m) {
  if (m.try_lock()) return;
  auto until = std::chrono::steady_clock::now() + lockPatience;
  for (unsigned spins = 4; std::chrono::steady_clock::now() < until; spins = std::min(spins * 2, 256u)) {
    for (unsigned i = 0; i < spins; i++) relax();
    if (m.try_lock()) return;
  }
  m.lock();
}

static std::shared_ptr<const std::string> state;
// Guarded by stateMu like the documents; atomic only so that a poll may
// read it without the lock, as a guess of whether it will be answered with
// the state, and have the room for that answer (from a copy of the state's
// size, set with it) before it takes the lock.
static std::atomic<int64_t> version{0};
static std::shared_ptr<const std::string> media = std::make_shared<const std::string>("{}");
static std::mutex stateMu;
static std::atomic<size_t> stateSize{4};

namespace {

// A viewer's host text held in place, so that a known host's poll stamps
// without allocating, with its hash, worked out before the lock is taken.
struct Host {
  uint8_t n = 0;
  char text[63] = {};
  size_t hash = 0;
  explicit Host(std::string_view s) {
    if (s.size() <= sizeof text) {
      n = uint8_t(s.size());
      memcpy(text, s.data(), s.size());
    }
    hash = std::hash<std::string_view>()(view());
  }
  std::string_view view() const { return {text, n}; }
  bool operator==(const Host& o) const { return view() == o.view(); }
};

struct HostHash {
  size_t operator()(const Host& h) const { return h.hash; }
};

}  // namespace

static std::unordered_map<Host, std::chrono::steady_clock::time_point, HostHash> viewers;
static std::mutex viewersMu;
static size_t viewersPruneAt = 256;

static constexpr auto viewerWindow = std::chrono::nanoseconds(5'000'000'000);

// Main screens apart from the viewers, under a lock of their own: a poll
// takes the two one after the other, never both.
struct MainStamp {
  std::chrono::steady_clock::time_point at;
  bool ready = false;
};
static std::unordered_map<Host, MainStamp, HostHash> mains;
static std::mutex mainsMu;
static size_t mainsPruneAt = 64;

// ---------------------------------------------------------------- polls

int64_t pollVersion(std::string_view text) {
  if (text.empty()) return -1;
  int64_t v;
  if (parseInt(text, v) == IntParse::invalid) return 0;
  return v;  // the nearest limit when out of range
}

// ---------------------------------------------------------------- viewers

void stamp(std::string_view host) {
  Host key(host);
  take(viewersMu);
  std::lock_guard lock(viewersMu, std::adopt_lock);
  auto now = std::chrono::steady_clock::now();
  viewers.insert_or_assign(key, now);
  // Hosts that stopped polling count no more; drop them once the table
  // has grown, so that it stays bounded by the hosts of the last window.
  if (viewers.size() >= viewersPruneAt) {
    std::erase_if(viewers, [&](const auto& e) { return now - e.second >= viewerWindow; });
    viewersPruneAt = std::max<size_t>(256, viewers.size() * 2);
  }
}

int64_t viewerCount() {
  take(viewersMu);
  std::lock_guard lock(viewersMu, std::adopt_lock);
  auto now = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (const auto& e : viewers)
    if (now - e.second < viewerWindow) n++;
  return n;
}

void stampMain(std::string_view host, bool ready) {
  Host key(host);
  take(mainsMu);
  std::lock_guard lock(mainsMu, std::adopt_lock);
  auto now = std::chrono::steady_clock::now();
  mains.insert_or_assign(key, MainStamp{now, ready});
  if (mains.size() >= mainsPruneAt) {
    std::erase_if(mains, [&](const auto& e) { return now - e.second.at >= viewerWindow; });
    mainsPruneAt = std::max<size_t>(64, mains.size() * 2);
  }
}

MainScreens mainScreens() {
  take(mainsMu);
  std::lock_guard lock(mainsMu, std::adopt_lock);
  auto now = std::chrono::steady_clock::now();
  MainScreens n;
  for (const auto& e : mains)
    if (now - e.second.at < viewerWindow) {
      n.main++;
      n.ready += e.second.ready;
    }
  return n;
}

// The main screen's word from a poll's query: 1 ready, 0 waiting, -1 none.
// Most polls name no main screen, and only a query that holds the name or
// an escape can.
static int mainWord(std::string_view query) {
  if (query.find("main") == std::string_view::npos && query.find('%') == std::string_view::npos) return -1;
  std::string m = queryParam(query, "main");
  return m == "ready" ? 1 : m == "wait" ? 0 : -1;
}

// ---------------------------------------------------------------- start

void relayStart() { state = std::make_shared<const std::string>("null"); }

// ---------------------------------------------------------------- routes

static void update(Answer& w, Request& r, bool isState) {
  if (r.body.empty()) r.body = "null";
  if (!jsonValid(r.body)) return send(w, 400, std::string(), plainType);
  auto doc = std::make_shared<const std::string>(std::move(r.body));
  {
    take(stateMu);
    std::lock_guard lock(stateMu, std::adopt_lock);
    if (isState) {
      version.fetch_add(1, std::memory_order_relaxed);
      state.swap(doc);
      stateSize.store(state->size(), std::memory_order_relaxed);
    } else {
      media.swap(doc);
    }
  }
  // doc now holds the old document, freed here outside the lock.
  send(w, 204, std::string(), plainType);
}

void postState(Answer& w, Request& r) { update(w, r, true); }
void postMedia(Answer& w, Request& r) { update(w, r, false); }

void getState(Answer& w, Request& r) {
  stamp(r.remote);
  if (int word = mainWord(r.query); word >= 0) stampMain(r.remote, word == 1);
  int64_t held = pollVersion(queryParam(r.query, "v"));
  w.type = plainType;
  w.doc.reset();
  w.text.clear();
  // The answer's room, made before the lock: neither its allocation nor
  // its fill is the lock's to wait for. A state that grew in between grows
  // it under the lock.
  if (held != version.load(std::memory_order_relaxed))
    w.text.resize(pollRoom(stateSize.load(std::memory_order_relaxed)));
  {
    take(stateMu);
    std::lock_guard lock(stateMu, std::adopt_lock);
    int64_t v = version.load(std::memory_order_relaxed);
    if (held == v) {
      w.text.clear();
      w.status = 204;
      return;
    }
    pollDocOver(w.text, *state, v);
  }
  w.status = 200;
  w.type = "application/json";
}

void getMedia(Answer& w, Request&) {
  std::shared_ptr<const std::string> doc;
  {
    take(stateMu);
    std::lock_guard lock(stateMu, std::adopt_lock);
    doc = media;
  }
  send(w, 200, std::move(doc), "application/json");
}

void getInfo(Answer& w, Request&) {
  int64_t count = viewerCount();
  std::string urls = "[";
  for (const auto& ip : lanIPs()) {
    if (urls.size() > 1) urls += ',';
    jsonString(urls, screenUrl(ip));
  }
  urls += ']';
  send(w, 200, jsonObject({{"urls", urls}, {"viewers", std::to_string(count)}}), "application/json");
}

void getScreens(Answer& w, Request&) {
  MainScreens n = mainScreens();
  send(w, 200, jsonObject({{"main", std::to_string(n.main)}, {"ready", std::to_string(n.ready)}}), "application/json");
}

std::string screenUrl(std::string_view ip) {
  return "http://" + std::string(ip) + ":" + std::to_string(port) + "/screen";
}
