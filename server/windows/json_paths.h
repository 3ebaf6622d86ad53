// Inside the JSON unit: the rules that every scanner shares, the output
// that the poll document is written to, and the compiled scanner paths, so
// that the tests and the fuzzers can run each path the CPU has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr int jsonMaxDepth = 10000;

// Byte tables for the grammar and the escapes.
struct JsonRules {
  bool space[256];         // white space between tokens
  bool hex[256];           // the digits of a \u escape
  bool escapeLetter[256];  // what may follow a backslash in a string
  char letter[256];        // a raw byte's short escape letter ('n' for a line feed), 0 where none
  const char* html[256];   // the \u escape that stands for < > &, null for other bytes
  constexpr JsonRules() : space(), hex(), escapeLetter(), letter(), html() {
    space[int(' ')] = space[int('\t')] = space[int('\n')] = space[int('\r')] = true;
    for (int c = 0; c < 256; c++) hex[c] = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    const char raw[] = "\"\\\b\f\n\r\t", letters[] = "\"\\bfnrt";
    for (int i = 0; raw[i]; i++) {
      letter[uint8_t(raw[i])] = letters[i];
      escapeLetter[uint8_t(letters[i])] = true;
    }
    escapeLetter[int('/')] = escapeLetter[int('u')] = true;
    html[int('<')] = "\\u003c";
    html[int('>')] = "\\u003e";
    html[int('&')] = "\\u0026";
  }
};
inline constexpr JsonRules jsonRules;
inline constexpr char jsonHexDigits[] = "0123456789abcdef";

// The length of the escape whose letter is at p (just past a backslash),
// with left bytes from p on; 0 when it is not one the grammar allows.
inline size_t jsonEscapeLength(const unsigned char* p, size_t left) {
  if (left == 0 || !jsonRules.escapeLetter[*p]) return 0;
  if (*p != 'u') return 1;
  return left >= 5 && jsonRules.hex[p[1]] && jsonRules.hex[p[2]] && jsonRules.hex[p[3]] && jsonRules.hex[p[4]] ? 5 : 0;
}

// Scans the number or word at p (p < e); p ends past it. Whatever
// follows is the caller's to test.
bool jsonScalar(const unsigned char*& p, const unsigned char* e);

// U+2028 and U+2029 (E2 80 A8, E2 80 A9) end a line in some readers of
// JSON: the escape that stands for the one at p, with left bytes from p
// on, or null when p starts neither.
inline const char* jsonLineSep(const unsigned char* p, size_t left) {
  if (left < 3 || p[0] != 0xE2 || p[1] != 0x80 || (p[2] & 0xFE) != 0xA8) return nullptr;
  return p[2] == 0xA8 ? "\\u2028" : "\\u2029";
}

// Text written through a pointer into a string's own bytes from at on,
// over what the string holds there; it is grown (and so filled) when it
// holds fewer than at + expect bytes, and cut to what was written by finish.
class JsonOut {
 public:
  JsonOut(std::string& s, size_t at, size_t expect);
  // At least k bytes writable from w on.
  char* room(size_t k) {
    if (size_t(end_ - w) < k) grow(k);
    return w;
  }
  void put(const char* p, size_t k) {
    room(k);
    for (size_t i = 0; i < k; i++) w[i] = p[i];
    w += k;
  }
  void finish();
  // The end of the room written so far.
  char* end() const { return end_; }

  char* w;

 private:
  void grow(size_t k);
  std::string& s_;
  char* end_;
};

// One compiled path of the scanners: the same results on every document,
// by other means.
struct JsonPath {
  const char* name;  // "bytewise", "sse2", "avx2"
  bool (*runs)();    // whether this CPU has its instructions (AVX2 with BMI1, BMI2 and PCLMULQDQ for "avx2")
  bool (*valid)(std::string_view doc);
  // Writes doc compacted and escaped, as the poll document's "data".
  void (*compact)(JsonOut& out, std::string_view doc);
};

// Every compiled path, the portable one first.
std::span<const JsonPath* const> jsonPaths();
// The path that jsonValid and pollDoc use: the last one the CPU runs.
const JsonPath& jsonPath();
void pollDocWith(const JsonPath& path, std::string& out, std::string_view doc, int64_t v);

// The paths, in json_scan.cpp: byte by byte everywhere, and by 64-byte
// blocks where the CPU has SSE2 (every x86-64; MSVC does not say so, the
// build tells it as KALVORI_SSE2).
extern const JsonPath jsonBytewise;
#if defined(__SSE2__) || defined(KALVORI_SSE2)
#define KALVORI_JSON_BLOCKS 1
extern const JsonPath jsonSse2, jsonAvx2;
#else
#define KALVORI_JSON_BLOCKS 0
#endif
