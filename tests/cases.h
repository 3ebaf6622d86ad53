// Cases that a unit test and an end-to-end test both run: once through
// the function, once through the running server.
#pragma once

#include <string>

// Port arguments. "#" stands for a port number of the test's choosing;
// port is the port the argument gives, or empty where it is no decimal
// integer (or one beyond 64 bits: tooLarge) and the default stays.
struct PortArgCase {
  const char* arg;
  const char* port;
  bool tooLarge = false;
};
// clang-format off
inline const PortArgCase portArgCases[] = {
    {"#", "#"},     {"+#", "#"},    {"00#", "#"},    {"abc", ""},  {"#x", ""},
    {" #", ""},     {"80.5", ""},   {"0x1F9A", ""},  {"8_091", ""}, {"", ""},
    {"99999999999999999999", "", true}, {"70000", "70000"},            {"-1", "-1"},
};
// clang-format on

inline std::string withPort(const char* text, const std::string& port) {
  std::string out;
  for (const char* c = text; *c; c++) out += *c == '#' ? port : std::string(1, *c);
  return out;
}

// Backup reasons as the operator page sends them, and what of each goes
// into the file name.
struct ReasonCase {
  const char* why;
  const char* clean;
};
inline const ReasonCase reasonCases[] = {
    {"", ""},
    {"auto", "auto"},
    {"Game Over!", "amever"},
    {"end of game", "endofgame"},
    {"end-of-the-evening-game", "end-of-the-eveni"},
    {"ABC123", ""},
    {"παιχνίδι", ""},
    {"a_b\nc", "abc"},
    {"--x--", "--x--"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop"},
};
