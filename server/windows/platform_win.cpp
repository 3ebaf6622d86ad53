#include "platform.h"

// Winsock's headers come before windows.h, which would pull in the old ones.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <mstcpip.h>
#include <windows.h>

#include <netfw.h>
#include <netlistmgr.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <functional>
#include <map>
#include <thread>

// Text of a system error in UTF-8, with its number: the system words it
// in the user's language, which the ANSI calls would garble.
static std::string winError(DWORD code) {
  wchar_t* msg = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text;
  if (n > 0) {
    while (n > 0 && (msg[n - 1] == L'\r' || msg[n - 1] == L'\n' || msg[n - 1] == L' ' || msg[n - 1] == L'.')) n--;
    int len = WideCharToMultiByte(CP_UTF8, 0, msg, int(n), nullptr, 0, nullptr, nullptr);
    text.resize(size_t(len));
    WideCharToMultiByte(CP_UTF8, 0, msg, int(n), text.data(), len, nullptr, nullptr);
  }
  if (msg) LocalFree(msg);
  return (text.empty() ? "error" : text) + " (" + std::to_string(code) + ")";
}

static std::string failed(const char* call, const std::filesystem::path& p, DWORD code) {
  return std::string(call) + "(" + pathText(p) + "): " + winError(code);
}

// Asio starts Winsock for the server, but the address probe also runs on
// its own (in the tests), so it takes a reference of its own once.
static bool winsockReady() {
  static const bool ready = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ready;
}

void platformInit() {
  // The C runtime would put a CR before every LF of redirected output.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  winsockReady();
}

void consoleWrite(const std::string& utf8) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || utf8.empty()) return;
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 whatever its code page is.
    int len = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (len <= 0) return;
    std::wstring w(size_t(len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), len);
    const wchar_t* p = w.data();
    DWORD left = DWORD(w.size());
    while (left > 0) {
      DWORD done = 0;
      if (!WriteConsoleW(h, p, left, &done, nullptr) || done == 0) return;
      p += done;
      left -= done;
    }
    return;
  }
  const char* p = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    DWORD done = 0;
    DWORD chunk = left > (1u << 30) ? (1u << 30) : DWORD(left);
    if (!WriteFile(h, p, chunk, &done, nullptr) || done == 0) return;
    p += done;
    left -= done;
  }
}

int consoleReadChar() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return -1;
  unsigned char c;
  DWORD got = 0;
  // A closed pipe fails with ERROR_BROKEN_PIPE, the end of a file reads
  // nothing: both are the end of input.
  if (!ReadFile(h, &c, 1, &got, nullptr) || got != 1) return -1;
  return c;
}

bool exePath(std::filesystem::path& out) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return false;
    // A full buffer means the name was cut short.
    if (n < buf.size()) {
      buf.resize(n);
      out = std::filesystem::path(buf);
      return true;
    }
    if (buf.size() >= 65536) return false;
    buf.resize(buf.size() * 2);
  }
}

bool homeDir(std::filesystem::path& out) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetEnvironmentVariableW(L"USERPROFILE", buf.data(), DWORD(buf.size()));
    if (n == 0) return false;  // unset, or set to nothing
    if (n < buf.size()) {
      buf.resize(n);
      out = std::filesystem::path(buf);
      return true;
    }
    buf.resize(n);  // n is then the size needed, with its terminator
  }
}

void openBrowser(const std::string& url) {
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring app = std::wstring(sys, n) + L"\\rundll32.exe";
  int len = MultiByteToWideChar(CP_UTF8, 0, url.data(), int(url.size()), nullptr, 0);
  std::wstring wurl(size_t(len > 0 ? len : 0), L'\0');
  if (len > 0) MultiByteToWideChar(CP_UTF8, 0, url.data(), int(url.size()), wurl.data(), len);
  // The handler takes the rest of the line as it is, so the URL is not
  // quoted; CreateProcessW may write into the line, hence a copy.
  std::wstring line = L"rundll32 url.dll,FileProtocolHandler " + wurl;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

bool fileStatus(const std::filesystem::path& p, uint64_t& size, int64_t& mtimeMs) {
  // The file's own time stamp: the C runtime's view of it stops at seconds.
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return false;
  size = (uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  // FILETIME counts 100-nanosecond steps since 1601-01-01 UTC.
  int64_t ticks = int64_t((uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime);
  int64_t sinceEpoch = ticks - 116444736000000000LL;
  mtimeMs = sinceEpoch >= 0 ? sinceEpoch / 10000 : -((-sinceEpoch + 9999) / 10000);
  return true;
}

bool readFile(const std::filesystem::path& p, std::string& out) {
  // Sharing everything lets a backup be renamed over a file that a page
  // is reading at that moment.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return false;
  }
  out.clear();
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(size_t(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      CloseHandle(h);
      return false;
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  CloseHandle(h);
  return true;
}

bool writeFileSynced(const std::filesystem::path& p, const std::string& data, std::string& err) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = failed("CreateFileW", p, GetLastError());
    return false;
  }
  const char* q = data.data();
  size_t left = data.size();
  while (left > 0) {
    DWORD done = 0;
    DWORD chunk = left > (1u << 30) ? (1u << 30) : DWORD(left);
    if (!WriteFile(h, q, chunk, &done, nullptr) || done == 0) {
      err = failed("WriteFile", p, done == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError());
      CloseHandle(h);
      return false;
    }
    q += done;
    left -= done;
  }
  if (!FlushFileBuffers(h)) {
    err = failed("FlushFileBuffers", p, GetLastError());
    CloseHandle(h);
    return false;
  }
  if (!CloseHandle(h)) {
    err = failed("CloseHandle", p, GetLastError());
    return false;
  }
  return true;
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& err) {
  // Virus scanners and the search indexer open a fresh file for a moment,
  // which makes the rename fail: it is tried again for about a second.
  for (int attempt = 0;; attempt++) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DWORD code = GetLastError();
    bool passing = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!passing || attempt == 20) {
      err = failed("MoveFileExW", to, code);
      return false;
    }
    Sleep(50);
  }
}

bool localNow(LocalTime& t) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  t = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  return true;
}

static void addAddr(const SOCKET_ADDRESS& sa, bool unicast, std::vector<IfAddr>& out) {
  if (!sa.lpSockaddr) return;
  IfAddr e;
  if (sa.lpSockaddr->sa_family == AF_INET) {
    auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa.lpSockaddr)->sin_addr);
    e.ip.assign(b, b + 4);
  } else if (sa.lpSockaddr->sa_family == AF_INET6) {
    auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa.lpSockaddr)->sin6_addr);
    e.ip.assign(b, b + 16);
  } else {
    return;
  }
  e.unicast = unicast;
  out.push_back(std::move(e));
}

bool interfaceAddrs(std::vector<IfAddr>& out) {
  const ULONG flags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  std::vector<unsigned char> buf;
  ULONG size = 16384;
  ULONG rc;
  // The list can grow between the call that sizes it and the next one.
  for (int attempt = 0; attempt < 4; attempt++) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc != ERROR_BUFFER_OVERFLOW) break;
  }
  if (rc == ERROR_NO_DATA) return true;  // no adapter at all
  if (rc != NO_ERROR) return false;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    // Unicast addresses come with their prefix length, which is their mask.
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) addAddr(u->Address, true, out);
    for (auto* any = a->FirstAnycastAddress; any; any = any->Next) addAddr(any->Address, false, out);
  }
  return true;
}

unsigned cpuCount() {
  // The mask covers the process's processor group; a process whose threads
  // span several groups gets an empty one, and so the caller's fallback.
  DWORD_PTR mine = 0, all = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all)) return 0;
  unsigned n = 0;
  for (; mine; mine &= mine - 1) n++;
  return n;
}

void consoleTitle(const std::string& utf8) {
  int len = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(size_t(len > 0 ? len : 0), L'\0');
  if (len > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), len);
  SetConsoleTitleW(w.c_str());
}

void keepAwake() {
  // Once, with ES_CONTINUOUS: the request holds until the process ends.
  SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

bool tcpKeepAlive(uint64_t sock, int idleSeconds, int intervalSeconds, int probes) {
  SOCKET s = SOCKET(sock);
  BOOL on = TRUE;
  if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) != 0) return false;
  tcp_keepalive vals{1, ULONG(idleSeconds) * 1000, ULONG(intervalSeconds) * 1000};
  DWORD got = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &got, nullptr, nullptr);
  // The probe count can be set from Windows 10 1703 on; before that the
  // system's own count holds. MinGW's headers lack the option's number.
  constexpr int keepCount = 16;  // TCP_KEEPCNT
  DWORD n = DWORD(probes);
  setsockopt(s, IPPROTO_TCP, keepCount, reinterpret_cast<const char*>(&n), sizeof n);
  return true;
}

// ---------------------------------------------------------------- networks and the firewall

namespace {

// One reference to a COM object, released at the end of its scope.
template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  void** out() { return reinterpret_cast<void**>(&p); }
  T** put() { return &p; }
};

struct Bstr {
  BSTR s = nullptr;
  Bstr() = default;
  explicit Bstr(const std::wstring& w) : s(SysAllocStringLen(w.data(), UINT(w.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s); }
  std::wstring text() const { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }
};

}  // namespace

// The classes by their documented identifiers.
static const CLSID networkListClass = {0xdcb00c01, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};
static const CLSID fwPolicyClass = {0xe2b3c97f, 0x6ae1, 0x41ac, {0x81, 0x7a, 0xf6, 0xf9, 0x21, 0x66, 0xd7, 0xdd}};
static const CLSID fwRuleClass = {0x2c5bc43e, 0x3369, 0x4c33, {0xab, 0x0c, 0xbe, 0x94, 0x69, 0x67, 0x7a, 0xf4}};
static const CLSID fwProductsClass = {0xcc19079b, 0x8272, 0x4d73, {0xbb, 0x70, 0xcd, 0xb5, 0x33, 0x52, 0x7b, 0x61}};

static std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), len, nullptr, nullptr);
  return out;
}

// Runs work on a thread of its own in a COM apartment of its own, so that
// whatever the calling thread has set up (or not) plays no part.
static void inApartment(DWORD model, const std::function<void()>& work) {
  std::thread([&] {
    HRESULT hr = CoInitializeEx(nullptr, model);
    if (FAILED(hr)) return;
    work();
    CoUninitialize();
  }).join();
}

// A rule names a program by a path that may hold environment variables
// (%ProgramFiles%\...) and any letter case.
static bool samePath(const std::wstring& rulePath, const std::wstring& exe) {
  wchar_t buf[4096];
  DWORD n = ExpandEnvironmentStringsW(rulePath.c_str(), buf, DWORD(std::size(buf)));
  std::wstring expanded = n > 0 && n <= std::size(buf) ? std::wstring(buf, n - 1) : rulePath;
  return CompareStringOrdinal(expanded.c_str(), int(expanded.size()), exe.c_str(), int(exe.size()), TRUE) == CSTR_EQUAL;
}

static std::wstring exeWide() {
  std::filesystem::path p;
  return exePath(p) ? p.wstring() : std::wstring();
}

// Adapters by their GUID text, "{...}", with their IPv4 addresses.
struct Adapter {
  std::vector<std::string> ips;
  bool wifi = false;
};
static std::map<std::string, Adapter> adaptersByGuid() {
  std::map<std::string, Adapter> out;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<unsigned char> buf;
  ULONG size = 16384, rc = 0;
  for (int attempt = 0; attempt < 4; attempt++) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc != ERROR_BUFFER_OVERFLOW) break;
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    Adapter& ad = out[a->AdapterName ? a->AdapterName : ""];
    ad.wifi = a->IfType == IF_TYPE_IEEE80211;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      const auto* b =
          reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr);
      ad.ips.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                       std::to_string(b[3]));
    }
  }
  return out;
}

static std::string guidText(const GUID& g) {
  wchar_t w[64];
  int n = StringFromGUID2(g, w, int(std::size(w)));
  return n > 1 ? utf8(std::wstring(w, size_t(n - 1))) : std::string();
}

static bool readNetworks(std::vector<NetNetwork>& out) {
  Com<INetworkListManager> list;
  if (FAILED(CoCreateInstance(networkListClass, nullptr, CLSCTX_ALL, __uuidof(INetworkListManager), list.out())) ||
      !list.p)
    return false;
  Com<IEnumNetworks> nets;
  if (FAILED(list->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, nets.put())) || !nets.p) return false;
  auto adapters = adaptersByGuid();
  for (;;) {
    Com<INetwork> net;
    ULONG got = 0;
    HRESULT hr = nets->Next(1, net.put(), &got);
    if (FAILED(hr)) return false;
    if (hr != S_OK || got != 1 || !net.p) break;
    NetNetwork n;
    Bstr name;
    if (SUCCEEDED(net->GetName(&name.s))) n.name = utf8(name.text());
    NLM_NETWORK_CATEGORY category;
    if (SUCCEEDED(net->GetCategory(&category))) {
      if (category == NLM_NETWORK_CATEGORY_PUBLIC) n.profile = fwPublic;
      if (category == NLM_NETWORK_CATEGORY_PRIVATE) n.profile = fwPrivate;
      if (category == NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED) n.profile = fwDomain;
    }
    Com<IEnumNetworkConnections> conns;
    if (SUCCEEDED(net->GetNetworkConnections(conns.put())) && conns.p)
      for (;;) {
        Com<INetworkConnection> c;
        ULONG one = 0;
        if (conns->Next(1, c.put(), &one) != S_OK || one != 1 || !c.p) break;
        GUID id;
        if (FAILED(c->GetAdapterId(&id))) continue;
        auto it = adapters.find(guidText(id));
        if (it == adapters.end()) continue;
        n.wifi = n.wifi || it->second.wifi;
        n.ips.insert(n.ips.end(), it->second.ips.begin(), it->second.ips.end());
      }
    out.push_back(std::move(n));
  }
  return true;
}

static bool readFirewallState(INetFwPolicy2* policy, NetFindings& f) {
  long current = 0;
  if (FAILED(policy->get_CurrentProfileTypes(&current))) return false;
  f.fwCurrent = int(current) & (fwDomain | fwPrivate | fwPublic);
  for (int p : {fwDomain, fwPrivate, fwPublic}) {
    auto type = NET_FW_PROFILE_TYPE2(p);
    VARIANT_BOOL on = VARIANT_FALSE, shut = VARIANT_FALSE;
    NET_FW_ACTION inbound = NET_FW_ACTION_BLOCK;
    if (FAILED(policy->get_FirewallEnabled(type, &on)) || FAILED(policy->get_BlockAllInboundTraffic(type, &shut)) ||
        FAILED(policy->get_DefaultInboundAction(type, &inbound)))
      return false;
    if (on != VARIANT_FALSE) f.fwOn |= p;
    if (shut != VARIANT_FALSE) f.fwShut |= p;
    if (inbound == NET_FW_ACTION_BLOCK) f.fwDefaultBlock |= p;
  }
  return true;
}

// Calls each enabled inbound rule; false when the rules cannot be walked.
static bool eachInboundRule(INetFwPolicy2* policy, const std::function<void(INetFwRule*)>& each) {
  Com<INetFwRules> rules;
  if (FAILED(policy->get_Rules(rules.put())) || !rules.p) return false;
  Com<IUnknown> unknown;
  if (FAILED(rules->get__NewEnum(unknown.put())) || !unknown.p) return false;
  Com<IEnumVARIANT> walk;
  if (FAILED(unknown->QueryInterface(__uuidof(IEnumVARIANT), walk.out())) || !walk.p) return false;
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    ULONG got = 0;
    HRESULT hr = walk->Next(1, &v, &got);
    if (FAILED(hr)) return false;
    if (hr != S_OK || got != 1) break;
    Com<INetFwRule> rule;
    if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(__uuidof(INetFwRule), rule.out());
    VariantClear(&v);
    if (!rule.p) continue;
    NET_FW_RULE_DIRECTION dir = NET_FW_RULE_DIR_OUT;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    if (FAILED(rule->get_Direction(&dir)) || FAILED(rule->get_Enabled(&enabled))) continue;
    if (dir == NET_FW_RULE_DIR_IN && enabled != VARIANT_FALSE) each(rule.p);
  }
  return true;
}

static bool readRules(INetFwPolicy2* policy, const std::wstring& exe, std::vector<FwRule>& out) {
  return eachInboundRule(policy, [&](INetFwRule* rule) {
    Bstr app, service, name, ports;
    if (FAILED(rule->get_ApplicationName(&app.s))) return;
    FwRule r;
    r.program = !app.text().empty();
    if (r.program && !samePath(app.text(), exe)) return;
    // A rule for one service applies to that service's process alone.
    if (SUCCEEDED(rule->get_ServiceName(&service.s)) && !service.text().empty() && service.text() != L"*") return;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    long protocol = 0, profiles = 0;
    if (FAILED(rule->get_Action(&action)) || FAILED(rule->get_Protocol(&protocol)) ||
        FAILED(rule->get_Profiles(&profiles)))
      return;
    rule->get_Name(&name.s);
    rule->get_LocalPorts(&ports.s);
    r.name = utf8(name.text());
    r.allow = action == NET_FW_ACTION_ALLOW;
    r.protocol = int(protocol);
    r.ports = utf8(ports.text());
    r.profiles = int(profiles);
    out.push_back(std::move(r));
  });
}

// The names of the other programs that have taken over the firewall: those
// registered for its rules' firewall category. MinGW's headers lack the
// category's number, NET_FW_RULE_CATEGORY_FIREWALL.
constexpr long firewallCategory = 2;
static bool readProducts(std::vector<std::string>& out) {
  Com<INetFwProducts> products;
  if (FAILED(CoCreateInstance(fwProductsClass, nullptr, CLSCTX_ALL, __uuidof(INetFwProducts), products.out())) ||
      !products.p)
    return false;
  long count = 0;
  if (FAILED(products->get_Count(&count))) return false;
  for (long i = 0; i < count; i++) {
    Com<INetFwProduct> product;
    if (FAILED(products->Item(i, product.put())) || !product.p) return false;
    VARIANT categories;
    VariantInit(&categories);
    bool firewall = false;
    if (SUCCEEDED(product->get_RuleCategories(&categories)) && (categories.vt & VT_ARRAY) && categories.parray) {
      SAFEARRAY* a = categories.parray;
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(a, 1, &lo);
      SafeArrayGetUBound(a, 1, &hi);
      for (LONG k = lo; k <= hi; k++) {
        VARIANT item;
        VariantInit(&item);
        if ((categories.vt & VT_TYPEMASK) == VT_VARIANT && SUCCEEDED(SafeArrayGetElement(a, &k, &item))) {
          VARIANT asInt;
          VariantInit(&asInt);
          if (SUCCEEDED(VariantChangeType(&asInt, &item, 0, VT_I4)) && asInt.lVal == firewallCategory) firewall = true;
          VariantClear(&asInt);
        }
        VariantClear(&item);
      }
    }
    VariantClear(&categories);
    Bstr name;
    if (firewall && SUCCEEDED(product->get_DisplayName(&name.s))) out.push_back(utf8(name.text()));
  }
  return true;
}

NetFindings netFindings() {
  NetFindings f;
  std::wstring exe = exeWide();
  inApartment(COINIT_MULTITHREADED, [&] {
    f.networksKnown = readNetworks(f.networks);
    if (!f.networksKnown) f.networks.clear();
    Com<INetFwPolicy2> policy;
    if (SUCCEEDED(CoCreateInstance(fwPolicyClass, nullptr, CLSCTX_ALL, __uuidof(INetFwPolicy2), policy.out())) &&
        policy.p) {
      f.firewallKnown = readFirewallState(policy.p, f);
      if (!f.firewallKnown) f.fwOn = f.fwShut = f.fwDefaultBlock = f.fwCurrent = 0;
      f.rulesKnown = f.firewallKnown && !exe.empty() && readRules(policy.p, exe, f.rules);
      if (!f.rulesKnown) f.rules.clear();
    }
    f.productsKnown = readProducts(f.products);
    if (!f.productsKnown) f.products.clear();
  });
  return f;
}

// The rule that the fix adds, found again by its name and program.
static const wchar_t* const fixRuleName = L"Καλβόρι · οθόνες στο δίκτυο";

bool allowInFirewall() {
  std::wstring exe = exeWide();
  if (exe.empty()) return false;
  bool ok = false;
  inApartment(COINIT_MULTITHREADED, [&] {
    Com<INetFwPolicy2> policy;
    if (FAILED(CoCreateInstance(fwPolicyClass, nullptr, CLSCTX_ALL, __uuidof(INetFwPolicy2), policy.out())) ||
        !policy.p)
      return;
    // The block rules that name this program (those that a refused prompt
    // leaves behind) are turned off, not deleted: the host can see them.
    bool walked = eachInboundRule(policy.p, [&](INetFwRule* rule) {
      Bstr app;
      NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
      if (FAILED(rule->get_ApplicationName(&app.s)) || FAILED(rule->get_Action(&action))) return;
      if (action == NET_FW_ACTION_BLOCK && !app.text().empty() && samePath(app.text(), exe))
        rule->put_Enabled(VARIANT_FALSE);
    });
    if (!walked) return;
    Com<INetFwRules> rules;
    if (FAILED(policy->get_Rules(rules.put())) || !rules.p) return;
    // A rule of the fix's name from an earlier fix is replaced, not doubled.
    Bstr name{std::wstring(fixRuleName)};
    for (int i = 0; i < 16; i++) {
      Com<INetFwRule> old;
      if (FAILED(rules->Item(name.s, old.put())) || !old.p) break;
      if (FAILED(rules->Remove(name.s))) break;
    }
    Com<INetFwRule> rule;
    if (FAILED(CoCreateInstance(fwRuleClass, nullptr, CLSCTX_ALL, __uuidof(INetFwRule), rule.out())) || !rule.p) return;
    Bstr app{exe}, description{std::wstring(L"Οι οθόνες του Wi-Fi φτάνουν στην Καλβόρι.")};
    ok = SUCCEEDED(rule->put_Name(name.s)) && SUCCEEDED(rule->put_Description(description.s)) &&
         SUCCEEDED(rule->put_ApplicationName(app.s)) && SUCCEEDED(rule->put_Protocol(NET_FW_IP_PROTOCOL_TCP)) &&
         SUCCEEDED(rule->put_Direction(NET_FW_RULE_DIR_IN)) && SUCCEEDED(rule->put_Action(NET_FW_ACTION_ALLOW)) &&
         SUCCEEDED(rule->put_Profiles(fwPrivate | fwPublic)) && SUCCEEDED(rule->put_Enabled(VARIANT_TRUE)) &&
         SUCCEEDED(rules->Add(rule.p));
  });
  return ok;
}

Elevated runElevatedFix() {
  std::wstring exe = exeWide();
  if (exe.empty()) return Elevated::failed;
  Elevated result = Elevated::failed;
  // The shell wants a single-threaded apartment for its verbs.
  inApartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, [&] {
    std::wstring arg(allowFirewallArg, allowFirewallArg + strlen(allowFirewallArg));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = exe.c_str();
    info.lpParameters = arg.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) {
      result = GetLastError() == ERROR_CANCELLED ? Elevated::cancelled : Elevated::failed;
      return;
    }
    if (!info.hProcess) return;
    DWORD code = 1;
    if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code) &&
        code == 0)
      result = Elevated::done;
    CloseHandle(info.hProcess);
  });
  return result;
}

bool openSettings(const std::string& uri) {
  int len = MultiByteToWideChar(CP_UTF8, 0, uri.data(), int(uri.size()), nullptr, 0);
  std::wstring w(size_t(len > 0 ? len : 0), L'\0');
  if (len > 0) MultiByteToWideChar(CP_UTF8, 0, uri.data(), int(uri.size()), w.data(), len);
  bool ok = false;
  inApartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, [&] {
    ok = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
  });
  return ok;
}
