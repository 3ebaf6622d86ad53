#include "platform.h"

// Winsock's headers come before windows.h, which would pull in the old ones.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <mstcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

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
