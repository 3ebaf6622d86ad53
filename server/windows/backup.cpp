/*
 * Saves posted documents as timestamped files in one folder, and lists and returns them over HTTP.
 * A save names the file from the local clock and a filtered reason, writes it aside, renames it
 * into place and then prunes from the same listing that the list route shows. One name test
 * decides which files count as backups, so pruning passes over other files in the folder. Saves
 * hold a mutex, while listing and reading take no lock.
 */
#include "backup.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "json.h"
#include "platform.h"

std::filesystem::path bkDir;

static constexpr size_t keep = 60;
static constexpr std::string_view jsonType = "application/json; charset=utf-8";

// One save at a time: its write and its pruning never interleave with
// another save's.
static std::mutex bkMu;

bool bkNameOk(std::string_view name) {
  constexpr std::string_view pre = "kalvori_", suf = ".json";
  // Prefix and suffix take 8 + 5 = 13 bytes, and <= demands at least one more between them:
  // "kalvori_.json" is exactly 13 long and fails.
  if (name.size() <= pre.size() + suf.size() || name.substr(0, pre.size()) != pre ||
      name.substr(name.size() - suf.size()) != suf)
    return false;
  // With no dot, slash, backslash or colon let through, a name that passes stays a plain file name
  // when joined to bkDir.
  for (char c : name.substr(pre.size(), name.size() - pre.size() - suf.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::string bkReason(std::string_view why) {
  std::string out;
  for (char c : why) {
    if ((c >= 'a' && c <= 'z') || c == '-') out += c;
    // Counts the bytes kept, not those read: "End of game" gives "ndofgame", 8 bytes.
    if (out.size() == 16) break;
  }
  return out;
}

std::vector<std::string> bkList() {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(bkDir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2)) continue;
    std::string name = pathText(it->path().filename());
    if (bkNameOk(name)) names.push_back(std::move(name));
  }
  // The stamp's fields are zero-padded and run from year to second, so for stamped names
  // descending byte order is newest first.
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

bool bkSave(const std::string& body, std::string_view why, std::string& name, std::string& err) {
  std::lock_guard lock(bkMu);
  std::error_code ec;
  std::filesystem::create_directories(bkDir, ec);
  if (ec) {
    err = "mkdir(" + pathText(bkDir) + "): " + ec.message();
    return false;
  }
  std::string reason = bkReason(why);
  LocalTime t;
  if (!localNow(t)) {
    err = "the local clock cannot be read";
    return false;
  }
  char stampText[32];
  snprintf(stampText, sizeof stampText, "%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
           t.second);
  // Two saves in the same second with the same reason get the same name, and the later one takes
  // the earlier one's place.
  name = "kalvori_" + std::string(stampText) + (reason.empty() ? "" : "_" + reason) + ".json";

  // Written aside under a name that is never a backup's, then renamed over
  // the final name: a backup is either the whole new body or untouched.
  static std::atomic<unsigned> serial{0};
  auto tmp = bkDir / textPath(".tmp-" + std::to_string(serial++) + "-" + name);
  if (!writeFileSynced(tmp, body, err) || !replaceFile(tmp, bkDir / textPath(name), err)) {
    // The removal reports into ec, so err still tells why the write or the rename failed.
    std::filesystem::remove(tmp, ec);
    return false;
  }

  auto names = bkList();
  // With 61 names only names[60] goes. The new backup is spared even if a clock set back sorts it
  // among the oldest, and a failed removal does not fail the save.
  for (size_t i = keep; i < names.size(); i++)
    if (names[i] != name) std::filesystem::remove(bkDir / textPath(names[i]), ec);
  return true;
}

void postBackup(Answer& w, Request& r) {
  std::string name, err;
  if (!bkSave(r.body, queryParam(r.query, "why"), name, err)) return send(w, 500, "Cannot write backup", plainType);
  send(w, 200, jsonObject({{"dir", jsonStr(pathText(bkDir))}, {"f", jsonStr(name)}}), jsonType);
}

void getBackups(Answer& w, Request&) {
  std::string files = "[";
  for (const auto& name : bkList()) {
    uint64_t size;
    int64_t ms;
    if (!fileStatus(bkDir / textPath(name), size, ms)) continue;  // gone meanwhile
    if (files.size() > 1) files += ',';
    files += jsonObject({{"f", jsonStr(name)}, {"size", std::to_string(size)}, {"t", std::to_string(ms)}});
  }
  files += ']';
  send(w, 200, jsonObject({{"dir", jsonStr(pathText(bkDir))}, {"files", files}}), jsonType);
}

void getBackup(Answer& w, Request& r) {
  std::string f = queryParam(r.query, "f");
  if (!bkNameOk(f)) return send(w, 400, "Bad name", plainType);
  std::string body;
  if (!readFile(bkDir / textPath(f), body)) return send(w, 404, std::string(), plainType);
  send(w, 200, std::move(body), jsonType);
}
