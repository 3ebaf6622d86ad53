// Which IPv4 addresses other devices on the local network can reach us at.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

// The source IPv4 address the system would use towards 10.255.255.255,
// in dotted-decimal text; false when there is no route or no address.
bool probeAddr(std::string& ip);

// The probe's address first (untested), then each unicast IPv4 interface
// address that is neither loopback nor 169.254.*, without repeats.
std::vector<std::string> lanList(const std::string* probe, const std::vector<IfAddr>* addrs);

// The list for this machine, asked afresh at every call.
std::vector<std::string> lanIPs();
