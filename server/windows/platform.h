// What differs between operating systems, behind one small interface.
// platform_posix.cpp and platform_win.cpp implement it; all else is shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Called first thing in main: console modes, resource limits.
void platformInit();

// Writes UTF-8 text to standard output: as Unicode on a console window,
// as the bytes themselves when output is redirected. Errors are ignored.
void consoleWrite(const std::string& utf8);

// Reads one byte of standard input; -1 at the end of input or on error.
int consoleReadChar();

// Full path of the running executable; false when it cannot be had.
bool exePath(std::filesystem::path& out);

// The user's home folder (USERPROFILE on Windows, HOME elsewhere);
// false when unset or empty.
bool homeDir(std::filesystem::path& out);

// Opens the URL in the default browser. Does not wait, reports nothing.
void openBrowser(const std::string& url);

// Reads a regular file whole. False when it cannot be opened or read.
bool readFile(const std::filesystem::path& p, std::string& out);

// Size in bytes and last modification time in whole milliseconds since
// 1970-01-01 UTC of a path (links followed); false when it has no status.
bool fileStatus(const std::filesystem::path& p, uint64_t& size, int64_t& mtimeMs);

// Writes a file whole and flushes it to the disk before returning.
bool writeFileSynced(const std::filesystem::path& p, const std::string& data, std::string& err);

// Renames from over to, replacing an existing file atomically.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& err);

// Local wall-clock time broken down; false if the clock cannot be read.
struct LocalTime {
  int year, month, day, hour, minute, second;
};
bool localNow(LocalTime& t);

// One interface address as the system reports it: 4 or 16 bytes, and
// whether it is a unicast address that comes with a network mask.
struct IfAddr {
  std::vector<uint8_t> ip;
  bool unicast = false;
};
bool interfaceAddrs(std::vector<IfAddr>& out);

// Turns on TCP keep-alive on a connected socket (its native handle): the
// first probe after idleSeconds without traffic, then one every
// intervalSeconds, the connection ended after probes unanswered ones
// (where the system lets the count be set). False when it cannot be on.
bool tcpKeepAlive(uint64_t sock, int idleSeconds, int intervalSeconds, int probes);

// Conversions between paths and UTF-8 text; on Windows paths are wide.
inline std::string pathText(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}
inline std::filesystem::path textPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// How many CPUs this process may run on (its affinity mask, which a
// launcher may have narrowed); 0 when the system does not say.
unsigned cpuCount();

// Sets the title of the console window the program runs in; nothing when
// it has none.
void consoleTitle(const std::string& utf8);

// Asks the system not to sleep while the process runs (the display may
// still turn off), so that a break in the game does not drop the screens.
// The request ends with the process.
void keepAwake();

// What the system says of its networks and its firewall, for telling why
// other devices cannot reach the server. Each part is known or not: a call
// that fails, or a system without it, leaves its part unknown.
// Firewall profiles are bits, the firewall's own values.
constexpr int fwDomain = 1, fwPrivate = 2, fwPublic = 4;
struct NetNetwork {
  std::string name;
  int profile = 0;  // one of the bits above, 0 when the system does not say
  bool wifi = false;
  std::vector<std::string> ips;  // its IPv4 addresses, dotted
};
// An enabled inbound rule that names this program, or no program at all.
struct FwRule {
  std::string name;
  bool allow = false;
  bool program = false;  // names this program
  int protocol = 0;      // IANA number; 256 any
  std::string ports;     // local ports as the rule lists them: "*", "80,8000-8100"
  int profiles = 0;
};
struct NetFindings {
  bool networksKnown = false;
  std::vector<NetNetwork> networks;  // the connected ones
  bool firewallKnown = false;
  int fwOn = 0;            // profiles whose firewall is on
  int fwShut = 0;          // profiles that refuse every inbound connection, allowed programs too
  int fwDefaultBlock = 0;  // profiles whose inbound default is to block
  int fwCurrent = 0;       // the profiles in force
  bool rulesKnown = false;
  std::vector<FwRule> rules;
  bool productsKnown = false;
  std::vector<std::string> products;  // other programs that took over the firewall
};
// Reads them afresh; blocks for as long as the system takes.
NetFindings netFindings();

// In the copy started elevated (on Windows, by allowFirewallArg): allows
// this program's inbound TCP on private and public networks in the
// firewall, and turns off the inbound block rules that name it. False when
// that cannot be done.
bool allowInFirewall();
// The argument that starts a copy for allowInFirewall alone.
constexpr const char* allowFirewallArg = "--allow-firewall";
// Starts this program again with allowFirewallArg through the system's
// elevation prompt and waits for it to end.
enum class Elevated { done, cancelled, failed };
Elevated runElevatedFix();

// Opens one of the system's own settings pages (an ms-settings: address);
// false when there is none to open.
bool openSettings(const std::string& uri);
