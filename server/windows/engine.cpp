#include "engine.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <unordered_map>
#include <vector>

#include "platform.h"
#include "request.h"
#include "session.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

int timeScale = 1;

// ---------------------------------------------------------------- the workers and the devices

namespace {

using Acceptor = asio::basic_socket_acceptor<tcp, Exec>;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Exec>;

std::vector<std::unique_ptr<asio::io_context>> contexts;
#ifdef _WIN32
constexpr int oneThread = 1;
#else
// Where each thread accepts its own connections (see serve), a context is
// only ever used by its thread, and Asio may leave out every lock it
// would take.
constexpr int oneThread = BOOST_ASIO_CONCURRENCY_HINT_UNSAFE;
#endif

Acceptor* acceptor;

// Open connections per other device, by remote host.
std::mutex devicesMu;
std::unordered_map<std::string, int> devices;

bool takeSlot(const std::string& host) {
  std::lock_guard lock(devicesMu);
  int& n = devices[host];
  if (n >= perDevice) return false;
  n++;
  return true;
}

void giveSlot(const std::string& host) {
  std::lock_guard lock(devicesMu);
  auto it = devices.find(host);
  if (it != devices.end() && --it->second <= 0) devices.erase(it);
}

// Each thread's connections, newest first, and whether its sweep runs.
thread_local Watch* watched;
thread_local bool sweeping;

// Connections open on each worker that accepts its own (the count of the
// worker whose thread this is, null elsewhere), and how many workers accept.
std::unique_ptr<std::atomic<int>[]> openOn;
size_t accepting = 0;
thread_local std::atomic<int>* openHere;

// Whether a worker holding mine open connections holds more than its share.
bool overShare(int mine) {
  int all = 0;
  for (size_t i = 0; i < contexts.size(); i++) all += openOn[i].load(std::memory_order_relaxed);
  return size_t(mine) * accepting > size_t(all) + accepting - 1;
}

Task<> sweep() {
  Timer timer(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  while (watched) {
    timer.expires_after(sweepEvery / timeScale);
    co_await timer.async_wait(asio::redirect_error(use, ec));
    auto now = Clock::now();
    for (Watch* w = watched; w; w = w->next)
      if (w->deadline <= now && w->sock->is_open()) {
        // Under Wine a close leaves a pending overlapped send queued and the
        // connection open until the peer reads again, which a stalled
        // reader never does; cancelled first, the close ends it.
        w->sock->cancel(ec);
        w->sock->close(ec);
      }
  }
  sweeping = false;
}

}  // namespace

// ---------------------------------------------------------------- a connection's life

Conn::Conn(Socket s, std::string r, bool c) : sock(std::move(s)), remote(std::move(r)), counted(c) {
  if (openHere) openHere->fetch_add(1, std::memory_order_relaxed);
  watch.sock = &sock;
  watch.next = watched;
  if (watched) watched->prev = &watch;
  watched = &watch;
  if (!sweeping) {
    sweeping = true;
    asio::co_spawn(sock.get_executor(), sweep(), asio::detached);
  }
}

Conn::~Conn() {
  if (watch.prev)
    watch.prev->next = watch.next;
  else
    watched = watch.next;
  if (watch.next) watch.next->prev = watch.prev;
  if (counted) giveSlot(remote);
  if (openHere) openHere->fetch_sub(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- the listener

namespace {

// The peer's host as the routes see it (Request::remote).
std::string remoteHostOf(const tcp::endpoint& ep) {
  auto a = ep.address();
  std::string text;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    text = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  } else if (a.is_v6()) {
    text = '[';
    text += a.to_string();
    text += ']';
  } else {
    text = a.to_string();
  }
  text += ':';
  text += std::to_string(ep.port());
  return splitHost(text);
}

// Accepts connections on a and serves each on the context that ctx(n)
// names for the n-th connection.
template <class Pick>
Task<> acceptLoop(Acceptor& a, Pick ctx) {
  Timer pauseTimer(a.get_executor());
  size_t next = 0;
  for (;;) {
    boost::system::error_code ec;
    // Connections that arrive together would go mostly to whichever worker
    // is awake and quickest: one that holds more than its share of the open
    // connections leaves the next ones to the others for a moment, once
    // for each connection it accepts (an idle server stays idle).
    if (openHere && overShare(openHere->load(std::memory_order_relaxed))) {
      pauseTimer.expires_after(std::chrono::milliseconds(1));
      co_await pauseTimer.async_wait(asio::redirect_error(use, ec));
    }
    tcp::endpoint peer;
    Socket sock = co_await a.async_accept(ctx(next++), peer, asio::redirect_error(use, ec));
    if (ec) {
      // Out of descriptors and the like: do not spin on the failure.
      pauseTimer.expires_after(std::chrono::milliseconds(100));
      co_await pauseTimer.async_wait(asio::redirect_error(use, ec));
      continue;
    }
    std::string remote = remoteHostOf(peer);
    bool counted = !isOperator(remote);
    if (counted && !takeSlot(remote)) {
      sock.close(ec);
      continue;
    }
    startSession(std::move(sock), std::move(remote), counted);
  }
}

// One worker per CPU that the process may run on: a server pinned to two
// cores with a worker for every core of the machine only trades places.
unsigned workerCount() {
  unsigned n = cpuCount();
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::max(1u, n);
}

}  // namespace

void shortTimeouts() { timeScale = 30; }

bool openListener() {
  if (port < 0 || port > 65535) return false;
  for (unsigned i = 0; i < workerCount(); i++) contexts.push_back(std::make_unique<asio::io_context>(oneThread));
  acceptor = new Acceptor(*contexts[0]);
  boost::system::error_code ec;
  bool v6 = false;
  acceptor->open(tcp::v6(), ec);
  if (!ec) {
    acceptor->set_option(asio::ip::v6_only(false), ec);
    if (ec)
      acceptor->close(ec);
    else
      v6 = true;
  }
  if (!v6) {
    acceptor->open(tcp::v4(), ec);
    if (ec) return false;
  }
#ifdef _WIN32
  // Nobody else may bind this port while we hold it.
  BOOL on = TRUE;
  setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
#else
  // Lets a restart bind at once; a port in use still fails to bind.
  acceptor->set_option(asio::socket_base::reuse_address(true), ec);
#endif
  auto any = v6 ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::address(asio::ip::address_v4::any());
  acceptor->bind(tcp::endpoint(any, uint16_t(port)), ec);
  if (ec) return false;
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  if (port == 0) port = acceptor->local_endpoint(ec).port();
  return !ec;
}

void serve() {
#ifndef _WIN32
  // Each thread accepts for itself on a copy of the listening socket, so
  // that a connection never changes threads and no thread's context is
  // touched by another: their locks are left out (see oneThread).
  // A thread whose copy cannot be made serves no connections; the others do.
  boost::system::error_code ec;
  const tcp protocol = acceptor->local_endpoint(ec).protocol();
  for (size_t i = 0; i < contexts.size(); i++) {
    Acceptor* a = acceptor;
    if (i > 0) {
      int fd = ::dup(acceptor->native_handle());
      if (fd < 0) continue;
      a = new Acceptor(*contexts[i]);
      a->assign(protocol, fd, ec);
      if (ec) {
        ::close(fd);
        delete a;
        continue;
      }
    }
    asio::co_spawn(a->get_executor(), acceptLoop(*a, [i](size_t) -> asio::io_context& { return *contexts[i]; }),
                   asio::detached);
    accepting++;
  }
  openOn = std::make_unique<std::atomic<int>[]>(contexts.size());
#else
  asio::co_spawn(acceptor->get_executor(),
                 acceptLoop(*acceptor, [](size_t n) -> asio::io_context& { return *contexts[n % contexts.size()]; }),
                 asio::detached);
#endif
  // Each thread counts its own connections where it accepts them itself.
  auto counts = [](size_t i) {
    if (openOn) openHere = &openOn[i];
  };
  std::vector<std::thread> workers;
  for (size_t i = 1; i < contexts.size(); i++)
    workers.emplace_back([i, counts] {
      counts(i);
      auto idle = asio::make_work_guard(*contexts[i]);
      contexts[i]->run();
    });
  counts(0);
  contexts[0]->run();
  for (auto& t : workers) t.join();
}
