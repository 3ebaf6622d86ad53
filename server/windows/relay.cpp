#include "relay.h"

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
static constexpr int maxDepth = 10000;

// ---------------------------------------------------------------- the JSON test

namespace {

// Byte classes for the scanners: what needs a look inside a string, and
// what is white space between tokens.
enum : uint8_t { plain = 0, quote = 1, backslash = 2, control = 3, escaped = 4, lineSep = 5 };

struct Tables {
  uint8_t inString[256];  // for the validator
  uint8_t inCopy[256];    // for the poll document copy
  bool space[256];
  constexpr Tables() : inString(), inCopy(), space() {
    for (int c = 0; c < 0x20; c++) inString[c] = control;
    inString[int('"')] = quote;
    inString[int('\\')] = backslash;
    inCopy[int('"')] = quote;
    inCopy[int('\\')] = backslash;
    inCopy[int('<')] = escaped;
    inCopy[int('>')] = escaped;
    inCopy[int('&')] = escaped;
    inCopy[0xE2] = lineSep;
    space[int(' ')] = space[int('\t')] = space[int('\n')] = space[int('\r')] = true;
  }
};
constexpr Tables tables;

bool hex(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Scans a string whose opening quote is at p; p ends past the closing one.
bool scanString(const unsigned char*& p, const unsigned char* e) {
  p++;
  for (;;) {
    while (p < e && tables.inString[*p] == plain) p++;
    if (p == e) return false;
    switch (tables.inString[*p]) {
      case quote: p++; return true;
      case control: return false;
      default:  // backslash
        if (++p == e) return false;
        switch (*p) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': p++; break;
          case 'u':
            if (e - p < 5 || !hex(p[1]) || !hex(p[2]) || !hex(p[3]) || !hex(p[4])) return false;
            p += 5;
            break;
          default: return false;
        }
    }
  }
}

bool scanNumber(const unsigned char*& p, const unsigned char* e) {
  if (p < e && *p == '-') p++;
  if (p == e) return false;
  if (*p == '0') {
    p++;
  } else if (*p >= '1' && *p <= '9') {
    while (p < e && digit(*p)) p++;
  } else {
    return false;
  }
  if (p < e && *p == '.') {
    p++;
    if (p == e || !digit(*p)) return false;
    while (p < e && digit(*p)) p++;
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    p++;
    if (p < e && (*p == '+' || *p == '-')) p++;
    if (p == e || !digit(*p)) return false;
    while (p < e && digit(*p)) p++;
  }
  return true;
}

bool scanWord(const unsigned char*& p, const unsigned char* e, const char* word, size_t n) {
  if (size_t(e - p) < n || memcmp(p, word, n) != 0) return false;
  p += n;
  return true;
}

}  // namespace

bool jsonValid(std::string_view doc) {
  const auto* p = reinterpret_cast<const unsigned char*>(doc.data());
  const auto* e = p + doc.size();
  // One bit per open container, set for an object: no recursion, and
  // 10,000 levels fit in a little over a kilobyte.
  uint64_t objects[maxDepth / 64 + 1];
  int depth = 0;
  auto ws = [&] {
    while (p < e && tables.space[*p]) p++;
  };
  auto inObject = [&] { return (objects[(depth - 1) >> 6] >> ((depth - 1) & 63)) & 1; };
  auto push = [&](bool object) {
    uint64_t bit = uint64_t(1) << (depth & 63);
    uint64_t& w = objects[depth >> 6];
    w = object ? (w | bit) : (w & ~bit);
    depth++;
  };

  ws();
value:
  if (p == e) return false;
  switch (*p) {
    case '{':
      if (depth == maxDepth) return false;
      push(true);
      p++;
      ws();
      if (p < e && *p == '}') {
        p++;
        depth--;
        goto after;
      }
      goto member;
    case '[':
      if (depth == maxDepth) return false;
      push(false);
      p++;
      ws();
      if (p < e && *p == ']') {
        p++;
        depth--;
        goto after;
      }
      goto value;
    case '"':
      if (!scanString(p, e)) return false;
      goto after;
    case 't':
      if (!scanWord(p, e, "true", 4)) return false;
      goto after;
    case 'f':
      if (!scanWord(p, e, "false", 5)) return false;
      goto after;
    case 'n':
      if (!scanWord(p, e, "null", 4)) return false;
      goto after;
    default:
      if (!scanNumber(p, e)) return false;
      goto after;
  }
member:
  if (p == e || *p != '"' || !scanString(p, e)) return false;
  ws();
  if (p == e || *p != ':') return false;
  p++;
  ws();
  goto value;
after:
  ws();
  if (depth == 0) return p == e;
  if (p == e) return false;
  if (inObject()) {
    if (*p == ',') {
      p++;
      ws();
      goto member;
    }
    if (*p != '}') return false;
  } else {
    if (*p == ',') {
      p++;
      ws();
      goto value;
    }
    if (*p != ']') return false;
  }
  p++;
  depth--;
  goto after;
}

// ---------------------------------------------------------------- the poll document

void pollDoc(std::string& out, std::string_view doc, int64_t v) {
  const auto* s = reinterpret_cast<const unsigned char*>(doc.data());
  size_t n = doc.size(), i = 0, run = 0;
  out.reserve(out.size() + n + 32);
  out += "{\"data\":";
  auto flush = [&] { out.append(doc.data() + run, i - run); };
  while (i < n) {
    // Outside strings: copy up to white space or a string's start.
    while (i < n && !tables.space[s[i]] && s[i] != '"') i++;
    if (i == n) break;
    if (s[i] != '"') {
      flush();
      while (i < n && tables.space[s[i]]) i++;
      run = i;
      continue;
    }
    i++;
    // Inside a string, copied in runs between the bytes that need a look.
    for (;;) {
      while (i < n && tables.inCopy[s[i]] == plain) i++;
      if (i >= n) break;
      uint8_t k = tables.inCopy[s[i]];
      if (k == quote) {
        i++;
        break;
      }
      if (k == backslash) {
        i += 2;
        continue;
      }
      if (k == escaped) {
        flush();
        out += s[i] == '<' ? "\\u003c" : s[i] == '>' ? "\\u003e" : "\\u0026";
        run = ++i;
        continue;
      }
      // 0xE2: U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
      if (i + 2 < n && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9)) {
        flush();
        out += s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
        run = i;
      } else {
        i++;
      }
    }
  }
  if (i > n) i = n;
  flush();
  out += ",\"v\":";
  out += std::to_string(v);
  out += '}';
}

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
