// The JSON unit: every compiled scanner path runs the same tables, and is
// held to the plain readings of tests/jsonref.h on generated documents, on
// their mutants and on each byte of interest at every offset around a
// block's edge. Documents sit in memory of exactly their size, so that a
// sanitizer build sees any read past their end.
#include "json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json_paths.h"
#include "jsonref.h"

namespace {

std::string nested(int depth, const char* open, const char* close, const char* inner = "") {
  std::string s;
  for (int i = 0; i < depth; i++) s += open;
  s += inner;
  for (int i = 0; i < depth; i++) s += close;
  return s;
}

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
  explicit Exact(std::string_view s) : bytes(new char[s.empty() ? 1 : s.size()]) {
    std::copy(s.begin(), s.end(), bytes.get());
    view = std::string_view(bytes.get(), s.size());
  }
};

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
    // clang-format off
    static const char* const pieces[] = {
        "a", "Z", " ", "Ομάδα", "<", ">", "&", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\x94", "\xe2\x80",
        "\xe2", "\xe2\xe2\x80\xa8", "\xff", "\x80\xa8", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r",
        "\\t", "\\u2028", "\\u00E9", "\\uD83C\\uDFB2", "{}[],:", "0e1", "'", "\x7f",
    };
    // clang-format on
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

// One compiled path per instance; a path the CPU cannot run is skipped.
class Json : public testing::TestWithParam<const JsonPath*> {
 protected:
  void SetUp() override {
    if (!GetParam()->runs()) GTEST_SKIP() << "this CPU lacks the instructions of the " << GetParam()->name << " path";
  }
  bool valid(std::string_view doc) const { return GetParam()->valid(Exact(doc).view); }
  std::string poll(std::string_view doc, int64_t v, std::string out = "") const {
    pollDocWith(*GetParam(), out, Exact(doc).view, v);
    return out;
  }
  void expectPollForm(std::string_view doc, const std::string& before = "") const {
    ASSERT_EQ(poll(doc, 42, before), before + "{\"data\":" + jsonref::pollData(doc) + ",\"v\":42}")
        << testing::PrintToString(doc);
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Paths, Json, testing::ValuesIn(jsonPaths().begin(), jsonPaths().end()),
                         [](const testing::TestParamInfo<const JsonPath*>& p) { return std::string(p.param->name); });

// Valid documents and how the poll document writes them.
TEST_P(Json, ValidDocumentsAndTheirPollForm) {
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
    EXPECT_TRUE(valid(c.doc)) << c.doc.substr(0, 60);
    EXPECT_EQ(poll(c.doc, 5), "{\"data\":" + c.data + ",\"v\":5}") << c.doc.substr(0, 60);
  }
  EXPECT_EQ(poll("null", INT64_MIN), "{\"data\":null,\"v\":-9223372036854775808}");
  EXPECT_EQ(poll("null", INT64_MAX), "{\"data\":null,\"v\":9223372036854775807}");
  // Escapes that make the text six times as long as the document, so that
  // the output grows while it is written, after what it already holds.
  std::string many = "[\"" + std::string(5000, '<') + "\",\"";
  for (int i = 0; i < 2000; i++) many += "\xe2\x80\xa8&";
  many += "\"]";
  std::string expect = "[\"";
  for (int i = 0; i < 5000; i++) expect += "\\u003c";
  expect += "\",\"";
  for (int i = 0; i < 2000; i++) expect += "\\u2028\\u0026";
  expect += "\"]";
  EXPECT_EQ(poll(many, 1, "HTTP/1.1 200 OK\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\n{\"data\":" + expect + ",\"v\":1}");
}

TEST_P(Json, InvalidDocuments) {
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
  for (const auto& c : cases) {
    EXPECT_FALSE(valid(c)) << c.substr(0, 60);
    poll(c, 1);  // what it writes is unspecified; it stays inside the document and the output
  }
}

// Documents that end inside a string, at every offset around a block's
// edge: not valid, and the poll document's writer reads nothing past them.
TEST_P(Json, DocumentsEndingInsideAString) {
  // clang-format off
  const std::string ends[] = {
      "\"<", "\"&", "\"\xe2", "\"\xe2\x80", "\"\xe2\x80\xa8", "\"\\", "\"\\u00", "\"a\\\\\\",
      "[\"<>&\xe2", "{\"a\":\"" + std::string(70, '<'), "\"" + std::string(63, '\\'), "\"\t<",
  };
  // clang-format on
  for (const std::string& end : ends) {
    for (size_t lead = 0; lead <= 200; lead++) {
      std::string doc = std::string(lead, lead % 3 ? ' ' : '\n') + end;
      ASSERT_FALSE(valid(doc)) << testing::PrintToString(doc);
      poll(doc, 1);
    }
  }
}

// Each byte that needs care at every position relative to a block's start,
// both in blocks read from the document and in the padded last ones.
TEST_P(Json, BytesOfInterestAcrossBlockEdges) {
  // clang-format off
  const std::string pieces[] = {
      "\\\"", "\\\\", "\\\\\\\"", "\\\\\\\\", "\\\\\\\\\\\\\\\\\\\"", "\\u00e9", "\\u2028", "<", ">", "&",
      "<>&<>&", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\x94", "\xe2\x80", "\xe2", "\xe2\xe2\x80\xa9",
      "\xe2\x80\xa8\xa9", std::string(70, '\\'), std::string(71, '\\') + "n", std::string(140, '<'),
  };
  // clang-format on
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

// Compact blocks first, then white space between tokens from some block
// on (where a path without byte shuffles hands the rest to the general
// block), with a string open across that block's start or not.
TEST_P(Json, CompactStartThenIndented) {
  for (size_t k = 0; k <= 200; k++) {
    std::string doc = "[\"" + std::string(k, 'a') + " b\",\"a string with spaces <& across the blocks\",17";
    doc += ",\n  \"after\" ,\t{ \"x\" : [ 1 , 2 ] } ]";
    ASSERT_TRUE(valid(doc)) << doc;
    expectPollForm(doc);
    expectPollForm(doc + std::string(130, ' '));
  }
}

TEST_P(Json, GeneratedDocumentsAgreeWithThePlainReadings) {
  Generator g(0x6b616c766f7269);
  for (int round = 0; round < 400; round++) {
    std::string doc = g.document();
    ASSERT_TRUE(jsonref::Reader::valid(doc)) << "generator: " << testing::PrintToString(doc);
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

TEST_P(Json, MutatedDocuments) {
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
      if (g.below(8) == 0)
        cases.push_back({mutant(i, 0, std::string(1, "\x00\x01\x08\x0b\x0c\x1f"[g.below(6)])), false});
    }
    // Cut before the last bracket: a container left open.
    size_t last = doc.find_last_of("}]");
    for (size_t cut = g.below(8); cut < last; cut += 1 + g.below(doc.size() / 16 + 1))
      cases.push_back({doc.substr(0, cut), false});
    for (const auto& [m, ok] : cases) ASSERT_EQ(valid(m), ok) << testing::PrintToString(m);

    // A byte replaced by one that matters to the grammar: as the plain reader says.
    static const char alphabet[] =
        "\"\\/{}[]:, \t\n\r\x01\x7f\x80\xe2\xff"
        "0123456789-+.eEtrufalsn<u";
    for (int k = 0; k < 40; k++) {
      std::string m = doc;
      m[g.below(m.size())] = alphabet[g.below(sizeof alphabet - 1)];
      ASSERT_EQ(valid(m), jsonref::Reader::valid(m)) << testing::PrintToString(m);
    }
  }
}

// The poll document written over the room a poll makes before the lock:
// the same bytes as appended to nothing, whatever the room held and
// whether it was too small, just right or too large; pollDoc itself keeps
// what out held.
TEST(JsonPoll, WrittenOverTheRoomItIsGiven) {
  std::string escapes = "[\"" + std::string(3000, '<') + "\"]";  // grows six times while written
  for (const std::string& doc :
       {std::string("null"), std::string(" { \"a\" : [1, 2] } "), escapes, "[" + std::string(20000, '1') + "]"}) {
    std::string want;
    pollDoc(want, doc, 42);
    std::string appended = "held";
    pollDoc(appended, doc, 42);
    EXPECT_EQ(appended, "held" + want) << "pollDoc appends";
    size_t room = pollRoom(doc.size());
    for (size_t n : {size_t(0), size_t(1), room / 2, room, room * 2 + 100}) {
      std::string out(n, '#');
      pollDocOver(out, doc, 42);
      EXPECT_EQ(out, want) << doc.substr(0, 20) << ", a room of " << n;
    }
  }
}

// The writer of the server's own answers: its escapes, and text that reads
// back as what was written, bytes that are not UTF-8 as U+FFFD.
TEST(JsonWriter, StringEscapesAndReadingBack) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain / text", "\"plain / text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"<b>&amp;", "\"\\u003cb\\u003e\\u0026amp;\""},
      {"Καλβόρι - αντίγραφα", "\"Καλβόρι - αντίγραφα\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"C:\\Users\\A&B", "\"C:\\\\Users\\\\A\\u0026B\""},
      {"\xff", "\"\\ufffd\""},
      {"a\xc3", "\"a\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
      {"\xf0\x9f\x8e\xb2", "\"\xf0\x9f\x8e\xb2\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out = jsonStr(c.in), text;
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_TRUE(jsonref::Reader::valid(out) && jsonref::validUtf8(out)) << out;
    EXPECT_TRUE(jsonref::Reader::stringText(out, text)) << out;
    EXPECT_EQ(text, jsonref::replaceInvalid(c.in)) << out;
  }
}

TEST(JsonWriter, ObjectsSortMembersByName) {
  EXPECT_EQ(jsonObject({{"v", "1"}, {"data", "null"}}), "{\"data\":null,\"v\":1}");
  EXPECT_EQ(jsonObject({{"start_url", "1"}, {"scope", "2"}, {"short_name", "3"}}),
            "{\"scope\":2,\"short_name\":3,\"start_url\":1}");
  EXPECT_EQ(jsonObject({{"ab", "1"}, {"a", "2"}}), "{\"a\":2,\"ab\":1}");
  EXPECT_EQ(jsonObject({}), "{}");
}
