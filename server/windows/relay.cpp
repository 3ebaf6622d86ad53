#include "relay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

#include "lan.h"

namespace {

// An exclusive lock whose waiter, finding it held, watches it for a short
// while before it sleeps. Both locks of the relay are held for a moment
// (a stamp, a comparison) or for one encoding of the state, a few
// microseconds; a waiter that slept at once would leave its core idle
// until the release woke it, and a release would cost a system call. The
// waiter reads the lock while it waits, and tries to take it only when it
// sees it free, so the holder keeps the lock's cache line to itself; the
// line holds nothing else.
class alignas(64) Lock {
 public:
  void lock() {
    uint32_t free = 0;
    if (!s_.compare_exchange_strong(free, held, std::memory_order_acquire)) wait();
  }
  void unlock() {
    if (s_.exchange(0, std::memory_order_release) == sleepers) s_.notify_one();
  }

 private:
  static constexpr uint32_t held = 1, sleepers = 2;
  void wait();
  std::atomic<uint32_t> s_{0};  // 0 free, held, or held with sleepers perhaps waiting
};

}  // namespace

static std::shared_ptr<const std::string> state;
// Guarded by stateMu like the documents; atomic only so that a poll may
// read it without the lock, as a guess of whether it will be answered with
// the state, and have the room for that answer (from a copy of the state's
// size, set with it) before it takes the lock.
static std::atomic<int64_t> version{0};
static std::shared_ptr<const std::string> media = std::make_shared<const std::string>("{}");
static Lock stateMu;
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
static Lock viewersMu;
static size_t viewersPruneAt = 256;

static constexpr auto viewerWindow = std::chrono::nanoseconds(5'000'000'000);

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
  std::lock_guard lock(viewersMu);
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
  std::lock_guard lock(viewersMu);
  auto now = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (const auto& e : viewers)
    if (now - e.second < viewerWindow) n++;
  return n;
}

// ---------------------------------------------------------------- the values and their lock

void relayStart() { state = std::make_shared<const std::string>("null"); }

// Tells the CPU that this is a wait loop: it lets the other hardware
// thread of the core run and spares the pipeline flush at the loop's end.
static inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  _mm_pause();
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
  asm volatile("yield");
#endif
}

// How long a waiter watches a held lock before it sleeps. With every
// worker polling, a waiter may queue behind each of the others' encodings
// of the state, a few microseconds each for 16 KB: a bound of one such
// encoding sent most waiters to sleep, and each sleep cost the waiter its
// core until it was woken and the releasing thread a system call.
static constexpr auto lockSpin = std::chrono::microseconds(100);

void Lock::wait() {
  // The wait is bounded in time, as a pause lasts from a few cycles to a
  // few hundred by the CPU.
  auto until = std::chrono::steady_clock::now() + lockSpin;
  do {
    for (int i = 0; i < 32 && s_.load(std::memory_order_relaxed) != 0; i++) cpuRelax();
    uint32_t free = 0;
    if (s_.load(std::memory_order_relaxed) == 0 &&
        s_.compare_exchange_strong(free, held, std::memory_order_acquire, std::memory_order_relaxed))
      return;
  } while (std::chrono::steady_clock::now() < until);
  // Asleep until a release that saw the mark; whoever takes the lock from
  // here on marks it, so that its release wakes the next sleeper.
  while (s_.exchange(sleepers, std::memory_order_acquire) != 0) s_.wait(sleepers, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- routes

static void update(Answer& w, Request& r, bool isState) {
  if (r.body.empty()) r.body = "null";
  if (!jsonValid(r.body)) return send(w, 400, std::string(), "text/plain");
  auto doc = std::make_shared<const std::string>(std::move(r.body));
  {
    std::lock_guard lock(stateMu);
    if (isState) {
      version.fetch_add(1, std::memory_order_relaxed);
      state.swap(doc);
      stateSize.store(state->size(), std::memory_order_relaxed);
    } else {
      media.swap(doc);
    }
  }
  // doc now holds the old document, freed here outside the lock.
  send(w, 204, std::string(), "text/plain");
}

void postState(Answer& w, Request& r) { update(w, r, true); }
void postMedia(Answer& w, Request& r) { update(w, r, false); }

void getState(Answer& w, Request& r) {
  stamp(r.remote);
  int64_t held = pollVersion(queryParam(r.query, "v"));
  w.type = "text/plain";
  w.doc.reset();
  w.text.clear();
  // The answer's room, taken before the lock: the allocation is not the
  // lock's to wait for. A state that grew in between grows it under the lock.
  if (held != version.load(std::memory_order_relaxed))
    w.text.reserve(pollRoom(stateSize.load(std::memory_order_relaxed)));
  {
    std::lock_guard lock(stateMu);
    int64_t v = version.load(std::memory_order_relaxed);
    if (held == v) {
      w.status = 204;
      return;
    }
    pollDoc(w.text, *state, v);
  }
  w.status = 200;
  w.type = "application/json";
}

void getMedia(Answer& w, Request&) {
  std::shared_ptr<const std::string> doc;
  {
    std::lock_guard lock(stateMu);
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

std::string screenUrl(std::string_view ip) {
  return "http://" + std::string(ip) + ":" + std::to_string(port) + "/screen";
}
