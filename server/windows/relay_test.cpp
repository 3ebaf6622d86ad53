#include "relay.h"

#include <gtest/gtest.h>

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
