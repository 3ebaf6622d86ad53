// Inside the connection engine: what one connection may cost, its state
// from one request to the next, and the session that serves its requests.
// engine.cpp accepts connections and watches their deadlines; session.cpp
// reads their requests and writes their answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>

// What one connection may cost the laptop. Every device on the Wi-Fi can
// reach the port, so none of these depends on the sender's good will.
constexpr uint64_t maxBody = 64ull << 20;  // larger bodies get 413
constexpr size_t maxBuffered = 64 << 10;   // per connection: header, pipelined bytes
constexpr size_t headerLimit = 32 << 10;   // larger headers get 431
// Connections another device may hold at once (browsers open 6 per host);
// further ones are closed at once. The laptop is not limited.
constexpr int perDevice = 32;
// A connection ends when no byte of a header, a body or an answer has
// moved for these times, and a kept-alive one when no request has begun
// for idleTime, well above the screens' poll interval of a second.
constexpr std::chrono::seconds headerTime{30}, bodyTime{30}, writeTime{30}, idleTime{75};
// How long a closing connection still reads what the peer sends.
constexpr std::chrono::seconds lingerTime{2};
// TCP keep-alive ends connections to devices that left the Wi-Fi without
// a word: first probe after 60 s of silence, then every 10 s, 3 probes.
constexpr int keepIdle = 60, keepInterval = 10, keepProbes = 3;
// How often each thread looks for connections past their time.
constexpr std::chrono::milliseconds sweepEvery{1000};

// The time-outs and the sweep are divided by it (30 for the tests, else 1).
extern int timeScale;

// One io_context per worker thread, each run by that thread alone: a
// connection lives on one thread from accept to close, so its coroutine
// needs no strand and the threads share no queue.
using Exec = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Exec>;
using Clock = std::chrono::steady_clock;
template <class T = void>
using Task = boost::asio::awaitable<T, Exec>;
inline constexpr boost::asio::use_awaitable_t<Exec> use;

// One connection as its thread's sweep sees it: once the deadline has
// passed the socket's operations are cancelled and the socket is closed,
// which ends whatever the session waits for.
struct Watch {
  Socket* sock = nullptr;
  Clock::time_point deadline = Clock::time_point::max();
  Watch* prev = nullptr;
  Watch* next = nullptr;
};

// What a session keeps from one request to the next. Made and ended on
// the connection's own thread: it is watched by that thread's sweep from
// the start, and gives back its device's slot at the end.
struct Conn {
  Socket sock;
  std::string remote;
  bool counted;  // holds one of its device's slots
  boost::beast::flat_buffer buf{maxBuffered};
  std::string head;
  Watch watch;

  Conn(Socket s, std::string r, bool c);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The next wait may last this long, shortened for tests.
  void waitAtMost(Clock::duration d) { watch.deadline = Clock::now() + d / timeScale; }
};

// Starts the session of one accepted connection on the socket's own
// context, and returns: it serves the requests, each through handler,
// until the peer ends it, a time-out or an error ends it, or a request is
// refused (answered, then closed gently). remote is the peer's host;
// counted, whether the connection holds one of its device's slots.
void startSession(Socket sock, std::string remote, bool counted);
