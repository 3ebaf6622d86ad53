/*
 * Checks lanList against made-up interface lists, then lanIPs and probeAddr against the machine
 * that runs the tests. The table fixes exact results and their order. The machine tests can assert
 * only form and agreement between the two sources, since addresses differ from host to host.
 */
#include "lan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

static IfAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, bool unicast = true) { return {{a, b, c, d}, unicast}; }
// The IPv4-mapped IPv6 form, ::ffff:a.b.c.d, which must come out as the same text as v4(a, b, c,
// d).
static IfAddr mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}, true};
}
// Sixteen bytes without the ff ff marker, so this is dropped for not being IPv4, before the 127
// test is reached.
static IfAddr v6loop() { return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true}; }
static IfAddr v6link() { return {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, true}; }

TEST(Lan, ProbeFirstThenFilteredInterfaces) {
  using L = std::vector<std::string>;
  struct Case {
    const char* what;
    const char* probe;
    std::vector<IfAddr> addrs;
    // False hands lanList a null pointer, a failed query, rather than an empty list; a null probe
    // likewise stands for no route.
    bool listOk;
    L want;
    // clang-format off
  } cases[] = {
      {"Wi-Fi repeated by the interface list", "192.168.1.23", {v4(127, 0, 0, 1), v4(192, 168, 1, 23)}, true,
       {"192.168.1.23"}},
      {"a virtual adapter follows", "192.168.1.23", {v4(192, 168, 1, 23), v4(192, 168, 56, 1)}, true,
       {"192.168.1.23", "192.168.56.1"}},
      {"loopback and self-assigned only, no route", nullptr, {v4(127, 0, 0, 1), v4(169, 254, 3, 4), v6loop()},
       true, {}},
      {"self-assigned beside Wi-Fi", "10.0.0.5", {v4(169, 254, 7, 9), v4(10, 0, 0, 5)}, true, {"10.0.0.5"}},
      {"the probe is kept untested", "169.254.1.1", {v4(169, 254, 1, 1), v4(10, 1, 1, 1)}, true,
       {"169.254.1.1", "10.1.1.1"}},
      {"only IPv6 besides loopback", nullptr, {v4(127, 0, 0, 1), v6loop(), v6link()}, true, {}},
      {"one address on two adapters", nullptr, {v4(10, 2, 0, 1), v4(10, 3, 0, 1), v4(10, 2, 0, 1)}, true,
       {"10.2.0.1", "10.3.0.1"}},
      {"mapped form counts as the 4-byte form", "10.9.9.9", {mapped(10, 9, 9, 9), mapped(172, 16, 0, 1)}, true,
       {"10.9.9.9", "172.16.0.1"}},
      {"anycast addresses are skipped", nullptr, {v4(10, 4, 4, 4, false), v4(10, 5, 5, 5)}, true, {"10.5.5.5"}},
      {"no interface list", "10.0.0.5", {}, false, {"10.0.0.5"}},
      {"both fail", nullptr, {}, false, {}},
      {"all of 127/8 is loopback", nullptr, {v4(127, 1, 2, 3), v4(128, 0, 0, 1)}, true, {"128.0.0.1"}},
  };
  // clang-format on
  for (auto& c : cases) {
    std::string probe = c.probe ? c.probe : "";
    EXPECT_EQ(lanList(c.probe ? &probe : nullptr, c.listOk ? &c.addrs : nullptr), c.want) << c.what;
  }
}

// An empty list passes too, so the test holds on a machine without a network.
TEST(Lan, MachineListIsWellFormed) {
  // Whatever this machine has: dotted IPv4 texts, no repeats.
  auto list = lanIPs();
  std::set<std::string> seen;
  for (const auto& ip : list) {
    EXPECT_TRUE(seen.insert(ip).second) << ip;
    unsigned a, b, c, d;
    char tail;
    EXPECT_EQ(sscanf(ip.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail), 4) << ip;
  }
}

TEST(Lan, TheProbeIsAnInterfaceAddress) {
  std::string probe;
  if (!probeAddr(probe)) GTEST_SKIP() << "no route towards 10.255.255.255";
  std::vector<IfAddr> addrs;
  ASSERT_TRUE(interfaceAddrs(addrs));
  std::vector<std::string> v4;
  for (const auto& a : addrs)
    if (a.ip.size() == 4 && a.unicast)
      v4.push_back(std::to_string(a.ip[0]) + "." + std::to_string(a.ip[1]) + "." + std::to_string(a.ip[2]) + "." +
                   std::to_string(a.ip[3]));
  // The system picks the probe's local address from its own interfaces, so the same text must turn
  // up among the unicast ones.
  EXPECT_NE(std::find(v4.begin(), v4.end(), probe), v4.end()) << probe << " is not an interface's address";
}
