/*
 * Chooses a scanner path for the CPU, writes the poll document through it, and writes the server's
 * own answers as JSON text. The poll functions all end in pollDocAt and differ in the path and the
 * start: out.size() appends, 0 writes over. JsonOut writes through raw pointers, so the string may
 * be longer than its text until finish cuts it. Answers are built by plain appends instead.
 */
#include "json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "json_paths.h"

// ---------------------------------------------------------------- the output

// The output's room is the string's own length: grown by resize, which
// fills what it adds, and cut back to what was written at the end.
JsonOut::JsonOut(std::string& s, size_t at, size_t expect) : s_(s) {
  // Only ever grows here, and comes before the pointers are taken, since resize may move the
  // bytes.
  if (s.size() < at + expect) s.resize(at + expect);
  w = s.data() + at;
  end_ = s.data() + s.size();
}

// Keeps the position as an offset across the resize. At 100 bytes with k = 80 the size becomes
// max(150, 180) = 180. room calls this only when fewer than k bytes are left, so at + k exceeds
// the old size and nothing is cut off.
void JsonOut::grow(size_t k) {
  size_t at = size_t(w - s_.data());
  s_.resize(std::max(at + at / 2, at + k));
  w = s_.data() + at;
  end_ = s_.data() + s_.size();
}

void JsonOut::finish() { s_.resize(size_t(w - s_.data())); }

// ---------------------------------------------------------------- the paths

namespace {

#if KALVORI_JSON_BLOCKS
const JsonPath* const all[] = {&jsonBytewise, &jsonSse2, &jsonAvx2};
#else
const JsonPath* const all[] = {&jsonBytewise};
#endif

const JsonPath& choose() {
  // With three paths this asks index 2, then 1; index 0 needs no test and is the fallback.
  for (size_t i = std::size(all); i-- > 1;)
    if (all[i]->runs()) return *all[i];
  return *all[0];
}

}  // namespace

std::span<const JsonPath* const> jsonPaths() { return all; }

const JsonPath& jsonPath() {
  // Initialised once, even when several threads arrive together, so the CPU is asked only on first
  // use.
  static const JsonPath& chosen = choose();
  return chosen;
}

bool jsonValid(std::string_view doc) { return jsonPath().valid(doc); }

// ---------------------------------------------------------------- the poll document

static void pollDocAt(const JsonPath& path, std::string& out, size_t at, std::string_view doc, int64_t v) {
  JsonOut o(out, at, pollRoom(doc.size()));
  o.put("{\"data\":", 8);
  path.compact(o, doc);
  // Fetched after compact, which may have moved the buffer. The tail needs at most 5 + 20 + 1 = 26
  // bytes, 20 being the longest int64_t with its sign, so to_chars cannot run out of room.
  char* w = o.room(32);
  memcpy(w, ",\"v\":", 5);  // NOLINT(bugprone-not-null-terminated-result): bytes of a document, not a C string
  w = std::to_chars(w + 5, w + 30, v).ptr;
  *w++ = '}';
  // finish cuts at o.w, so without this the version and the brace would be lost.
  o.w = w;
  o.finish();
}

// Room for the document and a few escapes, most often without growing.
size_t pollRoom(size_t n) { return n + n / 16 + 64; }

void pollDocWith(const JsonPath& path, std::string& out, std::string_view doc, int64_t v) {
  pollDocAt(path, out, out.size(), doc, v);
}

void pollDoc(std::string& out, std::string_view doc, int64_t v) { pollDocWith(jsonPath(), out, doc, v); }

void pollDocOver(std::string& out, std::string_view doc, int64_t v) { pollDocAt(jsonPath(), out, 0, doc, v); }

// ---------------------------------------------------------------- answers

// Length of the valid UTF-8 sequence at p, or 0 when the byte starts none.
static size_t utf8Len(const unsigned char* p, size_t n) {
  unsigned c = p[0];
  auto cont = [&](size_t k, unsigned lo, unsigned hi) { return k < n && p[k] >= lo && p[k] <= hi; };
  // C0 and C1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range narrows after E0 to refuse overlong forms, and after ED to refuse
    // surrogates.
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // After F0 the bound refuses overlong forms, after F4 anything above U+10FFFF.
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// run marks the first byte not yet copied. Bytes that need no escape only move i, and flush
// appends the whole stretch before an escape is written, so it must come before i moves on.
void jsonString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0, run = 0;
  out += '"';
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < n) {
    unsigned c = p[i];
    if (c >= 0x20 && c < 0x80 && !jsonRules.letter[c] && !jsonRules.html[c]) {
      i++;
      continue;
    }
    if (c >= 0x80) {
      size_t len = utf8Len(p + i, n - i);
      // Asked before len is used: the two separators are valid UTF-8 and would otherwise be copied
      // unescaped.
      if (const char* sep = jsonLineSep(p + i, n - i)) {
        flush();
        out += sep;
        i += 3;
      } else if (len == 0) {
        flush();
        out += "\\ufffd";
        // Steps a single byte, so a cut-off sequence E2 82 gives two replacement escapes.
        i++;
      } else {
        i += len;
        continue;
      }
      run = i;
      continue;
    }
    flush();
    if (const char* e = jsonRules.html[c]) {
      out += e;
    } else if (char letter = jsonRules.letter[c]) {
      out += '\\';
      out += letter;
    } else {
      out += "\\u00";
      out += jsonHexDigits[c >> 4];
      out += jsonHexDigits[c & 15];
    }
    i++;
    run = i;
  }
  flush();
  out += '"';
}

std::string jsonStr(std::string_view s) {
  std::string out;
  jsonString(out, s);
  return out;
}

// Values are inserted as they are and must already be JSON. Sorting pointers leaves the const list
// alone and copies no strings.
std::string jsonObject(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  std::vector<const std::pair<std::string_view, std::string>*> order;
  for (auto& m : members) order.push_back(&m);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (auto* m : order) {
    if (out.size() > 1) out += ',';
    jsonString(out, m->first);
    out += ':';
    out += m->second;
  }
  out += '}';
  return out;
}
