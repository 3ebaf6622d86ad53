/*
 * Finds the machine's IPv4 addresses in two independent ways, a route probe and the interface
 * list, and merges them as text. lanIPs runs both and passes null for one that failed, so the
 * other still counts; lanList itself asks the system nothing.
 */
#include "lan.h"

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace asio = boost::asio;

bool probeAddr(std::string& ip) {
  asio::io_context io;
  asio::ip::udp::socket s(io);
  boost::system::error_code ec;
  s.open(asio::ip::udp::v4(), ec);
  if (ec) return false;
  s.set_option(asio::socket_base::broadcast(true), ec);
  // Connecting a datagram socket only picks the route; nothing is sent.
  s.connect({asio::ip::make_address_v4("10.255.255.255"), 1}, ec);
  if (ec) return false;
  auto local = s.local_endpoint(ec);
  if (ec || local.address().is_unspecified()) return false;
  ip = local.address().to_string();
  return true;
}

static bool ipv4Of(const std::vector<uint8_t>& ip, const uint8_t*& v4) {
  if (ip.size() == 4) {
    v4 = ip.data();
    return true;
  }
  if (ip.size() == 16 && std::all_of(ip.begin(), ip.begin() + 10, [](uint8_t b) { return b == 0; }) && ip[10] == 0xff &&
      ip[11] == 0xff) {
    v4 = ip.data() + 12;
    return true;
  }
  return false;
}

std::vector<std::string> lanList(const std::string* probe, const std::vector<IfAddr>* addrs) {
  std::vector<std::string> list;
  if (probe) list.push_back(*probe);
  if (!addrs) return list;
  for (const IfAddr& a : *addrs) {
    const uint8_t* v4;
    // ipv4Of must come before v4[0] is read: on failure it leaves v4 unset.
    if (!a.unicast || !ipv4Of(a.ip, v4) || v4[0] == 127) continue;
    std::string text =
        std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." + std::to_string(v4[3]);
    if (std::find(list.begin(), list.end(), text) != list.end()) continue;
    if (text.compare(0, 8, "169.254.") == 0) continue;
    list.push_back(std::move(text));
  }
  return list;
}

std::vector<std::string> lanIPs() {
  std::string probe;
  bool haveProbe = probeAddr(probe);
  std::vector<IfAddr> addrs;
  bool haveAddrs = interfaceAddrs(addrs);
  return lanList(haveProbe ? &probe : nullptr, haveAddrs ? &addrs : nullptr);
}
