// The JSON scanners, one path per file section: byte by byte, which runs
// everywhere, and by 64-byte blocks with SSE2, which every x86-64 CPU has,
// or with AVX2 where the CPU has it.
#include "json_paths.h"

#include <algorithm>
#include <bit>
#include <cstring>

// ------------------------------------------------ the byte-wise path

namespace {

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Scans a string whose opening quote is at p; p ends past the closing one.
bool scanString(const unsigned char*& p, const unsigned char* e) {
  p++;
  for (;;) {
    while (p < e && *p != '"' && *p != '\\' && *p >= 0x20) p++;
    if (p == e || *p < 0x20) return false;
    if (*p++ == '"') return true;
    size_t n = jsonEscapeLength(p, size_t(e - p));
    if (n == 0) return false;
    p += n;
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

bool jsonScalar(const unsigned char*& p, const unsigned char* e) {
  switch (*p) {
    case 't': return scanWord(p, e, "true", 4);
    case 'f': return scanWord(p, e, "false", 5);
    case 'n': return scanWord(p, e, "null", 4);
    default: return scanNumber(p, e);
  }
}

namespace {

bool validBytewise(std::string_view doc) {
  const auto* p = reinterpret_cast<const unsigned char*>(doc.data());
  const auto* e = p + doc.size();
  // One bit per open container, set for an object: no recursion, and
  // 10,000 levels fit in a little over a kilobyte.
  uint64_t objects[jsonMaxDepth / 64 + 1];
  int depth = 0;
  auto ws = [&] {
    while (p < e && jsonRules.space[*p]) p++;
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
      if (depth == jsonMaxDepth) return false;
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
      if (depth == jsonMaxDepth) return false;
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
    default:
      if (!jsonScalar(p, e)) return false;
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

// Writes doc without the white space between tokens, with < > & and
// U+2028/9 escaped inside strings; a byte at a time, in one pass.
void compactBytewise(JsonOut& out, std::string_view doc) {
  const auto* s = reinterpret_cast<const unsigned char*>(doc.data());
  size_t n = doc.size(), i = 0;
  bool inString = false;
  while (i < n) {
    // Each step below reads at least one byte and writes at most 6.
    size_t stop = std::min(n, i + 256);
    char* w = out.room(6 * (stop - i));
    while (i < stop) {
      unsigned char c = s[i++];
      if (!inString) {
        if (jsonRules.space[c]) continue;
        *w++ = char(c);
        inString = c == '"';
      } else if (c == '\\') {
        *w++ = char(c);
        if (i < n) *w++ = char(s[i++]);
      } else if (const char* e = jsonRules.html[c]) {
        memcpy(w, e, 6);
        w += 6;
      } else if (const char* sep = c == 0xE2 ? jsonLineSep(s + i - 1, n - i + 1) : nullptr) {
        memcpy(w, sep, 6);
        w += 6;
        i += 2;
      } else {
        *w++ = char(c);
        inString = c != '"';
      }
    }
    out.w = w;
  }
}

bool always() { return true; }

}  // namespace

const JsonPath jsonBytewise{"bytewise", always, validBytewise, compactBytewise};

#if KALVORI_JSON_BLOCKS
#include <immintrin.h>

// The AVX2 path is compiled for AVX2, BMI1/2 and carry-less multiplication
// (all CPUs with AVX2 have them), its shared parts inlined into it so that
// they use them too.
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define KALVORI_AVX2
#define KALVORI_INLINE __forceinline
#define KALVORI_NOINLINE __declspec(noinline)
#else
#define KALVORI_AVX2 __attribute__((target("avx2,bmi,bmi2,pclmul")))
#define KALVORI_INLINE inline __attribute__((always_inline))
#define KALVORI_NOINLINE __attribute__((noinline))
#endif

namespace {

// ------------------------------------------------ what the block scanners share
//
// A block of 64 bytes becomes bit masks of the bytes of interest (bit i for
// byte i), with SSE2 or, where the CPU has it, AVX2: 16 blocks at a time for
// the validator, each block just before it is written for the poll document.
// Which bytes are inside strings follows from the quotes that no backslash
// escapes, so string bodies cost no work of their own, and the rest is done
// on the masks as well, 64 bytes at a time: only brackets (for their order),
// escapes (rare) and each number or word are looked at one by one.

constexpr size_t blockSize = 64;
constexpr size_t chunkBlocks = 16;  // blocks the validator classifies in one go

bool cpuHasAvx2() {
#if defined(_MSC_VER) && !defined(__clang__)
  int r[4];
  __cpuid(r, 0);
  if (r[0] < 7) return false;
  __cpuid(r, 1);
  // AVX, and the system saving its registers, before AVX2 itself; and
  // carry-less multiplication.
  if ((r[2] & (3 << 27)) != (3 << 27) || !(r[2] & 2) || (_xgetbv(0) & 6) != 6) return false;
  __cpuidex(r, 7, 0);
  const int avx2 = 1 << 5, bmi1 = 1 << 3, bmi2 = 1 << 8;
  return (r[1] & (avx2 | bmi1 | bmi2)) == (avx2 | bmi1 | bmi2);
#else
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("pclmul");
#endif
}

bool avx2() {
  static const bool has = cpuHasAvx2();
  return has;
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
  // For a loop that follows the strings of blocks without backslashes on
  // its own: the state it takes over and hands back.
  uint64_t& inside() { return inside_; }
  bool escapeCarried() const { return escapeFirst_ != 0; }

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

#define KALVORI_SSE2_BLOCK(p)                                                    \
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),        \
                b = _mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + 16)), \
                c = _mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + 32)), \
                d = _mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + 48))
#define KALVORI_SSE2_MASK(test) bits(test(a), test(b), test(c), test(d))
#define KALVORI_AVX2_BLOCK(p)                                                 \
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), \
                hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>((p) + 32))
#define KALVORI_AVX2_MASK(test) bits(test(lo), test(hi))

// ------------------------------------------------ the validator's blocks

struct Classes {
  uint64_t quotes, backslashes, spaces, controls, brackets, colons, commas, digits;
};

#define KALVORI_CLASSES(mask)                                                                                        \
  Classes {                                                                                                          \
    mask(KALVORI_QUOTE), mask(KALVORI_BACKSLASH), mask(KALVORI_SPACE), mask(KALVORI_CONTROL), mask(KALVORI_BRACKET), \
        mask(KALVORI_COLON), mask(KALVORI_COMMA), mask(KALVORI_DIGIT)                                                \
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
    for (int c = 0; c < 256; c++) at[c] = jsonRules.space[c];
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
          if (depth == jsonMaxDepth) return false;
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
  bool validEscape(size_t at) const { return at < n_ && jsonEscapeLength(doc_ + at, n_ - at) != 0; }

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
    return jsonScalar(p, end_) && (p == end_ || scalarEnds.at[*p]);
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
  uint64_t outer_[jsonMaxDepth / 64 + 1];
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

// ------------------------------------------------ the poll document's blocks

struct CopyClasses {
  uint64_t quotes, backslashes, spaces, escapes;
};

#define KALVORI_COPY_CLASSES(mask) \
  CopyClasses { mask(KALVORI_QUOTE), mask(KALVORI_BACKSLASH), mask(KALVORI_SPACE_OR_BELOW), mask(KALVORI_ESCAPE) }

struct CopySse2 {
  KALVORI_INLINE CopyClasses operator()(const unsigned char* p) const {
    KALVORI_SSE2_BLOCK(p);
    return KALVORI_COPY_CLASSES(KALVORI_SSE2_MASK);
  }
};

struct CopyAvx2 {
  KALVORI_AVX2 CopyClasses operator()(const unsigned char* p) const {
    KALVORI_AVX2_BLOCK(p);
    return KALVORI_COPY_CLASSES(KALVORI_AVX2_MASK);
  }
};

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
      __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * ptrdiff_t(g)));
      __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packs.order[m]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(bytes, order));
      w += packs.count[m];
    }
  }
};

class Compactor {
 public:
  Compactor(JsonOut& out, const unsigned char* doc, size_t n) : out_(out), doc_(doc), n_(n) {}

  // Whether the next block starts plainly: no escape of this block's
  // reaches into it, nor does a backslash's escaping.
  bool plainNext() const { return skip_ == 0 && !strings_.escapeCarried(); }
  Strings& strings() { return strings_; }

  // c: the classes of the block at p, the document's bytes from base on;
  // bits of valid mark those that are the document's.
  template <class Pack>
  KALVORI_INLINE void block(const CopyClasses& c, const unsigned char* p, size_t base, uint64_t valid, Pack pack) {
    uint64_t escaped, inside = strings_.scan(c.quotes, c.backslashes, escaped);
    // Bytes left out: white space between tokens, and what is past the end.
    uint64_t drop = (c.spaces & ~inside) | ~valid;
    // Bytes to escape, or for an E2 to look at: inside strings, in the document.
    uint64_t special = c.escapes & inside & ~drop;
    uint64_t attend = drop | special;
    // Room for a block of escapes, each 6 bytes for at most 1 read.
    char* w = out_.room(6 * blockSize + overrun);
    if (Pack::active && drop && !special && skip_ == 0) {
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
      // An escape that stood for bytes past its own has written them.
      if (k < pos) k = pos;
      if (e <= pos) continue;
      copyRun(w, p + pos, k - pos);
      pos = e;
      if (uint64_t here = special & (~uint64_t(0) << k)) escapeRun(w, p, base, here, k, pos);
    }
    copyRun(w, p + pos, blockSize - pos);
    out_.w = w;
  }

 private:
  // Writes the escapes for the bytes of special among p[k] to p[pos - 1]
  // (the others are left out); pos ends past the last byte an escape
  // stands for.
  void escapeRun(char*& w, const unsigned char* p, size_t base, uint64_t special, size_t k, size_t& pos) {
    for (size_t e = pos; k < e; k++) {
      if (!((special >> k) & 1)) continue;
      const char* text = jsonRules.html[p[k]];
      size_t n = 1;
      if (!text) {
        // E2: U+2028 or U+2029 perhaps, read from the document itself.
        text = jsonLineSep(doc_ + base + k, n_ - base - k);
        n = 3;
      }
      if (!text) {
        *w++ = char(p[k]);
        continue;
      }
      memcpy(w, text, 6);
      w += 6;
      if (k + n > pos) pos = k + n;
      k += n - 1;
    }
    if (pos > blockSize) {
      skip_ = pos - blockSize;
      pos = blockSize;
    }
  }

  JsonOut& out_;
  const unsigned char* doc_;
  size_t n_;
  Strings strings_;
  size_t skip_ = 0;  // bytes at the block's start already written by an escape
};

// The document's last bytes from i on (under two blocks), from a padded
// copy, so that the copies' reads stay in memory we own.
template <class Classify, class Pack>
KALVORI_INLINE void compactTail(Compactor& compactor, const unsigned char* s, size_t i, size_t n, Classify classes,
                                Pack pack) {
  if (i == n) return;
  Tail<2 * blockSize + overrun> tail(s + i, n - i);
  for (size_t j = 0; i + j < n; j += blockSize) {
    size_t left = n - i - j;
    compactor.block(classes(tail.bytes + j), tail.bytes + j, i + j,
                    left >= blockSize ? ~uint64_t(0) : (uint64_t(1) << left) - 1, pack);
  }
}

// One pass from the document's byte i on: each block is classified and
// written out in turn.
template <class Classify, class Pack>
KALVORI_INLINE void compactFrom(Compactor& compactor, const unsigned char* s, size_t i, size_t n, Classify classes,
                                Pack pack) {
  // Whole blocks straight from the document while the copies' reads stay
  // inside it.
  for (; n - i >= blockSize + overrun; i += blockSize) compactor.block(classes(s + i), s + i, i, ~uint64_t(0), pack);
  compactTail(compactor, s, i, n, classes, pack);
}

// Most blocks of a game's state are plain: no backslash and nothing to
// escape, only quotes and perhaps white space to leave out. Such a block is
// told by one test over its 64 bytes, and copied whole from two masks (or,
// where the CPU can shuffle bytes, packed), without the general block's
// runs; the other blocks, and the document's last bytes, are the general
// block's. The loop keeps what it writes and the string state in
// registers, handing them to the general block and taking them back around
// each such block. W is the width of the block's tests, made once before
// the loop so that its constants stay in registers:
//   Block, load(p)        the 64 bytes at p
//   unplain(b)            whether b holds a backslash, < > & or E2
//   quotes(b), spaces(b)  the masks of its quotes and of its bytes up to a space
//   prefix(x)             bit i the parity of x's bits 0 to i
//   store(w, b)           writes b's 64 bytes at w
//   Copy, Pack            the general block's classes and packing
//   general(c, p, i)      the general block, out of the loop's line
template <class W>
KALVORI_INLINE void compactPlain(JsonOut& out, std::string_view doc, const W& width) {
  const auto* s = reinterpret_cast<const unsigned char*>(doc.data());
  size_t n = doc.size(), i = 0;
  Compactor compactor(out, s, n);
  uint64_t inside = 0;
  bool plain = true;
  char* w = out.w;
  for (; n - i >= blockSize + overrun; i += blockSize) {
    const unsigned char* p = s + i;
    typename W::Block b = width.load(p);
    // The test before the look at the carried state: made on every block,
    // its constants are set once for the whole loop.
    bool unplain = width.unplain(b);
    if (!plain || unplain) {
      out.w = w;
      compactor.strings().inside() = inside;
      W::general(compactor, p, i);
      inside = compactor.strings().inside();
      plain = compactor.plainNext();
      w = out.w;
      continue;
    }
    uint64_t in = width.prefix(width.quotes(b)) ^ inside;
    uint64_t keep = ~(width.spaces(b) & ~in);
    // Where the CPU cannot pack, white space to leave out ends the loop: a
    // document that has it between its tokens has it in most blocks, and
    // the rest of it is the general block's.
    if (!W::Pack::active && keep != ~uint64_t(0)) break;
    inside = uint64_t(int64_t(in) >> 63);
    // Room for the block, and what a pack writes past it.
    if (size_t(out.end() - w) < blockSize + overrun) {
      out.w = w;
      w = out.room(blockSize + overrun);
    }
    if (keep == ~uint64_t(0)) {
      width.store(w, b);
      w += blockSize;
    } else {
      typename W::Pack()(w, p, keep);
    }
  }
  out.w = w;
  compactor.strings().inside() = inside;
  // Whole blocks are left only where the loop ended early.
  compactFrom(compactor, s, i, n, typename W::Copy(), typename W::Pack());
}

// SSE2 has no byte lookup: the plain test is made of comparisons.
struct Sse2Width {
  struct Block {
    __m128i a, b, c, d;
  };
  using Copy = CopySse2;
  using Pack = NoPack;
  static Block load(const unsigned char* p) {
    KALVORI_SSE2_BLOCK(p);
    return {a, b, c, d};
  }
  static __m128i unplainOf(__m128i v) { return either(KALVORI_BACKSLASH(v), KALVORI_ESCAPE(v)); }
  bool unplain(const Block& k) const {
    return _mm_movemask_epi8(either(either(unplainOf(k.a), unplainOf(k.b)), either(unplainOf(k.c), unplainOf(k.d))));
  }
  uint64_t quotes(const Block& k) const {
    const auto& [a, b, c, d] = k;
    return KALVORI_SSE2_MASK(KALVORI_QUOTE);
  }
  uint64_t spaces(const Block& k) const {
    const auto& [a, b, c, d] = k;
    return KALVORI_SSE2_MASK(KALVORI_SPACE_OR_BELOW);
  }
  uint64_t prefix(uint64_t x) const { return prefixXor(x); }
  void store(char* w, const Block& k) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), k.a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16), k.b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 32), k.c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 48), k.d);
  }
  static KALVORI_NOINLINE void general(Compactor& c, const unsigned char* p, size_t base) {
    c.block(CopySse2()(p), p, base, ~uint64_t(0), NoPack());
  }
};

bool runsSse2() { return true; }
void compactSse2(JsonOut& out, std::string_view doc) { compactPlain(out, doc, Sse2Width()); }

// The plain test by two table lookups: the classes that both a byte's low
// nibble and its high nibble allow, a bit per class.
struct Avx2Width {
  struct Block {
    __m256i lo, hi;
  };
  using Copy = CopyAvx2;
  using Pack = ShufflePack;
  // Bit 0 a backslash (5C), 1 < and > (3C, 3E), 2 & (26), 3 E2.
  __m256i low, high, nibble;
  __m128i ones;
  KALVORI_AVX2 Avx2Width()
      : low(_mm256_setr_epi8(0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 3, 0, 2, 0,  //
                             0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 3, 0, 2, 0)),
        high(_mm256_setr_epi8(0, 0, 4, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0,  //
                              0, 0, 4, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0)),
        nibble(_mm256_set1_epi8(0x0F)),
        ones(_mm_set1_epi8(-1)) {}
  KALVORI_AVX2 static Block load(const unsigned char* p) {
    KALVORI_AVX2_BLOCK(p);
    return {lo, hi};
  }
  KALVORI_AVX2 __m256i unplainOf(__m256i v) const {
    return _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
  }
  KALVORI_AVX2 bool unplain(const Block& b) const {
    __m256i u = either(unplainOf(b.lo), unplainOf(b.hi));
    return !_mm256_testz_si256(u, u);
  }
  KALVORI_AVX2 uint64_t quotes(const Block& b) const {
    const auto& [lo, hi] = b;
    return KALVORI_AVX2_MASK(KALVORI_QUOTE);
  }
  KALVORI_AVX2 uint64_t spaces(const Block& b) const {
    const auto& [lo, hi] = b;
    return KALVORI_AVX2_MASK(KALVORI_SPACE_OR_BELOW);
  }
  // In one carry-less multiplication by all ones.
  KALVORI_AVX2 uint64_t prefix(uint64_t x) const {
    return uint64_t(_mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(x)), ones, 0)));
  }
  KALVORI_AVX2 static void store(char* w, const Block& b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), b.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + 32), b.hi);
  }
  KALVORI_AVX2 static KALVORI_NOINLINE void general(Compactor& c, const unsigned char* p, size_t base) {
    c.block(CopyAvx2()(p), p, base, ~uint64_t(0), ShufflePack());
  }
};

KALVORI_AVX2 void compactAvx2(JsonOut& out, std::string_view doc) { compactPlain(out, doc, Avx2Width()); }

}  // namespace

const JsonPath jsonSse2{"sse2", runsSse2, validSse2, compactSse2};
const JsonPath jsonAvx2{"avx2", avx2, validAvx2, compactAvx2};

#endif
