#include "relay.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Relay, PollVersionFromItsText) {
  struct Case {
    const char* text;
    int64_t v;
    // clang-format off
  } cases[] = {
      {"", -1},         {"0", 0},        {"007", 7},    {"-1", -1},  {"+1", 1},
      {" 1", 0},        {"1.5", 0},      {"abc", 0},    {"-", 0},    {"0x10", 0},
      {"99999999999999999999", INT64_MAX}, {"-99999999999999999999", INT64_MIN},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(pollVersion(c.text), c.v) << c.text;
}

TEST(Viewers, HostsToldApartByTheirWholeText) {
  // The longest texts a socket's address can have, and neighbours that
  // differ only in their last byte.
  const std::string v6 = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  const std::string zoned = "fe80::ffff:ffff:ffff:ffff%interfacename15";
  // clang-format off
  const std::string hosts[] = {"", "127.0.0.1", "127.0.0.2", "::1", v6, v6.substr(0, v6.size() - 1) + "4",
                               zoned, zoned + "6", std::string(63, 'a'), std::string(62, 'a') + "b"};
  // clang-format on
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
