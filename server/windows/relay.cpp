#include "relay.h"

#include <algorithm>
#include <bit>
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

static std::shared_ptr<const std::string> state;
static int64_t version = 0;
static std::shared_ptr<const std::string> media = std::make_shared<const std::string>("{}");
static std::mutex stateMu;

namespace {

// A viewer's host text held in place, so that a known host's poll stamps
// without allocating.
struct Host {
  uint8_t n = 0;
  char text[63] = {};
  explicit Host(std::string_view s) {
    if (s.size() > sizeof text) return;
    n = uint8_t(s.size());
    memcpy(text, s.data(), s.size());
  }
  std::string_view view() const { return {text, n}; }
  bool operator==(const Host& o) const { return view() == o.view(); }
};

struct HostHash {
  size_t operator()(const Host& h) const { return std::hash<std::string_view>()(h.view()); }
};

}  // namespace

static std::unordered_map<Host, std::chrono::steady_clock::time_point, HostHash> viewers;
static std::mutex viewersMu;
static size_t viewersPruneAt = 256;

static constexpr auto viewerWindow = std::chrono::nanoseconds(5'000'000'000);
static constexpr int maxDepth = 10000;

// ---------------------------------------------------------------- the JSON test

// Both JSON paths read 64-byte blocks with SSE2, which every x86-64 CPU has,
// or with AVX2 where the CPU has it; on other CPUs (or with
// KALVORI_JSON_BYTEWISE defined, to test that path) they go byte by byte.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(KALVORI_JSON_BYTEWISE)
#define KALVORI_JSON_BLOCKS 1
#include <immintrin.h>
// The AVX2 path is compiled for AVX2 and BMI1/2 (all CPUs with AVX2 have
// them), its shared parts inlined into it so that they use them too.
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define KALVORI_AVX2
#define KALVORI_INLINE __forceinline
#else
#define KALVORI_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#define KALVORI_INLINE inline __attribute__((always_inline))
#endif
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

// ------------------------------------------------ what the block scanners share
//
// A block of 64 bytes becomes bit masks of the bytes of interest (bit i for
// byte i), 16 blocks at a time, with SSE2 or, where the CPU has it, AVX2.
// Which bytes are inside strings follows from the quotes that no backslash
// escapes, so string bodies cost no work of their own, and the rest is done
// on the masks as well, 64 bytes at a time: only brackets (for their order),
// escapes (rare) and each number or word are looked at one by one.

constexpr size_t blockSize = 64;
constexpr size_t chunkBlocks = 16;  // blocks classified in one go

[[maybe_unused]] bool cpuHasAvx2() {
#if defined(_MSC_VER) && !defined(__clang__)
  int r[4];
  __cpuid(r, 0);
  if (r[0] < 7) return false;
  __cpuid(r, 1);
  // AVX, and the system saving its registers, before AVX2 itself.
  if ((r[2] & (3 << 27)) != (3 << 27) || (_xgetbv(0) & 6) != 6) return false;
  __cpuidex(r, 7, 0);
  const int avx2 = 1 << 5, bmi1 = 1 << 3, bmi2 = 1 << 8;
  return (r[1] & (avx2 | bmi1 | bmi2)) == (avx2 | bmi1 | bmi2);
#else
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#endif
}

bool avx2() {
#ifdef KALVORI_JSON_NO_AVX2  // to test the SSE2 classes on a CPU with AVX2
  return false;
#else
  static const bool has = cpuHasAvx2();
  return has;
#endif
}

// Bit i of the result is the parity of x's bits 0..i.
uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// A mask that flips at each bit of changes (that bit included), carried
// from block to block in state (all ones or none).
uint64_t flips(uint64_t changes, uint64_t& state) {
  uint64_t m = prefixXor(changes) ^ state;
  state = uint64_t(int64_t(m) >> 63);
  return m;
}

// Which bytes are inside strings, carried from block to block. A byte is
// escaped when a run of backslashes of odd length ends just before it:
// backslashes pair up from the run's start, and the odd one escapes.
class Strings {
 public:
  // The mask of the bytes inside strings (an opening quote counts as
  // inside, a closing one as outside); escaped gets the escaped bytes.
  uint64_t scan(uint64_t quotes, uint64_t backslashes, uint64_t& escaped) {
    escaped = (backslashes | escapeFirst_) ? escapedBytes(backslashes) : 0;
    return flips(quotes & ~escaped, inside_);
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
  alignas(32) unsigned char bytes[N];
  Tail(const unsigned char* p, size_t n) {
    memset(bytes, ' ', N);
    memcpy(bytes, p, n);
  }
};

// The byte tests for 16 bytes (SSE2) and for 32 (AVX2), and the masks they
// make. The KALVORI_* classes spell each test once for both widths.
__m128i eq(__m128i v, int c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(char(c))); }
__m128i below(__m128i v, int c) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(char(c - 1))), v); }
__m128i either(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
__m128i with(__m128i v, int c) { return _mm_or_si128(v, _mm_set1_epi8(char(c))); }
__m128i without(__m128i v, int c) { return _mm_andnot_si128(_mm_set1_epi8(char(c)), v); }
__m128i minus(__m128i v, int c) { return _mm_sub_epi8(v, _mm_set1_epi8(char(c))); }
uint64_t bits(__m128i a, __m128i b, __m128i c, __m128i d) {
  return uint64_t(uint32_t(_mm_movemask_epi8(a))) | uint64_t(uint32_t(_mm_movemask_epi8(b))) << 16 |
         uint64_t(uint32_t(_mm_movemask_epi8(c))) << 32 | uint64_t(uint32_t(_mm_movemask_epi8(d))) << 48;
}

KALVORI_AVX2 __m256i eq(__m256i v, int c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(c))); }
KALVORI_AVX2 __m256i below(__m256i v, int c) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(char(c - 1))), v);
}
KALVORI_AVX2 __m256i either(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
KALVORI_AVX2 __m256i with(__m256i v, int c) { return _mm256_or_si256(v, _mm256_set1_epi8(char(c))); }
KALVORI_AVX2 __m256i without(__m256i v, int c) { return _mm256_andnot_si256(_mm256_set1_epi8(char(c)), v); }
KALVORI_AVX2 __m256i minus(__m256i v, int c) { return _mm256_sub_epi8(v, _mm256_set1_epi8(char(c))); }
KALVORI_AVX2 uint64_t bits(__m256i lo, __m256i hi) {
  return uint64_t(uint32_t(_mm256_movemask_epi8(lo))) | uint64_t(uint32_t(_mm256_movemask_epi8(hi))) << 32;
}

#define KALVORI_QUOTE(v) eq(v, '"')
#define KALVORI_BACKSLASH(v) eq(v, '\\')
#define KALVORI_SPACE(v) either(either(eq(v, ' '), eq(v, '\t')), either(eq(v, '\n'), eq(v, '\r')))
#define KALVORI_CONTROL(v) below(v, 0x20)
// { } [ ] differ only in bits 1 and 5.
#define KALVORI_BRACKET(v) either(eq(without(v, 0x20), '['), eq(without(v, 0x20), ']'))
#define KALVORI_COLON(v) eq(v, ':')
#define KALVORI_COMMA(v) eq(v, ',')
#define KALVORI_DIGIT(v) below(minus(v, '0'), 10)
// In a valid document the bytes up to a space, outside strings, are white space.
#define KALVORI_SPACE_OR_BELOW(v) below(v, 0x21)
// < and > differ only in bit 1; E2 leads U+2028 and U+2029 (and much else).
#define KALVORI_ESCAPE(v) either(either(eq(with(v, 2), '>'), eq(v, '&')), eq(v, 0xE2))

#define KALVORI_SSE2_BLOCK(p)                                             \
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), \
                b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), \
                c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), \
                d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48))
#define KALVORI_SSE2_MASK(test) bits(test(a), test(b), test(c), test(d))
#define KALVORI_AVX2_BLOCK(p)                                                \
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), \
                hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))
#define KALVORI_AVX2_MASK(test) bits(test(lo), test(hi))

// ------------------------------------------------ the validator's blocks

struct Classes {
  uint64_t quotes, backslashes, spaces, controls, brackets, colons, commas, digits;
};

#define KALVORI_CLASSES(mask)                                                                      \
  Classes {                                                                                        \
    mask(KALVORI_QUOTE), mask(KALVORI_BACKSLASH), mask(KALVORI_SPACE), mask(KALVORI_CONTROL),      \
        mask(KALVORI_BRACKET), mask(KALVORI_COLON), mask(KALVORI_COMMA), mask(KALVORI_DIGIT)       \
  }

void classesSse2(const unsigned char* p, size_t blocks, Classes* out) {
  for (size_t i = 0; i < blocks; i++, p += blockSize) {
    KALVORI_SSE2_BLOCK(p);
    out[i] = KALVORI_CLASSES(KALVORI_SSE2_MASK);
  }
}

KALVORI_AVX2 void classesAvx2(const unsigned char* p, size_t blocks, Classes* out) {
  for (size_t i = 0; i < blocks; i++, p += blockSize) {
    KALVORI_AVX2_BLOCK(p);
    out[i] = KALVORI_CLASSES(KALVORI_AVX2_MASK);
  }
}

// Positions whose previous byte, white space between tokens aside, is one
// of x: a bit after each byte of x, carried on through the white space that
// follows by an addition.
class After {
 public:
  explicit After(uint64_t start = 0) : carry_(start) {}
  uint64_t operator()(uint64_t x, uint64_t gaps) {
    uint64_t sum = gaps + ((x << 1) | carry_);
    carry_ = (x >> 63) | uint64_t(sum < gaps);
    return sum ^ gaps;
  }
  // The document's last token, with only white space after it, was in x.
  bool last() const { return carry_ != 0; }

 private:
  uint64_t carry_;
};

// The bytes that end a number or word.
struct ScalarEnds {
  bool at[256];
  constexpr ScalarEnds() : at() {
    for (int c = 0; c < 256; c++) at[c] = tables.space[c];
    for (const char* p = "\":,{[}]"; *p; p++) at[uint8_t(*p)] = true;
  }
};
constexpr ScalarEnds scalarEnds;

// The grammar between the strings is checked token against previous token.
// A string stands as its opening and its closing quote, a number or word as
// a run of the bytes that are not white space or structural. Apart from
// brackets matching, JSON then comes down to what may follow what:
//   a value (string, number, word, { or [) after the start, [ : , or {,
//     where after { and after a , in an object it must be a string, a key;
//   : after a key only (after neither a value nor a separator);
//   , after a value, and not at the top;
//   } and ] after a value or right after their opening bracket;
//   the end after a value.
// A key's closing quote is found from its opening one by carrying it across
// the string's bytes with an addition.
class Validator {
 public:
  Validator(const unsigned char* doc, size_t n) : doc_(doc), end_(doc + n), n_(n) {}

  // c: the classes of the block at p, the document's bytes from base on.
  KALVORI_INLINE bool block(const Classes& c, const unsigned char* p, size_t base) {
    uint64_t escaped, inside = strings_.scan(c.quotes, c.backslashes, escaped);
    // Strings hold no raw control bytes, and only the escapes the grammar names.
    if (c.controls & inside) return false;
    for (uint64_t e = escaped; e; e &= e - 1)
      if (!validEscape(base + std::countr_zero(e))) return false;

    uint64_t outside = ~inside, quotes = c.quotes & ~escaped;
    uint64_t gaps = c.spaces & outside, brackets = c.brackets & outside;
    uint64_t colons = c.colons & outside, commas = c.commas & outside;
    uint64_t opening = quotes & inside, closing = quotes & outside;
    uint64_t scalars = outside & ~(gaps | brackets | colons | commas | closing);
    uint64_t scalarStarts = scalars & ~((scalars << 1) | scalarCarry_);
    scalarCarry_ = scalars >> 63;

    uint64_t opens = 0, objectOpens = 0, inObject = inObject_, atTop = atTop_;
    if (brackets) {
      Nesting nesting;
      if (!nest(brackets, p, nesting)) return false;
      opens = nesting.opens;
      objectOpens = nesting.objectOpens;
      inObject = flips(nesting.objectChanges, inObject_);
      if (nesting.topChanges) atTop = flips(nesting.topChanges, atTop_);
    }
    uint64_t closes = brackets & ~opens;

    uint64_t keyPlaces = afterKeyPlace_(objectOpens | (commas & inObject), gaps);
    uint64_t keyOpens = opening & keyPlaces;
    uint64_t carried = inside + (keyOpens | keyCarry_);
    keyCarry_ = uint64_t(carried < inside);
    uint64_t keyCloses = carried & closing;
    uint64_t valueStarts = opening | scalarStarts | opens;
    uint64_t valueEnds = (closing & ~keyCloses) | scalars | closes;
    uint64_t afterSeparator = afterSeparator_(opens | colons | commas, gaps);
    uint64_t afterValueOrOpen = afterValueOrOpen_(valueEnds | opens, gaps);
    // Every token follows a value, a key, or a separator (opening brackets
    // among them) or the start. So a colon after neither a value nor a
    // separator follows a key; a comma after something that is not a
    // separator, but a value or an opening bracket, follows a value.
    if ((valueStarts & ~afterSeparator) | (valueStarts & ~opening & keyPlaces) |
        (colons & (afterValueOrOpen | afterSeparator)) | (commas & (afterSeparator | ~afterValueOrOpen | atTop)) |
        (closes & ~afterValueOrOpen))
      return false;

    for (; scalarStarts; scalarStarts &= scalarStarts - 1) {
      size_t k = size_t(std::countr_zero(scalarStarts));
      if (!scalar(scalars, c.digits, p, base, k)) return false;
    }
    return true;
  }

  // A value last, and no container left open (so not a bracket last).
  bool finish() const { return afterValueOrOpen_.last() && depth_ == 0 && !strings_.open(); }

 private:
  struct Nesting {
    uint64_t opens = 0, objectOpens = 0;
    uint64_t objectChanges = 0;  // where the innermost container turns from object to not or back
    uint64_t topChanges = 0;     // where the top level ends or begins again
  };

  // The brackets, in order, on the stack of open containers.
  KALVORI_INLINE bool nest(uint64_t brackets, const unsigned char* p, Nesting& n) {
    uint64_t stack = stack_;
    int depth = depth_;
    for (; brackets; brackets &= brackets - 1) {
      unsigned k = unsigned(std::countr_zero(brackets));
      uint64_t object = (p[k] >> 5) & 1, before = stack & 1;
      if (p[k] & 2) {  // { or [
        if (depth >= 64) {
          if (depth == maxDepth) return false;
          spill(size_t(depth - 64), stack >> 63);
        }
        stack = (stack << 1) | object;
        n.opens |= uint64_t(1) << k;
        n.objectOpens |= object << k;
        if (depth == 0) n.topChanges |= uint64_t(1) << k;
        depth++;
      } else {
        if (depth == 0 || before != object) return false;
        stack >>= 1;
        depth--;
        if (depth >= 64) stack |= unspill(size_t(depth - 64)) << 63;
        if (depth == 0) n.topChanges |= uint64_t(1) << k;
      }
      n.objectChanges |= ((stack & 1) ^ before) << k;
    }
    stack_ = stack;
    depth_ = depth;
    return true;
  }
  // The innermost 64 levels are bits of stack_ (bit 0 the innermost, set
  // for an object); levels further out, when there are more, are bits of
  // outer_ (bit i for level i from the top).
  void spill(size_t level, uint64_t object) {
    uint64_t bit = uint64_t(1) << (level & 63), &w = outer_[level >> 6];
    w = object ? (w | bit) : (w & ~bit);
  }
  uint64_t unspill(size_t level) const { return (outer_[level >> 6] >> (level & 63)) & 1; }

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

  // The number or word whose run of bytes starts at p[k]. Numbers of
  // digits with perhaps a minus and a fraction (most numbers here), and the
  // three words, are told from the masks and the run's bytes; the rest, and
  // runs that go on into the next block, meet the byte-wise scanners.
  KALVORI_INLINE bool scalar(uint64_t scalars, uint64_t digits, const unsigned char* p, size_t base, size_t k) const {
    size_t end = k + size_t(std::countr_one(scalars >> k));
    if (end < blockSize) {
      size_t at = k + (p[k] == '-'), whole = size_t(std::countr_one(digits >> at)), dot = at + whole;
      if (whole > 0 && (p[at] != '0' || whole == 1)) {
        if (dot == end) return true;
        // A fraction: the dot, then digits up to the run's end.
        size_t fraction = dot + 1;
        if (p[dot] == '.' && fraction < end && fraction + size_t(std::countr_one(digits >> fraction)) == end)
          return true;
      }
      if (end - k == 4 && (memcmp(p + k, "true", 4) == 0 || memcmp(p + k, "null", 4) == 0)) return true;
      if (end - k == 5 && memcmp(p + k, "false", 5) == 0) return true;
    }
    return scanned(base + k);
  }
  // The number or word from doc[at], which must end where its run does.
  bool scanned(size_t at) const {
    const unsigned char* p = doc_ + at;
    bool ok;
    switch (*p) {
      case 't': ok = scanWord(p, end_, "true", 4); break;
      case 'f': ok = scanWord(p, end_, "false", 5); break;
      case 'n': ok = scanWord(p, end_, "null", 4); break;
      default: ok = scanNumber(p, end_);
    }
    return ok && (p == end_ || scalarEnds.at[*p]);
  }

  const unsigned char* doc_;
  const unsigned char* end_;
  size_t n_;
  Strings strings_;
  After afterSeparator_{1}, afterKeyPlace_, afterValueOrOpen_;  // the start counts as a separator
  uint64_t scalarCarry_ = 0, keyCarry_ = 0;
  uint64_t inObject_ = 0, atTop_ = ~uint64_t(0);
  uint64_t stack_ = 0;
  int depth_ = 0;
  uint64_t outer_[maxDepth / 64 + 1];
};

template <class Classify>
KALVORI_INLINE bool validWith(std::string_view doc, Classify classes) {
  const auto* s = reinterpret_cast<const unsigned char*>(doc.data());
  size_t n = doc.size(), i = 0;
  Validator v(s, n);
  Classes c[chunkBlocks];
  while (n - i >= blockSize) {
    size_t k = std::min(chunkBlocks, (n - i) / blockSize);
    classes(s + i, k, c);
    for (size_t j = 0; j < k; j++, i += blockSize)
      if (!v.block(c[j], s + i, i)) return false;
  }
  if (i < n) {
    Tail<blockSize> tail(s + i, n - i);
    classes(tail.bytes, 1, c);
    if (!v.block(c[0], tail.bytes, i)) return false;
  }
  return v.finish();
}

bool validSse2(std::string_view doc) { return validWith(doc, classesSse2); }
KALVORI_AVX2 bool validAvx2(std::string_view doc) { return validWith(doc, classesAvx2); }
bool validBlocks(std::string_view doc) { return avx2() ? validAvx2(doc) : validSse2(doc); }

// ------------------------------------------------ the poll document's blocks

struct CopyClasses {
  uint64_t quotes, backslashes, spaces, escapes;
};

#define KALVORI_COPY_CLASSES(mask) \
  CopyClasses { mask(KALVORI_QUOTE), mask(KALVORI_BACKSLASH), mask(KALVORI_SPACE_OR_BELOW), mask(KALVORI_ESCAPE) }

void copyClassesSse2(const unsigned char* p, size_t blocks, CopyClasses* out) {
  for (size_t i = 0; i < blocks; i++, p += blockSize) {
    KALVORI_SSE2_BLOCK(p);
    out[i] = KALVORI_COPY_CLASSES(KALVORI_SSE2_MASK);
  }
}

KALVORI_AVX2 void copyClassesAvx2(const unsigned char* p, size_t blocks, CopyClasses* out) {
  for (size_t i = 0; i < blocks; i++, p += blockSize) {
    KALVORI_AVX2_BLOCK(p);
    out[i] = KALVORI_COPY_CLASSES(KALVORI_AVX2_MASK);
  }
}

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

// Where the CPU has it (with AVX2), a block with white space to leave out
// and nothing to escape is packed 8 bytes at a time by a shuffle from a
// table, rather than copied run by run.
struct Packs {
  alignas(8) uint8_t order[256][8];  // for each 8-bit mask of bytes to keep, their offsets
  uint8_t count[256];
  constexpr Packs() : order(), count() {
    for (int m = 0; m < 256; m++) {
      for (int b = 0; b < 8; b++)
        if ((m >> b) & 1) order[m][count[m]++] = uint8_t(b);
    }
  }
};
constexpr Packs packs;

struct NoPack {
  static constexpr bool active = false;
  void operator()(char*&, const unsigned char*, uint64_t) const {}
};

struct ShufflePack {
  static constexpr bool active = true;
  // Writes the bytes of p marked in keep, and up to 8 more.
  KALVORI_AVX2 void operator()(char*& w, const unsigned char* p, uint64_t keep) const {
    for (int g = 0; g < 8; g++) {
      unsigned m = unsigned(keep >> (8 * g)) & 0xFF;
      __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * g));
      __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packs.order[m]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(bytes, order));
      w += packs.count[m];
    }
  }
};

class Compactor {
 public:
  Compactor(Output& out, const unsigned char* doc, size_t n) : out_(out), doc_(doc), n_(n) {}

  // c: the classes of the block at p, the document's bytes from base on;
  // bits of valid mark those that are the document's.
  template <class Pack>
  KALVORI_INLINE void block(const CopyClasses& c, const unsigned char* p, size_t base, uint64_t valid, Pack pack) {
    uint64_t escaped, inside = strings_.scan(c.quotes, c.backslashes, escaped);
    // Bytes left out: white space between tokens (and what is past the end).
    uint64_t drop = (c.spaces & ~inside) | ~valid;
    uint64_t attend = drop | (c.escapes & inside);
    // Room for a block of escapes, each 6 bytes for at most 1 read.
    out_.room(6 * blockSize + overrun);
    char* w = out_.w;
    if (Pack::active && drop && attend == drop && skip_ == 0) {
      pack(w, p, ~drop);
      out_.w = w;
      return;
    }
    size_t pos = skip_;
    skip_ = 0;
    // The runs of bytes to leave out or escape, by their first byte and the
    // first one past them (64 when a run reaches the block's end): two walks
    // that do not wait on each other, rather than one from each run's end.
    uint64_t starts = attend & ~(attend << 1), ends = ~attend & (attend << 1);
    while (starts) {
      size_t k = std::countr_zero(starts), e = std::countr_zero(ends);
      starts &= starts - 1;
      ends &= ends - 1;
      copyRun(w, p + pos, k - pos);
      pos = e;
      if (!((drop >> k) & 1)) escapeRun(w, p, base, k, pos);
    }
    copyRun(w, p + pos, blockSize - pos);
    out_.w = w;
  }

 private:
  // Writes the escapes for the run of bytes from p[k] to p[pos - 1];
  // pos ends past the last byte an escape stands for.
  void escapeRun(char*& w, const unsigned char* p, size_t base, size_t k, size_t& pos) {
    for (size_t e = pos; k < e; k++) {
      size_t n = escape(w, p[k], base + k);
      if (n == 0) {
        *w++ = char(p[k]);
      } else if (k + n > pos) {
        pos = k + n;
      }
    }
    if (pos > blockSize) {
      skip_ = pos - blockSize;
      pos = blockSize;
    }
  }

  // Writes the escape for byte c, found at doc[at] inside a string, and
  // returns how many bytes it stands for; 0 for an E2 that leads something else.
  size_t escape(char*& w, unsigned char c, size_t at) {
    const char* text;
    size_t n = 1;
    switch (c) {
      case '<': text = "\\u003c"; break;
      case '>': text = "\\u003e"; break;
      case '&': text = "\\u0026"; break;
      default:  // E2: U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (n_ - at <= 2 || doc_[at + 1] != 0x80 || (doc_[at + 2] & 0xFE) != 0xA8) return 0;
        text = doc_[at + 2] == 0xA8 ? "\\u2028" : "\\u2029";
        n = 3;
    }
    memcpy(w, text, 6);
    w += 6;
    return n;
  }

  Output& out_;
  const unsigned char* doc_;
  size_t n_;
  Strings strings_;
  size_t skip_ = 0;  // bytes at the block's start already written by an escape
};

template <class Classify, class Pack>
KALVORI_INLINE void compactWith(Output& out, std::string_view doc, Classify classes, Pack pack) {
  const auto* s = reinterpret_cast<const unsigned char*>(doc.data());
  size_t n = doc.size(), i = 0;
  Compactor compactor(out, s, n);
  CopyClasses c[chunkBlocks];
  // Whole blocks straight from the document while the copies' reads stay
  // inside it; the rest (under two blocks) from a padded copy.
  while (n - i >= blockSize + overrun) {
    size_t k = std::min(chunkBlocks, (n - i - overrun) / blockSize);
    classes(s + i, k, c);
    for (size_t j = 0; j < k; j++, i += blockSize) compactor.block(c[j], s + i, i, ~uint64_t(0), pack);
  }
  if (i < n) {
    Tail<2 * blockSize + overrun> tail(s + i, n - i);
    size_t k = (n - i + blockSize - 1) / blockSize;
    classes(tail.bytes, k, c);
    for (size_t j = 0; j < k; j++) {
      size_t left = n - i - j * blockSize;
      compactor.block(c[j], tail.bytes + j * blockSize, i + j * blockSize,
                      left >= blockSize ? ~uint64_t(0) : (uint64_t(1) << left) - 1, pack);
    }
  }
}

void compactSse2(Output& out, std::string_view doc) { compactWith(out, doc, copyClassesSse2, NoPack()); }
KALVORI_AVX2 void compactAvx2(Output& out, std::string_view doc) { compactWith(out, doc, copyClassesAvx2, ShufflePack()); }
void compactBlocks(Output& out, std::string_view doc) { avx2() ? compactAvx2(out, doc) : compactSse2(out, doc); }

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

// How long a worker that finds stateMu held keeps trying before it sleeps:
// a little over one encoding of a 16 KB state.
static constexpr auto lockSpin = std::chrono::microseconds(20);

// Takes stateMu. A worker that finds it held tries again for a short
// while before it sleeps: the holder most often releases it within the
// few microseconds of one encoding, and a sleeping worker leaves its core
// idle until the holder's release wakes it. The wait is bounded in time,
// as a pause lasts from a few cycles to a few hundred by the CPU.
static void lockState() {
  if (stateMu.try_lock()) return;
  auto until = std::chrono::steady_clock::now() + lockSpin;
  for (int spin = 1;; spin = std::min(spin * 2, 64)) {
    for (int i = 0; i < spin; i++) cpuRelax();
    if (stateMu.try_lock()) return;
    if (std::chrono::steady_clock::now() >= until) break;
  }
  stateMu.lock();
}

// ---------------------------------------------------------------- routes

static void update(Answer& w, Request& r, bool isState) {
  if (r.body.empty()) r.body = "null";
  if (!jsonValid(r.body)) return send(w, 400, std::string(), "text/plain");
  auto doc = std::make_shared<const std::string>(std::move(r.body));
  {
    lockState();
    std::lock_guard lock(stateMu, std::adopt_lock);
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
    lockState();
    std::lock_guard lock(stateMu, std::adopt_lock);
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
    lockState();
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

std::string screenUrl(std::string_view ip) {
  return "http://" + std::string(ip) + ":" + std::to_string(port) + "/screen";
}
