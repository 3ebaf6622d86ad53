// Which IPv4 addresses other devices on the local network can reach us at.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

// The probe's address first (untested), then each unicast IPv4 interface
// address that is neither loopback nor 169.254.*, without repeats.
std::vector<std::string> lanList(const std::string* probe, const std::vector<IfAddr>* addrs);

// The list for this machine, asked afresh at every call.
std::vector<std::string> lanIPs();
