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
static constexpr int maxDepth = 10000;

// ---------------------------------------------------------------- the JSON test

// Both JSON paths scan 64-byte blocks with SSE2, which every x86-64 CPU has;
// on other CPUs (or with KALVORI_JSON_BYTEWISE defined, to test that path)
// they go byte by byte.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(KALVORI_JSON_BYTEWISE)
#define KALVORI_JSON_BLOCKS 1
#include <emmintrin.h>
#else
#define KALVORI_JSON_BLOCKS 0
#endif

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
[[maybe_unused]] bool scanString(const unsigned char*& p, const unsigned char* e) {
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

[[maybe_unused]] bool validBytewise(std::string_view doc) {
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

// Appends doc without the white space between tokens, with < > & and
// U+2028/9 escaped inside strings.
[[maybe_unused]] void compactBytewise(std::string& out, std::string_view doc) {
  const auto* s = reinterpret_cast<const unsigned char*>(doc.data());
  size_t n = doc.size(), i = 0, run = 0;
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
}

}  // namespace

#if KALVORI_JSON_BLOCKS
namespace {

// The block scanners. Each 64-byte block becomes bit masks (bit i for byte
// i) of the bytes of interest; which bytes are inside strings follows from
// the quotes that no backslash escapes, so string bodies cost no per-byte
// work, and only the bytes between strings that are not white space meet
// the grammar one at a time.

constexpr size_t blockSize = 64;

struct Block {
  __m128i v[4];
  explicit Block(const unsigned char* p) {
    for (int i = 0; i < 4; i++) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  }
  // The mask of the bytes for which test (on 16 bytes at a time) is true.
  template <class Test>
  uint64_t where(Test test) const {
    uint64_t m = 0;
    for (int i = 0; i < 4; i++) m |= uint64_t(uint32_t(_mm_movemask_epi8(test(v[i])))) << (16 * i);
    return m;
  }
  void store(char* to) const {
    for (int i = 0; i < 4; i++) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * i), v[i]);
  }
};

__m128i is(__m128i v, unsigned char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(char(c))); }
__m128i isQuote(__m128i v) { return is(v, '"'); }
__m128i isBackslash(__m128i v) { return is(v, '\\'); }
__m128i isSpace(__m128i v) {
  return _mm_or_si128(_mm_or_si128(is(v, ' '), is(v, '\t')), _mm_or_si128(is(v, '\n'), is(v, '\r')));
}
__m128i isControl(__m128i v) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v); }
// < and > differ only in bit 1; E2 leads U+2028 and U+2029 (and much else).
__m128i needsEscape(__m128i v) {
  return _mm_or_si128(_mm_or_si128(is(_mm_or_si128(v, _mm_set1_epi8(2)), '>'), is(v, '&')), is(v, 0xE2));
}

// Bit i set in the result for each bit i at or above bit `from` (0..64).
uint64_t from(size_t bit) { return bit < 64 ? ~uint64_t(0) << bit : 0; }

// Bits up to and including each set bit of x, counted in pairs: bit i of
// the result is the parity of x's bits 0..i.
uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Which bytes are inside strings, carried from block to block. A byte is
// escaped when a run of backslashes of odd length ends just before it:
// backslashes pair up from the run's start, and the odd one escapes.
class Strings {
 public:
  // Returns the mask of the bytes inside strings: an opening quote counts
  // as inside, a closing one as outside. escaped gets the escaped bytes.
  uint64_t scan(uint64_t quotes, uint64_t backslashes, uint64_t& escaped) {
    escaped = (backslashes | escapeFirst_) ? escapedBytes(backslashes) : 0;
    uint64_t inside = prefixXor(quotes & ~escaped) ^ inside_;
    inside_ = uint64_t(int64_t(inside) >> 63);
    return inside;
  }
  bool open() const { return inside_ != 0; }

 private:
  uint64_t escapedBytes(uint64_t backslashes) {
    // A backslash escaped from the last block neither starts nor lengthens a run.
    uint64_t b = backslashes & ~escapeFirst_;
    uint64_t starts = b & ~(b << 1);
    // Adding a run's first bit to it carries to the byte after the run; the
    // run's length is odd when that byte's position differs in parity from
    // the start's.
    constexpr uint64_t even = 0x5555555555555555;
    uint64_t endsOfEven = (b + (starts & even)) & ~b;
    uint64_t endsOfOdd = (b + (starts & ~even)) & ~b;
    uint64_t result = (endsOfEven & ~even) | (endsOfOdd & even) | escapeFirst_;
    // A run reaching the block's end escapes the next block's first byte when odd.
    escapeFirst_ = uint64_t(std::countl_one(b) & 1);
    return result;
  }

  uint64_t inside_ = 0;       // all ones while a string is open across blocks
  uint64_t escapeFirst_ = 0;  // 1 when the next block's first byte is escaped
};

// The end of a document, copied into a buffer padded with spaces, so that
// whole blocks (and the copies' reads past a block) stay in memory we own.
template <size_t N>
struct Tail {
  alignas(16) unsigned char bytes[N];
  Tail(const unsigned char* p, size_t n) {
    memset(bytes, ' ', N);
    memcpy(bytes, p, n);
  }
};

// ------------------------------------------------ the validator's blocks

// The grammar between strings as a state machine over tokens: a string,
// ':', ',', a number or word, and the four brackets. States are stored as
// shifts into a row of next[] (8 bits a state), which keeps the step from
// one token to the next a shift and a mask.
enum Token : uint8_t { tString, tColon, tComma, tScalar, tOpenObject, tOpenArray, tCloseObject, tCloseArray };
enum State : uint8_t { sValue, sValueOrClose, sKeyOrClose, sKey, sColon, sAfter, sError };
enum Context : uint8_t { cTop, cObject, cArray };

struct Grammar {
  uint8_t token[256];
  uint64_t next[3 * 8];  // by context * 8 + token: the next state's shift, at the state's shift

  // Any byte but the structural ones starts a number or word: the scanners
  // refuse what does not, and what follows one must be a new token.
  constexpr Grammar() : token(), next() {
    for (int c = 0; c < 256; c++) token[c] = tScalar;
    const char* structural = "\":,{[}]";
    const Token tokens[] = {tString, tColon, tComma, tOpenObject, tOpenArray, tCloseObject, tCloseArray};
    for (int i = 0; i < 7; i++) token[uint8_t(structural[i])] = tokens[i];
    for (int ctx = cTop; ctx <= cArray; ctx++) {
      for (int t = 0; t < 8; t++) {
        for (int s = 0; s < 7; s++) next[ctx * 8 + t] |= uint64_t(8 * step(Context(ctx), Token(t), State(s))) << (8 * s);
      }
    }
  }

  // The state after token t in state s. keyOrClose, key and colon occur
  // only in objects and valueOrClose only in arrays, so mostly s says enough.
  static constexpr State step(Context ctx, Token t, State s) {
    bool value = s == sValue || s == sValueOrClose;
    switch (t) {
      case tString: return value ? sAfter : s == sKeyOrClose || s == sKey ? sColon : sError;
      case tScalar: return value ? sAfter : sError;
      case tOpenObject: return value ? sKeyOrClose : sError;
      case tOpenArray: return value ? sValueOrClose : sError;
      case tColon: return s == sColon ? sValue : sError;
      case tComma: return s != sAfter ? sError : ctx == cObject ? sKey : ctx == cArray ? sValue : sError;
      case tCloseObject: return ctx == cObject && (s == sAfter || s == sKeyOrClose) ? sAfter : sError;
      case tCloseArray: return ctx == cArray && (s == sAfter || s == sValueOrClose) ? sAfter : sError;
    }
    return sError;
  }
};
constexpr Grammar grammar;

class Validator {
 public:
  Validator(const unsigned char* doc, size_t n) : doc_(doc), end_(doc + n), n_(n) {}

  // The block at p holds the document's bytes from base on, padded with
  // spaces past its end.
  bool block(const unsigned char* p, size_t base) {
    Block b(p);
    uint64_t backslashes = b.where(isBackslash), spaces = b.where(isSpace), escaped;
    uint64_t quotes = b.where(isQuote);
    uint64_t inside = strings_.scan(quotes, backslashes, escaped);
    quotes &= ~escaped;
    // Strings hold no raw control bytes. (Outside them, those that are not
    // white space, and backslashes, are tokens the grammar refuses.)
    if (b.where(isControl) & inside) return false;
    for (uint64_t e = escaped; e; e &= e - 1)
      if (!validEscape(base + std::countr_zero(e))) return false;

    // The bytes the grammar sees: strings by their opening quotes, and
    // outside strings what is not white space.
    uint64_t tokens = (~inside & ~spaces & ~quotes) | (quotes & inside);
    if (resume_ > base) tokens &= from(resume_ - base);
    while (tokens) {
      size_t k = std::countr_zero(tokens);
      tokens &= tokens - 1;
      uint8_t t = grammar.token[p[k]];
      state_ = uint8_t(grammar.next[context_ * 8 + t] >> state_);
      if (t < tScalar) continue;
      if (state_ == 8 * sError) return false;
      if (t == tScalar) {
        size_t stop;
        if (!scalar(base + k, stop)) return false;
        if (stop - base >= blockSize) resume_ = stop;
        tokens &= from(stop - base);
      } else if (t == tOpenObject || t == tOpenArray) {
        if (depth_ == maxDepth) return false;
        uint64_t bit = uint64_t(1) << (depth_ & 63), &w = objects_[depth_ >> 6];
        w = t == tOpenObject ? (w | bit) : (w & ~bit);
        depth_++;
        context_ = t == tOpenObject ? cObject : cArray;
      } else {
        depth_--;
        context_ = depth_ == 0 ? cTop : (objects_[(depth_ - 1) >> 6] >> ((depth_ - 1) & 63)) & 1 ? cObject : cArray;
      }
    }
    return state_ != 8 * sError;
  }

  bool finish() const { return state_ == 8 * sAfter && context_ == cTop && !strings_.open(); }

 private:
  // The escaped byte at doc[at], which follows a backslash.
  bool validEscape(size_t at) const {
    if (at >= n_) return false;
    switch (doc_[at]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
      case 'u':
        return n_ - at > 4 && hex(doc_[at + 1]) && hex(doc_[at + 2]) && hex(doc_[at + 3]) && hex(doc_[at + 4]);
      default: return false;
    }
  }

  // A number or word from doc[at]; stop gets the index past it.
  bool scalar(size_t at, size_t& stop) const {
    const unsigned char* p = doc_ + at;
    bool ok;
    switch (*p) {
      case 't': ok = scanWord(p, end_, "true", 4); break;
      case 'f': ok = scanWord(p, end_, "false", 5); break;
      case 'n': ok = scanWord(p, end_, "null", 4); break;
      default: ok = scanNumber(p, end_);
    }
    stop = size_t(p - doc_);
    return ok;
  }

  const unsigned char* doc_;
  const unsigned char* end_;
  size_t n_;
  Strings strings_;
  uint8_t state_ = 8 * sValue;
  uint8_t context_ = cTop;
  size_t resume_ = 0;  // a number that ran past its block ends here
  // One bit per open container, set for an object: no recursion, and
  // 10,000 levels fit in a little over a kilobyte.
  int depth_ = 0;
  uint64_t objects_[maxDepth / 64 + 1];
};

bool validBlocks(std::string_view doc) {
  const auto* s = reinterpret_cast<const unsigned char*>(doc.data());
  size_t n = doc.size(), i = 0;
  Validator v(s, n);
  for (; n - i >= blockSize; i += blockSize)
    if (!v.block(s + i, i)) return false;
  if (i < n) {
    Tail<blockSize> tail(s + i, n - i);
    if (!v.block(tail.bytes, i)) return false;
  }
  return v.finish();
}

// ------------------------------------------------ the poll document's blocks

// Bytes a block's copy may read past the block, and write past what it keeps.
constexpr size_t overrun = 32;

// Copies n bytes, 16 at a time, in two stores when n <= 32 (most runs):
// reads and writes up to 32 bytes, or n rounded up to 16, from from and to.
void copyRun(char*& to, const unsigned char* from, size_t n) {
  auto move = [&](size_t at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
  };
  move(0);
  move(16);
  for (size_t at = 32; at < n; at += 16) move(at);
  to += n;
}

// The poll document's text, written in place: the string is grown ahead of
// the writes, a worst-case block at a time, and cut to length at the end.
class Output {
 public:
  Output(std::string& s, size_t expect) : s_(s) {
    size_t at = s.size();
    s.resize(at + expect);
    w = s.data() + at;
  }
  void room(size_t k) {
    size_t at = size_t(w - s_.data());
    if (s_.size() - at < k) {
      s_.resize(std::max(s_.size() + s_.size() / 2, at + k));
      w = s_.data() + at;
    }
  }
  void put(const char* p, size_t k) {
    memcpy(w, p, k);
    w += k;
  }
  void finish() { s_.resize(size_t(w - s_.data())); }

  char* w;

 private:
  std::string& s_;
};

class Compactor {
 public:
  Compactor(Output& out, const unsigned char* doc, size_t n) : out_(out), doc_(doc), n_(n) {}

  // The block at p holds the document's bytes from base on; bits of valid
  // mark those that are the document's.
  void block(const unsigned char* p, size_t base, uint64_t valid) {
    Block b(p);
    uint64_t escaped;
    uint64_t inside = strings_.scan(b.where(isQuote), b.where(isBackslash), escaped);
    // Bytes left out: white space between tokens (and what is past the end).
    uint64_t drop = (b.where(isSpace) & ~inside) | ~valid;
    uint64_t attend = drop | (b.where(needsEscape) & inside);
    // Room for a block of escapes, each 6 bytes for at most 1 read.
    out_.room(6 * blockSize + overrun);
    if (attend == 0 && skip_ == 0) {
      b.store(out_.w);
      out_.w += blockSize;
      return;
    }
    size_t pos = skip_;
    skip_ = 0;
    while (attend) {
      size_t k = std::countr_zero(attend);
      attend &= attend - 1;
      copyRun(out_.w, p + pos, k - pos);
      pos = (drop >> k) & 1 ? k + std::countr_zero(~(drop >> k)) : k + escape(p[k], base + k);
      if (pos > blockSize) {
        skip_ = pos - blockSize;
        pos = blockSize;
      }
      attend &= from(pos);
    }
    copyRun(out_.w, p + pos, blockSize - pos);
  }

 private:
  // Writes the escape for byte c, found at doc[at] inside a string, and
  // returns how many bytes it stands for: 0 leaves the byte to be copied.
  size_t escape(unsigned char c, size_t at) {
    switch (c) {
      case '<': out_.put("\\u003c", 6); return 1;
      case '>': out_.put("\\u003e", 6); return 1;
      case '&': out_.put("\\u0026", 6); return 1;
    }
    // 0xE2: U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (n_ - at > 2 && doc_[at + 1] == 0x80 && (doc_[at + 2] & 0xFE) == 0xA8) {
      out_.put(doc_[at + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      return 3;
    }
    return 0;
  }

  Output& out_;
  const unsigned char* doc_;
  size_t n_;
  Strings strings_;
  size_t skip_ = 0;  // bytes at the block's start already written by an escape
};

void compactBlocks(Output& out, std::string_view doc) {
  const auto* s = reinterpret_cast<const unsigned char*>(doc.data());
  size_t n = doc.size(), i = 0;
  Compactor c(out, s, n);
  // Whole blocks straight from the document while the copies' reads stay
  // inside it; the rest (under two blocks) from a padded copy.
  for (; n - i >= blockSize + overrun; i += blockSize) c.block(s + i, i, ~uint64_t(0));
  if (i < n) {
    Tail<2 * blockSize + overrun> tail(s + i, n - i);
    for (size_t at = 0; i + at < n; at += blockSize) {
      size_t left = n - i - at;
      c.block(tail.bytes + at, i + at, left >= blockSize ? ~uint64_t(0) : (uint64_t(1) << left) - 1);
    }
  }
}

}  // namespace
#endif

bool jsonValid(std::string_view doc) {
#if KALVORI_JSON_BLOCKS
  return validBlocks(doc);
#else
  return validBytewise(doc);
#endif
}

// ---------------------------------------------------------------- the poll document

void pollDoc(std::string& out, std::string_view doc, int64_t v) {
#if KALVORI_JSON_BLOCKS
  {
    // Room for the document and its escapes, most often without growing.
    Output o(out, doc.size() + doc.size() / 16 + 64);
    o.put("{\"data\":", 8);
    compactBlocks(o, doc);
    o.finish();
  }
#else
  out.reserve(out.size() + doc.size() + 32);
  out += "{\"data\":";
  compactBytewise(out, doc);
#endif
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
