#include "relay.h"

#include <gtest/gtest.h>

#include <cstdint>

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
