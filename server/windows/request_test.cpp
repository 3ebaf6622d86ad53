/*
 * Checks the request helpers through tables of inputs and expected results, with the failing input
 * printed beside each mismatch. The cases lean towards the edges: addresses that cannot be split,
 * headers that only resemble a local name, broken escapes and integers at the limits of int64_t.
 * The operator checks depend on the global port, which their test sets itself.
 */
#include "request.h"

#include <gtest/gtest.h>

#include "cases.h"

TEST(Request, SplitHostAndOperatorTest) {
  struct Case {
    const char* addr;
    const char* host;
    bool op;
    // clang-format off
  } cases[] = {
      {"127.0.0.1:5000", "127.0.0.1", true},  {"[::1]:5000", "::1", true},
      {"127.0.0.2:5000", "127.0.0.2", false}, {"192.168.1.23:80", "192.168.1.23", false},
      {"[fe80::1]:1", "fe80::1", false},      {"::1:5000", "", false},
      {"127.0.0.1", "", false},               {"[::1:5000", "", false},
      {"[::1]x:5000", "", false},             {"", "", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    Request r;
    // Runs the two steps as a pair: an address that cannot be split gives an empty host, which
    // must not pass as the operator.
    r.remote = splitHost(c.addr);
    EXPECT_EQ(r.remote, c.host) << c.addr;
    EXPECT_EQ(isOperator(r.remote), c.op) << c.addr;
  }
}

TEST(Request, OperatorRoutesRefuseOtherSites) {
  // The expected origins below carry this port, and fromOperator compares against the global, so
  // it is set here rather than left to whatever ran before.
  port = 8090;
  struct Case {
    const char* origin;  // nullptr: no header
    const char* host;
    bool ok;
  } cases[] = {
      {nullptr, nullptr, true},
      {"http://localhost:8090", "localhost:8090", true},
      {"http://127.0.0.1:8090", "127.0.0.1:8090", true},
      {"http://[::1]:8090", "[::1]:8090", true},
      {nullptr, "LOCALHOST", true},
      {"http://localhost:8091", nullptr, false},
      {"http://evil.example", nullptr, false},
      {"null", nullptr, false},
      {"http://localhost:8090.evil.example", nullptr, false},
      {nullptr, "evil.example:8090", false},
      {nullptr, "localhost.evil.example", false},
      {nullptr, "[::1].evil:8090", false},
      {nullptr, "127.0.0.1:80x", false},
  };
  for (const auto& c : cases) {
    Request r;
    r.remote = "127.0.0.1";
    // The flag is set apart from the text because an absent header passes, while a present one has
    // to match.
    if (c.origin) r.hasOrigin = true, r.origin = c.origin;
    if (c.host) r.hasHost = true, r.hostHeader = c.host;
    EXPECT_EQ(fromOperator(r), c.ok) << (c.origin ? c.origin : "-") << " " << (c.host ? c.host : "-");
  }
  // With neither header set, only the remote host can cause this refusal.
  Request lan;
  lan.remote = "192.168.1.23";
  EXPECT_FALSE(fromOperator(lan));
}

// "v=+1" yields a space and "v=%2B1" a plus, because a decoded character is not looked at again.
// Pairs with a raw ";" or a bad escape are passed over in favour of a later one.
TEST(Request, QueryParameters) {
  struct Case {
    std::string query, name, value;
  } cases[] = {
      {"v=3", "v", "3"},
      {"a=1&v=2&v=3", "v", "2"},
      {"v", "v", ""},
      {"&&v=5&", "v", "5"},
      {"v=+1", "v", " 1"},
      {"v=%2B1", "v", "+1"},
      {"why=end+of+game", "why", "end of game"},
      {"v=1;x&v=2", "v", "2"},
      {"v=%zz&v=4", "v", "4"},
      {"%76=6", "v", "6"},
      {"v=%4", "v", ""},
      {"f=kalvori_x.json%0A", "f", "kalvori_x.json\n"},
      {"x=1", "v", ""},
      {"v==1", "v", "=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(queryParam(c.query, c.name), c.value) << c.query;

  std::string many;
  for (int i = 0; i < 9999; i++) many += "a=1&";
  // The limit counts separators: 9999 of them are accepted, and the extra "a&" below makes 10000,
  // which is refused although v is present.
  EXPECT_EQ(queryParam(many + "v=7", "v"), "7") << "10000 pairs";
  EXPECT_EQ(queryParam(many + "a&v=7", "v"), "") << "10001 pairs give none";
}

TEST(Request, PercentDecodingOfPaths) {
  std::string out;
  EXPECT_TRUE(percentDecode("/st%61te", false, out));
  EXPECT_EQ(out, "/state");
  EXPECT_TRUE(percentDecode("/a+b%2Fc", false, out));
  EXPECT_EQ(out, "/a+b/c");
  // Covers an escape with no digits, one with a single digit, and a wrong character in either
  // position.
  for (const char* bad : {"/%", "/%4", "/%g0", "/%0g"}) EXPECT_FALSE(percentDecode(bad, false, out)) << bad;
}

TEST(Request, ParseInt) {
  struct Case {
    const char* text;
    IntParse result;
    int64_t value;
  } cases[] = {
      {"9223372036854775807", IntParse::ok, INT64_MAX},
      {"-9223372036854775808", IntParse::ok, INT64_MIN},
      {"9223372036854775808", IntParse::overflow, INT64_MAX},
      {"-9223372036854775809", IntParse::overflow, INT64_MIN},
      {"99999999999999999999999", IntParse::overflow, INT64_MAX},
      {"+", IntParse::invalid, 0},
      {"1 ", IntParse::invalid, 0},
      {"+-1", IntParse::invalid, 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(parseInt(c.text, v), c.result) << c.text;
    // An invalid text leaves v unset by parseInt, so the value is compared only for the other two
    // results.
    if (c.result != IntParse::invalid) EXPECT_EQ(v, c.value) << c.text;
  }
  // The port arguments that start-up is tested with.
  for (const auto& c : portArgCases) {
    std::string arg = withPort(c.arg, "8091"), want = withPort(c.port, "8091");
    int64_t v = 0;
    IntParse r = parseInt(arg, v);
    // An empty expected port means the argument must be refused, and tooLarge tells which of the
    // two refusals is due.
    if (want.empty()) {
      EXPECT_EQ(r, c.tooLarge ? IntParse::overflow : IntParse::invalid) << "[" << arg << "]";
    } else {
      EXPECT_EQ(r, IntParse::ok) << "[" << arg << "]";
      EXPECT_EQ(v, std::stoll(want)) << "[" << arg << "]";
    }
  }
}
