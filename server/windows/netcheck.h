// Why other devices may not reach the server, from what the system says of
// its networks and its firewall (platform.h's netFindings): the problems in
// the host's words, and the routes of the operator page's connection panel
// (the operator's alone; the route table tests that).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "request.h"

struct NetProblem {
  std::string id;                  // public, blocked, blockedPort, norule, shut, other
  std::vector<std::string> fixes;  // the panel's buttons: "network", "firewall"
  std::string line;                // the console's line
  std::string text;                // the panel's finding
  std::string todo;                // and what the host does about it
};

// Whether a rule's local ports take port: "*" or empty, else a list of
// numbers and ranges ("80,8000-8100"); the firewall's keywords take none.
bool portsTake(std::string_view list, int64_t port);

// The problems found for the networks that hold one of ips (the screen
// addresses' hosts), or for the profiles in force when none is known to:
// per profile (public, private, domain) at most one, then another program
// that took over the firewall. None when all is well, and none where the
// system did not say (unknown is never a problem, nor all well).
std::vector<NetProblem> netProblems(const NetFindings& f, const std::vector<std::string>& ips, int64_t port);

// Reads the system now (it may take a while) and keeps the result for the
// routes; the problems found.
std::vector<NetProblem> netCheck();

// GET /network: {"fixing","known":{"firewall","networks","rules"},"last",
// "problems":[{"fixes","id","line","text","todo"}]} of the latest check,
// read again in the background when it is older than 2 s.
void getNetwork(Answer& w, Request& r);
// POST /network/firewall: runs the firewall fix through the elevation
// prompt in the background, one at a time; 202 with GET /network's
// document ("fixing" true until the fix ends, then "last": done,
// cancelled or failed, and the problems read again).
void postFirewallFix(Answer& w, Request& r);
// POST /network/settings: opens the system's settings page of the network;
// {"opened":true|false}.
void postNetworkSettings(Answer& w, Request& r);
