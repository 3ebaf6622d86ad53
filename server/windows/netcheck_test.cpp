/*
 * Checks the port list parser, the way from findings to problems, the exact wording of two lines
 * and, outside Windows, the routes. The problem tests build their findings by hand, starting from
 * laptop() and changing what the case is about, so they do not depend on the machine's own
 * firewall. The route test instead goes through the stored state and the background threads of
 * netcheck.cpp, and expects that no check or fix ran before it in the process.
 */
#include "netcheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Every list is asked about port 8090. The first eight take it; the others hold different ports,
// reversed or open ranges, keywords, or spellings that are refused although they resemble the
// number.
TEST(NetCheck, PortsARuleTakes) {
  struct Case {
    const char* list;
    bool takes;
    // clang-format off
  } cases[] = {
      {"*", true},           {"", true},             {"8090", true},        {"80,8090", true},
      {"8000-8100", true},   {" 80 , 8090 ", true},  {"8090-8090", true},   {"RPC,8090", true},
      {"8091", false},       {"80,443", false},      {"8091-9000", false},  {"9000-8000", false},
      {"RPC", false},        {"Teredo", false},      {"8090-", false},      {"-8090", false},
      {"0008090", false},    {"+8090", false},       {"80x90", false},      {"IPHTTPSIn", false},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(portsTake(c.list, 8090), c.takes) << "[" << c.list << "]";
}

namespace {

// Every bit but the sign is set, so masking it with a profile is never zero.
constexpr int all = 0x7fffffff;  // a rule for every profile
const char* const screenIp = "192.168.1.23";

// A laptop whose firewall is on with its defaults and readable, on the
// Wi-Fi "Kafe" of the given profile, with the given rules.
NetFindings laptop(int profile, std::vector<FwRule> rules) {
  NetFindings f;
  f.networksKnown = true;
  // The fields are name, profile, Wi-Fi and addresses; the address is one that the tests pass as a
  // screen's, so the network counts as in use.
  f.networks = {{"Kafe", profile, true, {screenIp}}};
  f.firewallKnown = true;
  f.fwOn = f.fwDefaultBlock = fwDomain | fwPrivate | fwPublic;
  // Kept equal to the network's profile, so that the two ways of finding the profile agree until a
  // case separates them.
  f.fwCurrent = profile;
  f.rulesKnown = true;
  f.rules = std::move(rules);
  f.productsKnown = true;
  return f;
}

// The rules that the firewall's first prompt makes for a program: TCP and
// UDP, allowed (or, after Cancel, blocked) on the profiles ticked.
std::vector<FwRule> prompted(bool allow, int profiles) {
  // The second rule is UDP (17) and must not influence the outcome; only the first, TCP (6), takes
  // the port.
  return {{"kalvori.exe", allow, true, 6, "*", profiles}, {"kalvori.exe", allow, true, 17, "*", profiles}};
}

// Joins rule lists in the tables below. Taking a by value gives a copy to extend, so neither
// operand changes.
std::vector<FwRule> operator+(std::vector<FwRule> a, const std::vector<FwRule>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Want {
  std::string id, fixes;  // fixes joined by ","
};

}  // namespace

TEST(NetCheck, ProblemsFromWhatTheSystemSays) {
  // Takes the findings by value, so each case changes its own copy.
  auto edit = [](NetFindings f, auto change) {
    change(f);
    return f;
  };
  // All defaults: every part unknown, as netFindings answers on POSIX.
  NetFindings unknown;
  // The network is known to be public, but with the firewall unknown that alone must not be called
  // a problem.
  NetFindings onlyNetworks = edit(laptop(fwPublic, {}), [](NetFindings& f) {
    f.firewallKnown = f.rulesKnown = f.productsKnown = false;
    f.fwOn = f.fwDefaultBlock = f.fwCurrent = 0;
  });
  struct Case {
    const char* what;
    NetFindings f;
    std::vector<Want> want;
  } cases[] = {
      // Unknown is never a problem.
      {"nothing known (POSIX, Wine)", unknown, {}},
      {"a public network, the firewall unknown", onlyNetworks, {}},
      {"the rules unknown", edit(laptop(fwPublic, {}), [](NetFindings& f) { f.rulesKnown = false; }), {}},
      // Each cause.
      {"public, the prompt's rule allows private only",
       laptop(fwPublic, prompted(true, fwPrivate)),
       {{"public", "network,firewall"}}},
      {"Cancel pressed on the prompt",
       laptop(fwPrivate, prompted(false, fwPrivate | fwPublic)),
       {{"blocked", "firewall"}}},
      {"no rule yet, the prompt not answered", laptop(fwPrivate, {}), {{"norule", "firewall"}}},
      {"a rule for the private profile on a domain network",
       laptop(fwDomain, prompted(true, fwPrivate)),
       {{"norule", ""}}},
      {"another program's port rule blocks the port",
       laptop(fwPrivate, prompted(true, all) + std::vector<FwRule>{{"Κλειστό", false, false, 256, "8000-8100", all}}),
       {{"blockedPort", ""}}},
      {"every inbound connection refused",
       edit(laptop(fwPrivate, prompted(true, all)), [](NetFindings& f) { f.fwShut = fwPrivate; }),
       {{"shut", ""}}},
      {"another firewall took over",
       edit(laptop(fwPublic, {}),
            [](NetFindings& f) {
              // With the firewall off on all profiles no profile is reported, which leaves only
              // the product's entry.
              f.fwOn = 0;
              f.products = {"Φύλακας"};
            }),
       {{"other", ""}}},
      // All is well.
      {"public, allowed on public too", laptop(fwPublic, prompted(true, fwPrivate | fwPublic)), {}},
      {"private, allowed on private", laptop(fwPrivate, prompted(true, fwPrivate)), {}},
      {"the firewall off", edit(laptop(fwPublic, {}), [](NetFindings& f) { f.fwOn = fwDomain | fwPrivate; }), {}},
      {"inbound allowed by default",
       edit(laptop(fwPublic, {}), [](NetFindings& f) { f.fwDefaultBlock = fwPrivate; }),
       {}},
      {"a port rule of no program allows the port",
       laptop(fwPublic, {{"Καλβόρι", true, false, 6, "8090", fwPublic}}),
       {}},
      {"rules that do not take our connections",
       laptop(fwPrivate, prompted(true, fwPrivate) +
                             std::vector<FwRule>{
                                 {"UDP", false, true, 17, "*", all},
                                 {"other port", false, false, 6, "80,443", all},
                             }),
       {}},
      {"no LAN address at all", edit(laptop(fwPrivate, {}), [](NetFindings& f) { f.networks[0].ips.clear(); }), {}},
      // Mixtures.
      {"Cancel on public after allowing private: the block wins",
       laptop(fwPublic, prompted(true, fwPrivate) + prompted(false, fwPublic)),
       {{"blocked", "firewall"}}},
      {"a public Wi-Fi and a private cable, allowed on private",
       edit(laptop(fwPublic, prompted(true, fwPrivate)),
            [](NetFindings& f) {
              // The cable's address is in ips too, so both profiles are checked. The private rule
              // opens the cable, and only the public network is reported.
              f.networks.push_back({"Cable", fwPrivate, false, {"10.0.0.7"}});
              f.fwCurrent = fwPublic | fwPrivate;
            }),
       {{"public", "network,firewall"}}},
      {"blocked everywhere, on a public and a private network, another firewall too",
       edit(laptop(fwPublic, prompted(false, all)),
            [](NetFindings& f) {
              // Gives one entry per profile, public before private, and the product last.
              f.networks.push_back({"Cable", fwPrivate, false, {"10.0.0.7"}});
              f.products = {"Φύλακας"};
            }),
       {{"blocked", "firewall"}, {"blocked", "firewall"}, {"other", ""}}},
      {"a public network that holds no screen address is passed over",
       edit(laptop(fwPrivate, prompted(true, fwPrivate)),
            [](NetFindings& f) {
              f.networks.push_back({"VPN", fwPublic, false, {"10.8.0.2"}});
              f.fwCurrent = fwPublic | fwPrivate;
            }),
       {}},
      // Where no network is known to hold the address, the profiles in force.
      {"networks unknown: the profiles in force",
       edit(laptop(fwPublic, prompted(true, fwPrivate)),
            [](NetFindings& f) {
              // No network can be matched, so the profile comes from fwCurrent, here public.
              f.networksKnown = false;
              f.networks.clear();
            }),
       {{"public", "network,firewall"}}},
      {"a network of no known category",
       edit(laptop(fwPrivate, prompted(true, fwPrivate)),
            [](NetFindings& f) {
              // The network matches but has no usable profile, so fwCurrent (2 | 4 = 6) decides:
              // private is allowed, and public gives the problem.
              f.networks[0].profile = 0;
              f.fwCurrent = fwPrivate | fwPublic;
            }),
       {{"public", "network,firewall"}}},
  };
  for (const auto& c : cases) {
    // The second address serves the cases that add a cable; the others have no network that holds
    // it.
    std::vector<std::string> ips = {screenIp, "10.0.0.7"};
    // Holds for the case without a LAN address alone. Where the networks are unknown the list has
    // no entries, and the addresses stay.
    if (c.f.networks.size() == 1 && c.f.networks[0].ips.empty()) ips.clear();
    auto got = netProblems(c.f, ips, 8090);
    std::vector<std::string> ids, want;
    for (const auto& p : got) {
      std::string fixes;
      for (const auto& x : p.fixes) fixes += (fixes.empty() ? "" : ",") + x;
      // A problem without fixes leaves a trailing space ("shut "); the wanted side is joined in
      // the same way, so the two still match.
      ids.push_back(p.id + " " + fixes);
      // The wording itself is not compared here, only that each text exists and fits on one line.
      for (const std::string* t : {&p.line, &p.text, &p.todo}) {
        EXPECT_FALSE(t->empty()) << c.what;
        EXPECT_EQ(t->find('\n'), std::string::npos) << c.what << ": one line";
      }
    }
    for (const auto& w : c.want) want.push_back(w.id + " " + w.fixes);
    // Compares whole lists, so a missing, extra or misplaced problem fails as well.
    EXPECT_EQ(ids, want) << c.what;
  }
}

TEST(NetCheck, LinesNameTheNetworkAndWhereTheFixIs) {
  auto got = netProblems(laptop(fwPublic, prompted(true, fwPrivate)), {screenIp}, 8090);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].line,
            "Το Wi-Fi «Kafe» είναι δημόσιο δίκτυο και το τείχος προστασίας αφήνει την καλβόρι μόνο στα ιδιωτικά: τα "
            "κινητά θα μείνουν έξω. Η διόρθωση είναι στη σελίδα του προγράμματος.");
  // The rule names no program, which makes this blockedPort and puts the rule's name and the port
  // in the line.
  NetFindings cable = laptop(fwPrivate, {{"Κλειστό", false, false, 6, "8090", all}});
  // A cable instead of Wi-Fi, to get the other wording of the place.
  cable.networks[0] = {"Γραφείο", fwPrivate, false, {screenIp}};
  got = netProblems(cable, {screenIp}, 8090);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].line,
            "Ο κανόνας «Κλειστό» του τείχους προστασίας μπλοκάρει τη θύρα 8090 στο δίκτυο «Γραφείο»: τα κινητά θα "
            "μείνουν έξω.");
}

#ifndef _WIN32
// Here the system says nothing: the route answers unknown, and a fix that
// cannot be made ends as failed, with the problems read again.
TEST(NetCheck, RoutesOnASystemThatSaysNothing) {
  Request r;
  r.remote = "127.0.0.1";
  Answer w;
  // The part of the document that is the same before and after the fix.
  const std::string quiet = "{\"fixing\":false,\"known\":{\"firewall\":false,\"networks\":false,\"rules\":false},";
  getNetwork(w, r);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.type, "application/json");
  // Holds whether or not the background check has finished: a check that learns nothing stores the
  // same values as the initial ones.
  EXPECT_EQ(w.text, quiet + "\"last\":\"\",\"problems\":[]}");
  postFirewallFix(w, r);
  EXPECT_EQ(w.status, 202);
  // The first 15 characters end with the comma after true.
  EXPECT_EQ(w.text.substr(0, 15), "{\"fixing\":true,");
  // Asks up to 500 times, 10 ms apart, so a fix that does not end fails the test after some five
  // seconds instead of hanging it.
  for (int i = 0; i < 500 && w.text.find("\"last\":\"failed\"") == std::string::npos; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    getNetwork(w, r);
  }
  EXPECT_EQ(w.text, quiet + "\"last\":\"failed\",\"problems\":[]}");
  // No network is known, so the Ethernet page is asked for, and openSettings has none to open on
  // POSIX.
  postNetworkSettings(w, r);
  EXPECT_EQ(w.text, "{\"opened\":false}");
}
#endif
