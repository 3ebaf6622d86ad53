#include "relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

static std::string nested(int depth, const char* open, const char* close, const char* inner = "") {
  std::string s;
  for (int i = 0; i < depth; i++) s += open;
  s += inner;
  for (int i = 0; i < depth; i++) s += close;
  return s;
}

// Valid documents and how the poll document writes them.
TEST(Relay, ValidDocumentsAndTheirPollForm) {
  struct Case {
    std::string doc, data;
  } cases[] = {
      {"null", "null"},
      {"{ \"x\": 17, \"y\": \"a<b\" }", "{\"x\":17,\"y\":\"a\\u003cb\"}"},
      {" \r\n\t[ 1 ,\n\t2 ] \n", "[1,2]"},
      {"\"a b\\n\\\" <>&\"", "\"a b\\n\\\" \\u003c\\u003e\\u0026\""},
      {"[\"\\\\\", \"<\"]", "[\"\\\\\",\"\\u003c\"]"},
      {"\"\\u003c already\"", "\"\\u003c already\""},
      {"\"\xe2\x80\xa8 \xe2\x80\xa9\"", "\"\\u2028 \\u2029\""},
      {"\"\xe2\x82\xac \xe2\x80\"", "\"\xe2\x82\xac \xe2\x80\""},
      {"\"\xff\xfe bytes that are not UTF-8\"", "\"\xff\xfe bytes that are not UTF-8\""},
      {"{\"n\": 1.0, \"m\": 1e3, \"k\": -0, \"n\": 2E-7}", "{\"n\":1.0,\"m\":1e3,\"k\":-0,\"n\":2E-7}"},
      {"{\"Καλβόρι\" : \"Ομάδα Α\"}", "{\"Καλβόρι\":\"Ομάδα Α\"}"},
      {"[true,false,null,{},[],\"\"]", "[true,false,null,{},[],\"\"]"},
      {"\"\\/\\b\\f\\n\\r\\t\\u00e9\\uD83C\\uDFB2\"", "\"\\/\\b\\f\\n\\r\\t\\u00e9\\uD83C\\uDFB2\""},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {nested(10000, "[", "]"), nested(10000, "[", "]")},
      {nested(10000, "{\"a\":", "}", "1"), nested(10000, "{\"a\":", "}", "1")},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(jsonValid(c.doc)) << c.doc.substr(0, 60);
    std::string out;
    pollDoc(out, c.doc, 5);
    EXPECT_EQ(out, "{\"data\":" + c.data + ",\"v\":5}") << c.doc.substr(0, 60);
  }
  std::string out;
  pollDoc(out, "null", -9223372036854775807 - 1);
  EXPECT_EQ(out, "{\"data\":null,\"v\":-9223372036854775808}");
}

TEST(Relay, InvalidDocuments) {
  const std::string cases[] = {
      "",
      " ",
      "{",
      "}",
      "[1,]",
      "[,1]",
      "{\"a\"}",
      "{\"a\":1,}",
      "{1:2}",
      "{\"a\" 1}",
      "[1 2]",
      "01",
      "1.",
      ".5",
      "1e",
      "1e+",
      "-",
      "+1",
      "0x1",
      "nul",
      "truex",
      "null x",
      "null null",
      "\"abc",
      "\"a\\x\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      std::string("\"a\x01\"", 4),
      "\"a\tb\"",
      "\xef\xbb\xbfnull",
      "\x0bnull",
      std::string("null\0", 5),
      "NaN",
      "1,2",
      "[],[]",
      "\"a\" , {}",
      "[\"a\"]]",
      nested(10001, "[", "]"),
      nested(10001, "{\"a\":", "}", "1"),
      nested(20000, "[", ""),
      "[" + nested(5000, "{\"a\":[", "]}") + "}",
  };
  for (const auto& c : cases) EXPECT_FALSE(jsonValid(c)) << c.substr(0, 60);
}

TEST(Relay, PollVersionFromItsText) {
  struct Case {
    const char* text;
    int64_t v;
  } cases[] = {
      {"", -1},         {"0", 0},        {"007", 7},    {"-1", -1},  {"+1", 1},
      {" 1", 0},        {"1.5", 0},      {"abc", 0},    {"-", 0},    {"0x10", 0},
      {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(pollVersion(c.text), c.v) << c.text;
}

// ---------------------------------------------------------------- against plain readings
//
// jsonValid and pollDoc read whole blocks at a time; these tests hold them
// to byte-by-byte readings written for clarity, on generated documents and
// on each byte of interest at every position relative to a block's start.

namespace {

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The poll form's data, a byte at a time.
std::string plainPollData(std::string_view doc) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < doc.size(); i++) {
    char c = doc[i];
    std::string_view three = doc.substr(i, 3);
    if (!inString) {
      if (isWs(c)) continue;
      out += c;
      inString = c == '"';
    } else if (c == '\\') {
      out += doc.substr(i, 2);
      i++;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (three == "\xe2\x80\xa8" || three == "\xe2\x80\xa9") {
      out += three == "\xe2\x80\xa8" ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
      inString = c != '"';
    }
  }
  return out;
}

// The grammar read by recursive descent.
class PlainReader {
 public:
  static bool valid(std::string_view s) {
    PlainReader r(s);
    r.ws();
    if (!r.value()) return false;
    r.ws();
    return r.i_ == s.size();
  }

 private:
  explicit PlainReader(std::string_view s) : s_(s) {}

  bool at(char lo, char hi) const { return i_ < s_.size() && s_[i_] >= lo && s_[i_] <= hi; }
  bool take(char c) {
    if (!at(c, c)) return false;
    i_++;
    return true;
  }
  void ws() {
    while (i_ < s_.size() && isWs(s_[i_])) i_++;
  }
  bool digits() {
    if (!at('0', '9')) return false;
    while (at('0', '9')) i_++;
    return true;
  }

  bool value() {
    if (at('{', '{') || at('[', '[')) return container();
    if (at('"', '"')) return string();
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    take('-');
    if (!take('0')) {
      if (!at('1', '9')) return false;
      digits();
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool container() {
    bool object = take('{');
    char close = object ? '}' : ']';
    i_ += !object;
    if (++depth_ > 10000) return false;
    ws();
    if (!take(close)) {
      do {
        ws();
        if (object) {
          if (!at('"', '"') || !string()) return false;
          ws();
          if (!take(':')) return false;
          ws();
        }
        if (!value()) return false;
        ws();
      } while (take(','));
      if (!take(close)) return false;
    }
    depth_--;
    return true;
  }

  bool string() {
    i_++;
    for (;;) {
      if (i_ == s_.size() || (unsigned char)s_[i_] < 0x20) return false;
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') continue;
      if (i_ == s_.size()) return false;
      c = s_[i_++];
      if (c == 'u') {
        for (int k = 0; k < 4; k++, i_++)
          if (!at('0', '9') && !at('a', 'f') && !at('A', 'F')) return false;
      } else if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
        return false;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
};

// Where a valid document's strings are.
struct Layout {
  std::vector<bool> inString;  // the bytes of string literals, quotes included
  std::vector<bool> opening;   // their opening quotes
  std::vector<bool> escape;    // backslashes that start an escape

  explicit Layout(std::string_view doc) : inString(doc.size()), opening(doc.size()), escape(doc.size()) {
    bool in = false;
    for (size_t i = 0; i < doc.size(); i++) {
      inString[i] = in || doc[i] == '"';
      if (in && doc[i] == '\\') {
        escape[i] = true;
        inString[++i] = true;
      } else if (doc[i] == '"') {
        opening[i] = !in;
        in = !in;
      }
    }
  }
};

// The document in memory of exactly its size, so that a sanitizer build
// sees any read past its end.
struct Exact {
  std::unique_ptr<char[]> bytes;
  std::string_view view;
  explicit Exact(std::string_view s) : bytes(new char[s.size() + (s.size() == 0)]) {
    std::copy(s.begin(), s.end(), bytes.get());
    view = std::string_view(bytes.get(), s.size());
  }
};

bool valid(std::string_view doc) { return jsonValid(Exact(doc).view); }

void expectPollForm(std::string_view doc, const std::string& before = "") {
  std::string out = before;
  pollDoc(out, Exact(doc).view, 42);
  ASSERT_EQ(out, before + "{\"data\":" + plainPollData(doc) + ",\"v\":42}") << testing::PrintToString(doc);
}

// Random valid documents with what the scanners must take care of: strings
// with escapes, runs of backslashes, < > &, E2 80 A8/A9 and other E2
// sequences, bytes that are not UTF-8, stretches longer than a block;
// numbers of every form; white space runs, short and longer than a block.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  std::string document() {
    std::string d = space();
    value(d, 0, below(2) ? '{' : '[');
    return d + space();
  }
  size_t below(size_t n) { return rng_() % n; }
  std::string space() {
    size_t n = below(4) == 0 ? 1 + below(3) : below(8) == 0 ? 20 + below(120) : 0;
    std::string s;
    for (size_t i = 0; i < n; i++) s += " \t\n\r"[below(4)];
    return s;
  }

 private:
  void value(std::string& d, int depth, char kind = 0) {
    if (!kind) kind = depth < 6 && below(3) == 0 ? "{["[below(2)] : "s0tfn"[below(5)];
    switch (kind) {
      case '{':
      case '[':
        d += kind;
        for (size_t i = 0, n = below(6); i < n; i++) {
          if (i) d += space() + ',';
          d += space();
          if (kind == '{') {
            string(d);
            d += space() + ':' + space();
          }
          value(d, depth + 1);
        }
        d += space() + char(kind + 2);  // } and ] follow { and [ by two
        break;
      case 's': string(d); break;
      case '0': number(d); break;
      case 't': d += "true"; break;
      case 'f': d += "false"; break;
      default: d += "null";
    }
  }

  void digits(std::string& d, size_t n) {
    while (n--) d += char('0' + below(10));
  }
  void number(std::string& d) {
    if (below(3) == 0) d += '-';
    if (below(4) == 0) {
      d += '0';
    } else {
      d += char('1' + below(9));
      digits(d, below(below(10) == 0 ? 90 : 6));
    }
    if (below(3) == 0) {
      d += '.';
      digits(d, 1 + below(5));
    }
    if (below(4) == 0) {
      d += "eE"[below(2)];
      if (below(2)) d += "+-"[below(2)];
      digits(d, 1 + below(3));
    }
  }

  void string(std::string& d) {
    static const char* const pieces[] = {
        "a", "Z", " ", "Ομάδα", "<", ">", "&", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\x94", "\xe2\x80",
        "\xe2", "\xe2\xe2\x80\xa8", "\xff", "\x80\xa8", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r",
        "\\t", "\\u2028", "\\u00E9", "\\uD83C\\uDFB2", "{}[],:", "0e1", "'", "\x7f",
    };
    static const char* const escapes[] = {"\\\"", "\\n", "\\u00a0", "\\/", "\\\\"};
    d += '"';
    for (size_t i = 0, n = below(5) == 0 ? below(200) : below(12); i < n; i++) {
      switch (below(8)) {
        case 0: {  // a run of backslashes: pairs, maybe then an escape
          size_t k = 1 + below(9);
          d.append(2 * (k / 2), '\\');
          if (k & 1) d += escapes[below(std::size(escapes))];
          break;
        }
        case 1: {  // any byte a string may hold as it is
          char c = char(0x20 + below(0xE0));
          d += c == '"' || c == '\\' ? '.' : c;
          break;
        }
        default: d += pieces[below(std::size(pieces))];
      }
    }
    d += '"';
  }

  std::mt19937_64 rng_;
};

}  // namespace

// Each byte that needs care at every position relative to a block's start,
// both in blocks read from the document and in the padded last ones.
TEST(Relay, BytesOfInterestAcrossBlockEdges) {
  const std::string pieces[] = {
      "\\\"", "\\\\", "\\\\\\\"", "\\\\\\\\", "\\\\\\\\\\\\\\\\\\\"", "\\u00e9", "\\u2028", "<", ">", "&",
      "<>&<>&", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\x94", "\xe2\x80", "\xe2", "\xe2\xe2\x80\xa9",
      "\xe2\x80\xa8\xa9", std::string(70, '\\'), std::string(71, '\\') + "n", std::string(140, '<'),
  };
  for (const std::string& piece : pieces) {
    for (size_t lead = 0; lead <= 130; lead++) {
      for (size_t trail : {0, 1, 17, 40, 100}) {
        std::string doc = std::string(lead, ' ') + "[\"" + piece + "\",\"a" + piece + "\",\"" + piece + "b\"]" +
                          std::string(trail, '\n');
        ASSERT_TRUE(valid(doc)) << testing::PrintToString(doc);
        expectPollForm(doc);
      }
    }
  }
}

TEST(Relay, GeneratedDocumentsAgreeWithThePlainReadings) {
  Generator g(0x6b616c766f7269);
  for (int round = 0; round < 400; round++) {
    std::string doc = g.document();
    ASSERT_TRUE(PlainReader::valid(doc)) << "generator: " << testing::PrintToString(doc);
    // Shifted against the blocks by leading white space: every shift for
    // the first documents, some for the rest.
    for (size_t lead = 0; lead <= 64; lead += round < 40 ? 1 : 1 + g.below(16)) {
      std::string shifted = std::string(lead, " \t\n\r"[lead & 3]) + doc;
      ASSERT_TRUE(valid(shifted)) << testing::PrintToString(shifted);
      expectPollForm(shifted);
    }
    // Appended to what the answer already holds.
    expectPollForm(doc, "HTTP/1.1 200 OK\r\n\r\n");
  }
}

// Mutants of generated documents, valid or not by how they are made.
TEST(Relay, MutatedDocuments) {
  Generator g(20261222);
  for (int round = 0; round < 300; round++) {
    const std::string doc = g.document();
    const Layout layout(doc);
    auto mutant = [&](size_t at, size_t drop, std::string_view insert) {
      std::string m = doc;
      m.replace(at, drop, insert);
      return m;
    };
    std::vector<std::pair<std::string, bool>> cases = {
        {"\xef\xbb\xbf" + doc, false},
        {"\x0b" + doc, false},
        {"\xa0" + doc, false},
        {doc + "x", false},
        {doc + ",", false},
        {doc + "[]", false},
        {doc + "\"\"", false},
        {doc + "," + doc, false},
        {doc + std::string(1, '\0'), false},
        {"[" + doc + "]", true},
        {"{\"k\":" + doc + "}", true},
        {doc + g.space(), true},
    };
    for (size_t i = 0; i < doc.size(); i++) {
      char c = doc[i];
      if (layout.inString[i]) {
        // An unescaped quote gone leaves an odd count of them.
        if (c == '"') cases.push_back({mutant(i, 1, ""), false});
        // Raw tab or line feed in a string.
        if (!layout.opening[i]) cases.push_back({mutant(i, 0, g.below(2) ? "\t" : "\n"), false});
        if (layout.escape[i]) {
          cases.push_back({mutant(i + 1, 1, "x"), false});
          if (doc[i + 1] == 'u') cases.push_back({mutant(i + 2 + g.below(4), 1, "g"), false});
          i++;  // the escaped byte, a quote perhaps, is not one to take away
        }
      } else {
        // A separator or bracket of the wrong kind.
        const std::string_view from = ":,}]", to = ",:]}";
        if (size_t k = from.find(c); k != from.npos) cases.push_back({mutant(i, 1, to.substr(k, 1)), false});
        // White space is free around them.
        if (std::string_view("{}[],:").find(c) != std::string_view::npos) {
          cases.push_back({mutant(i, 0, " \r\n "), true});
          cases.push_back({mutant(i + 1, 0, "\t"), true});
        }
      }
      // A raw control byte other than white space is wrong anywhere.
      if (g.below(8) == 0) cases.push_back({mutant(i, 0, std::string(1, "\x00\x01\x08\x0b\x0c\x1f"[g.below(6)])), false});
    }
    // Cut before the last bracket: a container left open.
    size_t last = doc.find_last_of("}]");
    for (size_t cut = g.below(8); cut < last; cut += 1 + g.below(doc.size() / 16 + 1))
      cases.push_back({doc.substr(0, cut), false});
    for (const auto& [m, ok] : cases) ASSERT_EQ(valid(m), ok) << testing::PrintToString(m);

    // A byte replaced by one that matters to the grammar: as the plain reader says.
    static const char alphabet[] = "\"\\/{}[]:, \t\n\r\x01\x7f\x80\xe2\xff" "0123456789-+.eEtrufalsn<u";
    for (int k = 0; k < 40; k++) {
      std::string m = doc;
      m[g.below(m.size())] = alphabet[g.below(sizeof alphabet - 1)];
      ASSERT_EQ(valid(m), PlainReader::valid(m)) << testing::PrintToString(m);
    }
  }
}

TEST(Viewers, HostsToldApartByTheirWholeText) {
  // The longest texts a socket's address can have, and neighbours that
  // differ only in their last byte.
  const std::string v6 = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  const std::string zoned = "fe80::ffff:ffff:ffff:ffff%interfacename15";
  const std::string hosts[] = {"", "127.0.0.1", "127.0.0.2", "::1", v6, v6.substr(0, v6.size() - 1) + "4",
                               zoned, zoned + "6", std::string(63, 'a'), std::string(62, 'a') + "b"};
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
