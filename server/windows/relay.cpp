#include "relay.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "lan.h"

std::shared_ptr<const std::string> state;
int64_t version = 0;
std::shared_ptr<const std::string> media = std::make_shared<const std::string>("{}");
std::mutex stateMu;

static std::unordered_map<std::string, std::chrono::steady_clock::time_point> viewers;
static std::mutex viewersMu;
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

void stamp(const std::string& host) {
  std::lock_guard lock(viewersMu);
  auto now = std::chrono::steady_clock::now();
  viewers[host] = now;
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

// ---------------------------------------------------------------- routes

static void update(Answer& w, Request& r, bool isState) {
  if (r.body.empty()) r.body = "null";
  if (!jsonValid(r.body)) return send(w, 400, std::string(), "text/plain");
  auto doc = std::make_shared<const std::string>(std::move(r.body));
  {
    std::lock_guard lock(stateMu);
    if (isState) {
      version++;
      state.swap(doc);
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
  {
    std::lock_guard lock(stateMu);
    if (held == version) {
      w.status = 204;
      return;
    }
    pollDoc(w.text, *state, version);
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
    jsonString(urls, "http://" + ip + ":" + std::to_string(port) + "/screen");
  }
  urls += ']';
  send(w, 200, jsonObject({{"urls", urls}, {"viewers", std::to_string(count)}}), "application/json");
}
