// What the Windows user gets: the resources of kalvori.exe as Explorer and
// Properties read them, and the zip with its quick-start. Runs on the
// Linux side against the cross build (KALVORI_EXE) and its zip
// (KALVORI_ZIP); the resources are read back with icoutils' wrestool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "child.h"

namespace fs = std::filesystem;

#define NEED(var) \
  if (!getenv(var) || !*getenv(var)) GTEST_SKIP() << var " is not set (run by the Windows build's tests)"

// Standard output of a shell command, and whether it ended with status 0.
static bool run(const std::string& cmd, std::string& out) {
  out.clear();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return pclose(p) == 0;
}

static std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One resource of the exe, as wrestool gives it (raw: the bytes as stored).
static std::string resource(const std::string& args) {
  std::string out;
  EXPECT_TRUE(run("wrestool -x " + args + " " + quoted(getenv("KALVORI_EXE")) + " 2>/dev/null", out)) << args;
  return out;
}

static uint32_t le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | uint8_t(b.at(at + size_t(i)));
  return v;
}

static uint32_t be32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = v << 8 | uint8_t(b.at(at + size_t(i)));
  return v;
}

TEST(Resources, IconHoldsEverySizeWithImagesOfThatSize) {
  NEED("KALVORI_EXE");
  // wrestool puts the icon group back together as an .ico file.
  std::string ico = resource("--type=group_icon --name=1");
  ASSERT_GE(ico.size(), 6u);
  ASSERT_EQ(le(ico, 2, 2), 1u) << "not an icon";
  std::set<uint32_t> sizes;
  for (uint32_t i = 0, n = le(ico, 4, 2); i < n; i++) {
    size_t e = 6 + 16 * size_t(i);
    uint32_t w = le(ico, e, 1) ? le(ico, e, 1) : 256, h = le(ico, e + 1, 1) ? le(ico, e + 1, 1) : 256;
    EXPECT_EQ(w, h);
    sizes.insert(w);
    // The image itself: a PNG's header, or a bitmap's (twice as high:
    // the colours, then the mask).
    size_t at = le(ico, e + 12, 4);
    ASSERT_LT(at + 24, ico.size());
    if (ico.compare(at, 8, "\x89PNG\r\n\x1a\n") == 0) {
      EXPECT_EQ(be32(ico, at + 16), w);
      EXPECT_EQ(be32(ico, at + 20), h);
    } else {
      EXPECT_EQ(le(ico, at, 4), 40u) << "neither PNG nor a bitmap at " << w << " px";
      EXPECT_EQ(le(ico, at + 4, 4), w);
      EXPECT_EQ(le(ico, at + 8, 4), 2 * h);
    }
  }
  EXPECT_EQ(sizes, (std::set<uint32_t>{16, 20, 24, 32, 40, 48, 64, 256}));
}

// UTF-16LE, as resources hold their texts, to UTF-8.
static std::string utf8(const std::string& b, size_t at, size_t units) {
  std::string s;
  for (size_t i = 0; i < units; i++) {
    uint32_t c = le(b, at + 2 * i, 2);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units)
      c = 0x10000 + ((c - 0xD800) << 10) + (le(b, at + 2 * ++i, 2) - 0xDC00);
    if (c < 0x80) {
      s += char(c);
    } else if (c < 0x800) {
      s += char(0xC0 | c >> 6), s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += char(0xE0 | c >> 12), s += char(0x80 | (c >> 6 & 0x3F)), s += char(0x80 | (c & 0x3F));
    } else {
      s += char(0xF0 | c >> 18), s += char(0x80 | (c >> 12 & 0x3F)), s += char(0x80 | (c >> 6 & 0x3F)),
          s += char(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// One block of a version resource: its key, its value and its children,
// each aligned to four bytes.
struct Block {
  std::string key;
  size_t value = 0, valueBytes = 0;
  bool text = false;
  std::vector<Block> children;
};

static size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

static Block parseBlock(const std::string& b, size_t at) {
  Block k;
  size_t end = at + le(b, at, 2), valueLength = le(b, at + 2, 2);
  k.text = le(b, at + 4, 2) == 1;
  size_t p = at + 6, units = 0;
  while (le(b, p + 2 * units, 2) != 0) units++;
  k.key = utf8(b, p, units);
  k.value = align4(p + 2 * units + 2);
  k.valueBytes = k.text ? 2 * valueLength : valueLength;
  for (p = align4(k.value + k.valueBytes); p + 6 <= end && le(b, p, 2) > 0; p = align4(p + le(b, p, 2)))
    k.children.push_back(parseBlock(b, p));
  return k;
}

TEST(Resources, VersionInformationIsExactlyAsSet) {
  NEED("KALVORI_EXE");
  std::string v = resource("--raw --type=version --name=1");
  ASSERT_GE(v.size(), 92u);
  Block root = parseBlock(v, 0);
  ASSERT_EQ(root.key, "VS_VERSION_INFO");
  ASSERT_EQ(root.valueBytes, 52u);
  EXPECT_EQ(le(v, root.value, 4), 0xFEEF04BDu);
  // The numbers, as Windows compares versions: 1.0.0 is 1,0,0,0.
  int major = 0, minor = 0, patch = 0;
  ASSERT_EQ(sscanf(KALVORI_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
  EXPECT_EQ(le(v, root.value + 8, 4), uint32_t(major << 16 | minor));
  EXPECT_EQ(le(v, root.value + 12, 4), uint32_t(patch << 16));

  std::map<std::string, std::string> strings;
  std::string table;
  for (const auto& fileInfo : root.children)
    if (fileInfo.key == "StringFileInfo")
      for (const auto& t : fileInfo.children) {
        table = t.key;
        for (const auto& s : t.children) {
          size_t units = s.valueBytes / 2;
          while (units > 0 && le(v, s.value + 2 * (units - 1), 2) == 0) units--;
          strings[s.key] = utf8(v, s.value, units);
        }
      }
  EXPECT_EQ(table, "040804b0") << "Greek, Unicode";
  std::map<std::string, std::string> want = {
      {"ProductName", "Καλβόρι"},
      {"FileDescription", KALVORI_DESCRIPTION},
      {"FileVersion", KALVORI_VERSION},
      {"ProductVersion", KALVORI_VERSION},
      {"InternalName", "kalvori"},
      {"OriginalFilename", "kalvori.exe"},
      {"LegalCopyright", KALVORI_COPYRIGHT},
  };
  EXPECT_EQ(strings, want);
}

TEST(Resources, ManifestAsksForNoElevationAndTakesUtf8AndLongPaths) {
  NEED("KALVORI_EXE");
  // Number 1 of its kind is the one Windows reads when the process starts.
  std::string m = resource("--raw --type=24 --name=1");
  ASSERT_FALSE(m.empty());
  const char* settings[] = {
      R"(<requestedExecutionLevel\s+level="asInvoker")",
      R"(<supportedOS\s+Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}")",  // Windows 10 and 11
      R"(<activeCodePage\s+xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)",
      R"(<longPathAware\s+xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
  };
  for (const char* s : settings) EXPECT_TRUE(std::regex_search(m, std::regex(s))) << s << "\nin\n" << m;
}

// The zip unpacked into a temporary folder.
struct Unpacked {
  TempDir dir;
  fs::path top;
  Unpacked() {
    std::string out;
    EXPECT_TRUE(run("cd " + quoted(dir.path.string()) + " && cmake -E tar xf " + quoted(getenv("KALVORI_ZIP")), out));
    top = dir.path / "kalvori";
  }
};

TEST(Zip, HoldsTheProgramFolderAndNothingElse) {
  NEED("KALVORI_ZIP");
  EXPECT_EQ(fs::path(getenv("KALVORI_ZIP")).filename().string(),
            std::string("kalvori-") + KALVORI_VERSION + "-windows-x64.zip");
  std::string out;
  ASSERT_TRUE(run("cmake -E tar tf " + quoted(getenv("KALVORI_ZIP")), out));
  std::vector<std::string> names;
  for (size_t p = 0, n; p < out.size(); p = n + 1) {
    n = out.find('\n', p);
    if (n == std::string::npos) n = out.size();
    if (n > p) names.push_back(out.substr(p, n - p));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kalvori/", "kalvori/icon.png", "kalvori/kalvori.exe",
                                             "kalvori/kalvori.html", "kalvori/odigies.txt", "kalvori/screen.html"}));
}

TEST(Zip, ProgramIsStrippedAndThePagesAreTheBuildsOwn) {
  NEED("KALVORI_ZIP");
  NEED("KALVORI_EXE");
  Unpacked z;
  std::string exe = readText(z.top / "kalvori.exe");
  ASSERT_GT(exe.size(), 0x40u);
  size_t pe = le(exe, 0x3C, 4);
  ASSERT_EQ(exe.compare(pe, 4, std::string("PE\0\0", 4)), 0);
  // COFF header: no symbol table; no section of debugging information
  // (their long names would live in that table).
  EXPECT_EQ(le(exe, pe + 12, 4), 0u) << "symbol table";
  EXPECT_EQ(le(exe, pe + 16, 4), 0u) << "symbols";
  size_t sections = le(exe, pe + 6, 2), first = pe + 24 + le(exe, pe + 20, 2);
  for (size_t i = 0; i < sections; i++) {
    std::string name = exe.substr(first + 40 * i, 8);
    EXPECT_TRUE(name[0] != '/' && name.rfind(".debug", 0) != 0) << name;
  }
  // Stripping keeps the resources.
  EXPECT_NE(exe.find(std::string("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0", 20)), std::string::npos);

  fs::path built = fs::path(getenv("KALVORI_EXE")).parent_path();
  for (const char* page : {"kalvori.html", "screen.html", "icon.png"}) {
    std::string mine = readText(z.top / page);
    EXPECT_FALSE(mine.empty()) << page;
    EXPECT_TRUE(mine == readText(built / page)) << page << " differs from the build's";
  }
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not well formed
// (overlong forms, surrogates and values beyond U+10FFFF included).
static size_t utf8Length(const std::string& s, size_t i) {
  auto b = [&](size_t k) { return i + k < s.size() ? uint8_t(s[i + k]) : 0; };
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  uint8_t c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2) || (c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3) || (c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

TEST(Zip, QuickStartIsGreekUtf8WithAByteOrderMarkAndCrLf) {
  NEED("KALVORI_ZIP");
  Unpacked z;
  std::string t = readText(z.top / "odigies.txt");
  ASSERT_GT(t.size(), 3u);
  ASSERT_EQ(t.substr(0, 3), "\xEF\xBB\xBF");
  for (size_t i = 3, n; i < t.size(); i += n) {
    n = utf8Length(t, i);
    ASSERT_NE(n, 0u) << "not UTF-8 at byte " << i;
  }
  size_t lines = 0;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] == '\n') {
      lines++;
      ASSERT_TRUE(i > 0 && t[i - 1] == '\r') << "a bare LF at byte " << i;
    } else if (t[i] == '\r') {
      ASSERT_TRUE(i + 1 < t.size() && t[i + 1] == '\n') << "a bare CR at byte " << i;
    }
  }
  EXPECT_GT(lines, 10u);
  EXPECT_EQ(t.substr(t.size() - 2), "\r\n");
  // What the host must find: the buttons as Windows names them, the way
  // to a private network, and the backup folder as the program names it.
  for (const char* words :
       {"«Περισσότερες πληροφορίες»", "«Εκτέλεση οπωσδήποτε»", "«Να επιτρέπεται η πρόσβαση»", "Ιδιωτικό δίκτυο",
        "Ρυθμίσεις > Δίκτυο και Internet > Wi-Fi", "Documents\\Καλβόρι - αντίγραφα", "«Επαναφορά»"})
    EXPECT_NE(t.find(words), std::string::npos) << words;
}

TEST(Install, ProgramServesThePagesInstalledBesideIt) {
  NEED("KALVORI_BUILD");
  TempDir prefix;
  std::string out;
  ASSERT_TRUE(
      run("cmake --install " + quoted(getenv("KALVORI_BUILD")) + " --prefix " + quoted(prefix.path.string()) + " 2>&1",
          out))
      << out;
  fs::path app = prefix.path / "kalvori";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(app)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"icon.png", "kalvori", "kalvori.html", "screen.html"}));

  // Started elsewhere, from a working folder with pages of its own: the
  // pages it serves are the ones installed beside it.
  Fixture f;
  f.exe = (app / "kalvori").string();
  ASSERT_TRUE(f.start()) << f.server.output;
  auto op = request(f.server.port, req("GET", "/"));
  EXPECT_EQ(op.status, 200);
  EXPECT_TRUE(op.body == readText(app / "kalvori.html")) << op.body.substr(0, 200);
  auto screen = request(f.server.port, req("GET", "/screen"), "127.0.0.2");
  EXPECT_TRUE(screen.body == readText(app / "screen.html")) << screen.body.substr(0, 200);
}
